// The update tool's run logic against the scripted fake camera library, with
// no camera sandbox: the real controller and worker thread, the tool's
// signals as the documents see them, the check of the result after a reset,
// the stored image's checks before a flash, the process-wide job, and the
// camera's identity when it re-enumerates at the same node, the rule of one
// camera, and the job lock shared by every program and user.
#include "SvActiveJob.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraId.h"
#include "SvContentDigest.h"
#include "SvFirmwareStore.h"
#include "SvMediaDevices.h"

#include "TestCamera.h"
#include "ToolRecorder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Tool = SvCameraFirmwareUpdateTool;

namespace {

const QUrl kFactoryImage(QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin"));
const QString kProduct = QStringLiteral("SorvaneVistrel");
const QString kInitNormal = QStringLiteral("SunplusCam_Init_ID 7e51 b000");

FakeCameraLibrary &fake()
{
    return TestCamera::fake();
}

const QByteArray kNormalId = "usb#vid_7e51&pid_b000#/dev/video0";
const QByteArray kDownloadId = "usb#vid_1bcf&pid_0b12#/dev/video0";

SvCameraDevice normalCamera()
{
    return SvCameraDevice(kNormalId, QStringLiteral("Vistrel Camera"));
}

SvCameraDevice downloadCamera()
{
    return SvCameraDevice(kDownloadId, QStringLiteral("Vistrel Camera"));
}

SvMediaDevices *devices()
{
    return SvMediaDevices::instance();
}

// The camera list as a backend watching /dev would show it: the fake camera
// while it is attached, by the ids of its mode, then any other cameras the
// test plugs in. `identityOverride` shows the fake camera's value with
// another identity text, as a re-enumeration at the same node does.
struct CameraList
{
    QList<SvMediaDevices::VideoInput> others;
    QString identityOverride;
    QTimer follower;

    QList<SvMediaDevices::VideoInput> inputs() const
    {
        QList<SvMediaDevices::VideoInput> list;
        const FakeCameraLibrary::Camera camera = TestCamera::fake().camera();
        if (camera.attached) {
            const QByteArray id = camera.downloadMode ? kDownloadId : kNormalId;
            list.append({SvCameraDevice(id, QStringLiteral("Vistrel Camera")),
                         identityOverride.isEmpty() ? QString::fromLatin1(id) : identityOverride});
        }
        return list + others;
    }
    void plugOther(int index)
    {
        const QByteArray id = "usb#vid_7e51&pid_b000#/dev/video" + QByteArray::number(index);
        others.append({SvCameraDevice(id, QStringLiteral("Vistrel Camera")), QString::fromLatin1(id)});
        rebuild();
    }
    void rebuild()
    {
        devices()->setVideoInputSource([this] { return inputs(); });
        devices()->startBackend();
    }
    // Rebuilds every few milliseconds, as hot-plug would.
    void follow(bool on)
    {
        follower.setInterval(10);
        QObject::disconnect(&follower, nullptr, nullptr, nullptr);
        QObject::connect(&follower, &QTimer::timeout, [this] { rebuild(); });
        if (on)
            follower.start();
        else
            follower.stop();
    }
};

CameraList &cameraList()
{
    static CameraList list;
    return list;
}

// A rebuild of the camera list, as after any change in /dev.
void rebuildCameraList()
{
    cameraList().rebuild();
}

QByteArray imageBytes(int version, int size = 110818)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7) & 0xff);
    bytes[22578] = char(version & 0xff);
    bytes[22579] = char((version >> 8) & 0xff);
    return bytes;
}

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class tst_UpdateToolFake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void verifiedResult_data();
    void verifiedResult();
    void failuresEndOnce_data();
    void failuresEndOnce();
    void abandonedJobAndRetry();
    void destroyedWhileAbandonedJobRuns();
    void refusedWhileAnotherJobRuns();
    void storedImageChecks_data();
    void storedImageChecks();
    void flashesTheBytesThatWereChecked_data();
    void flashesTheBytesThatWereChecked();
    void refusedImages_data();
    void refusedImages();
    void identityAcrossReenumeration();
    void startRefusals_data();
    void startRefusals();
    void writeLosesItsCamera_data();
    void writeLosesItsCamera();
    void versionReadsSkipWhileAnotherProgramFlashes();
    void lockAcrossUsers();

private:
    bool waitForFinish(const ToolRecorder &recorder, int count = 1);
    void writeSysfs(const QString &vid, const QString &pid);
    QTemporaryDir m_dir;
};

void tst_UpdateToolFake::initTestCase()
{
    QVERIFY(!SimCamera::inSandbox());
    QVERIFY(m_dir.isValid());
    TestCamera::install();
    SvCameraId::setSysfsRoot(m_dir.filePath(QStringLiteral("sys")));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("lock"))));
    SvActiveJob::setLockFolder(m_dir.filePath(QStringLiteral("lock")));
    devices()->setFilterProductName(kProduct);
}

void tst_UpdateToolFake::init()
{
    QVERIFY(TestCamera::plugFresh(8231, false, 200));
    cameraList().others.clear();
    cameraList().identityOverride.clear();
    rebuildCameraList();
    LibraryTrace::clear();
}

void tst_UpdateToolFake::cleanup()
{
    cameraList().follow(false);
    fake().release();
    // Every run has ended its job, whichever way it went.
    QTRY_VERIFY(!SvActiveJob::instance()->isActive());
}

bool tst_UpdateToolFake::waitForFinish(const ToolRecorder &recorder, int count)
{
    return QTest::qWaitFor([&] { return recorder.finishes() >= count; }, 15000);
}

void tst_UpdateToolFake::writeSysfs(const QString &vid, const QString &pid)
{
    // The layout the Linux camera id reads: videoN/device is the USB
    // interface, whose parent holds the ids.
    const QString root = m_dir.filePath(QStringLiteral("sys"));
    const QString usb = root + QStringLiteral("/devices/usb1/1-1");
    QVERIFY(QDir().mkpath(usb + QStringLiteral("/1-1:1.0")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/class/video4linux/video0")));
    const QString link = root + QStringLiteral("/class/video4linux/video0/device");
    if (!QFileInfo(link).isSymLink())
        QVERIFY(QFile::link(usb + QStringLiteral("/1-1:1.0"), link));
    for (const auto &[name, value] : {std::pair{QStringLiteral("idVendor"), vid}, std::pair{QStringLiteral("idProduct"), pid}}) {
        QFile file(usb + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(value.toLatin1() + '\n');
    }
}

void tst_UpdateToolFake::verifiedResult_data()
{
    QTest::addColumn<int>("returnMs");         // the camera is back this long after its reset
    QTest::addColumn<int>("versionAfter");     // -1: the image's
    QTest::addColumn<bool>("downloadModeAfter");
    QTest::addColumn<QString>("otherCamera");  // "", "write": plugged in during the write, "reset": after the reset
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("withinMs");         // the verdict comes this soon after the reset

    const int bound = 1500; // the tool's wait for the camera, set below
    QTest::addRow("back with the image's version") << 300 << -1 << false << "" << "updateFinished 0 update completed" << bound;
    QTest::addRow("back with another version") << 300 << 8000 << false << "" << "updateFinished 2 update fail" << bound;
    QTest::addRow("not back within the bound") << 600000 << -1 << false << "" << "updateFinished 3 device missing" << 10000;
    // Attached, and the flash failed: said at once, not as missing later.
    QTest::addRow("back in download mode") << 300 << -1 << true << "" << "updateFinished 2 update fail" << 1000;
    QTest::addRow("back reporting version 0") << 300 << 0 << false << "" << "updateFinished 2 update fail" << 1000;
    // The library opens by ids: the answer might come from either camera.
    QTest::addRow("another camera plugged in during the write") << 300 << -1 << false << "write"
                                                                 << "updateFinished 5 update not proven" << 1000;
    QTest::addRow("another camera plugged in after the reset") << 600000 << -1 << false << "reset"
                                                                << "updateFinished 5 update not proven" << 1000;
    QTest::addRow("another camera beside one back in download mode") << 300 << -1 << true << "reset"
                                                                     << "updateFinished 5 update not proven" << 1000;
}

void tst_UpdateToolFake::verifiedResult()
{
    QFETCH(int, returnMs);
    QFETCH(int, versionAfter);
    QFETCH(bool, downloadModeAfter);
    QFETCH(QString, otherCamera);
    QFETCH(QString, outcome);
    QFETCH(int, withinMs);

    fake().setReturnAfterReset(returnMs, versionAfter, downloadModeAfter);
    cameraList().follow(true);
    Tool tool;
    tool.setVerificationTimeout(1500);
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(normalCamera());
    QCOMPARE(tool.deviceFirmwareVersion(), 8231);

    ToolRecorder recorder(&tool);
    if (otherCamera == QLatin1String("write"))
        fake().holdAt(50);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(recorder.log.isEmpty());
    QVERIFY(SvActiveJob::instance()->isActive());
    if (otherCamera == QLatin1String("write")) {
        QVERIFY(fake().waitUntilHeld(10000));
        cameraList().plugOther(1);
        QTest::qWait(50);
        // A second camera does not stop a write that has begun.
        QCOMPARE(recorder.finishes(), 0);
        fake().release();
    }

    // Written and reset: while the camera is away the progress page stays
    // at 100 % and nothing has ended yet.
    QTRY_VERIFY_WITH_TIMEOUT(!LibraryTrace::callsStartingWith(QStringLiteral("Reset")).isEmpty(), 10000);
    QElapsedTimer sinceReset;
    sinceReset.start();
    if (otherCamera != QLatin1String("write")) {
        QTest::qWait(100);
        QCOMPARE(recorder.finishes(), 0);
        QCOMPARE(tool.progress(), 100);
        QCOMPARE(tool.status(), Tool::StatusUpdating);
        QVERIFY(SvActiveJob::instance()->isActive());
    }
    if (otherCamera == QLatin1String("reset"))
        cameraList().plugOther(1);

    QVERIFY(waitForFinish(recorder));
    QVERIFY2(sinceReset.elapsed() < withinMs, qPrintable(QString::number(sinceReset.elapsed())));
    QStringList expected{"progress 5", "status 1"};
    expected << ToolRecorder::progressSteps(10, 100) << outcome << "status 2";
    QCOMPARE(recorder.log, expected);
    QTRY_VERIFY(!SvActiveJob::instance()->isActive());
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

void tst_UpdateToolFake::failuresEndOnce_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("expected");

    QStringList written{"progress 5", "status 1"};
    written << ToolRecorder::progressSteps(10, 45);
    QTest::addRow("open refused") << "open" << QStringList{"updateFinished 2 update fail", "status 2"};
    QTest::addRow("write fails at 50 %%") << "write" << (QStringList(written) << "updateFinished 2 update fail" << "status 2");
    // The library notices the camera gone before the list does.
    QTest::addRow("camera gone at 50 %%") << "vanish" << (QStringList(written) << "updateFinished 2 update fail" << "status 2");
}

void tst_UpdateToolFake::failuresEndOnce()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, expected);

    if (fault == QLatin1String("open"))
        fake().failOpen(true);
    else if (fault == QLatin1String("write"))
        fake().failWriteAt(50);
    else
        fake().vanishAt(50);

    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(normalCamera());
    ToolRecorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(waitForFinish(recorder));
    QTRY_VERIFY(!SvActiveJob::instance()->isActive());
    QTest::qWait(50);
    QCOMPARE(recorder.log, expected);
    QVERIFY(LibraryTrace::callsStartingWith(QStringLiteral("Reset")).isEmpty());
}

void tst_UpdateToolFake::abandonedJobAndRetry()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(normalCamera());
    ToolRecorder recorder(&tool);

    fake().holdAt(30);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(fake().waitUntilHeld(10000));
    QTRY_COMPARE(tool.status(), Tool::StatusUpdating);

    // The camera leaves the list while the library is still inside the write.
    fake().unplug();
    rebuildCameraList();
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 3 device missing", "status 2"}));
    // The job stays the one running until its worker is out of the library.
    QVERIFY(SvActiveJob::instance()->isActive());

    // A retry now is refused at once and starts nothing.
    recorder.log.clear();
    tool.startUpdate(Tool::TypeReset);
    QCOMPARE(recorder.log, (QStringList{"updateFinished 2 update fail"}));

    // The camera comes back at the same place before the abandoned write
    // goes on: the old handle no longer reaches it, so it is not written.
    fake().reenumerate(false, 8231);
    recorder.log.clear();
    fake().release();
    QTRY_VERIFY(!SvActiveJob::instance()->isActive());
    QTRY_VERIFY(!LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty());
    QCOMPARE(LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).constFirst(),
             QStringLiteral("Download_FW_Verbose -> -4 final=25"));
    QCOMPARE(fake().camera().flashCount, 0);
    QCoreApplication::processEvents();
    QCOMPARE(recorder.log, QStringList());

    // Now a retry is accepted and runs to its verified end.
    rebuildCameraList();
    cameraList().follow(true);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(waitForFinish(recorder));
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 0 update completed", "status 2"}));
    QCOMPARE(fake().camera().flashCount, 1);
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

void tst_UpdateToolFake::destroyedWhileAbandonedJobRuns()
{
    // Lets the held write go on after a while, from another thread, while
    // the destruction below waits.
    struct Releaser
    {
        std::thread thread{[] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            fake().release();
        }};
        ~Releaser() { thread.join(); }
    };

    auto tool = std::make_unique<Tool>();
    tool->setResetFirmwareFile(kFactoryImage);
    tool->setCameraDevice(normalCamera());
    fake().holdAt(30);
    const Releaser releaser;
    tool->startUpdate(Tool::TypeReset);
    QVERIFY(fake().waitUntilHeld(5000));
    QTRY_COMPARE(tool->status(), Tool::StatusUpdating);
    fake().unplug();
    rebuildCameraList();
    QCOMPARE(tool->status(), Tool::StatusFinished);
    QVERIFY(SvActiveJob::instance()->isActive());

    // As at the end of the program: the tool goes while its abandoned job is
    // still inside the library; it waits for it and ends the job.
    tool.reset();
    QVERIFY(!LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty());
    QVERIFY(!SvActiveJob::instance()->isActive());
}

void tst_UpdateToolFake::refusedWhileAnotherJobRuns()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(normalCamera());
    LibraryTrace::clear();
    ToolRecorder recorder(&tool);

    // Another job of this user (here, or the command line) holds the camera.
    QVERIFY(SvActiveJob::instance()->begin(QStringLiteral("another flash")));
    tool.startUpdate(Tool::TypeReset);
    QCOMPARE(recorder.log, (QStringList{"updateFinished 6 device busy", "status 2"}));
    QTest::qWait(50);
    QVERIFY(LibraryTrace::calls().isEmpty());
    QCOMPARE(SvActiveJob::instance()->description(), QStringLiteral("another flash"));
    SvActiveJob::instance()->end();
}

void tst_UpdateToolFake::storedImageChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("flashed");

    QTest::addRow("record matches") << "match" << true;
    QTest::addRow("touched after its record") << "touch" << true;
    QTest::addRow("stored without a record") << "none" << false;
    QTest::addRow("record that is not one") << "garbage" << false;
    QTest::addRow("cut to 60000 bytes after its record") << "cut" << false;
    QTest::addRow("planted content under a record") << "planted" << false;
    // The store's record of that name speaks for the store's file only.
    QTest::addRow("same name elsewhere, other content") << "elsewhere" << true;
}

void tst_UpdateToolFake::storedImageChecks()
{
    QFETCH(QString, kind);
    QFETCH(bool, flashed);

    const SvFirmwareStore store(SvFirmwareStore::defaultFolder());
    QVERIFY(QDir().mkpath(store.folderPath()));
    const QString name = QStringLiteral("vistrel_1.0.0.7.bin");
    const QString storedPath = store.folderPath() + QLatin1Char('/') + name;
    const QByteArray good = imageBytes(8233);
    {
        QFile file(storedPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(good), good.size());
    }
    QFile::remove(store.folderPath() + QLatin1Char('/') + SvFirmwareStore::recordName(name));
    if (kind != QLatin1String("none")) {
        QVERIFY(store.writeRecord(name, QCryptographicHash::hash(good, QCryptographicHash::Blake2b_256).toHex(),
                                  good.size()));
    }
    QString path = storedPath;
    if (kind == QLatin1String("garbage")) {
        QFile record(store.folderPath() + QLatin1Char('/') + SvFirmwareStore::recordName(name));
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write("blake2b-256 " + md5Hex(good) + "\nsize 110818\n");
    } else if (kind == QLatin1String("touch")) {
        QFile file(storedPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    } else if (kind == QLatin1String("cut")) {
        QVERIFY(QFile::resize(storedPath, 60000));
    } else if (kind == QLatin1String("planted")) {
        // Same size and time as recorded, other bytes (and a high version).
        const QDateTime time = QFileInfo(storedPath).lastModified();
        QFile file(storedPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray other = imageBytes(0xffff).replace(0, 16, QByteArray(16, '\x55'));
        QCOMPARE(file.write(other), other.size());
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    } else if (kind == QLatin1String("elsewhere")) {
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("elsewhere"))));
        path = m_dir.filePath(QStringLiteral("elsewhere/") + name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray other = imageBytes(8235);
        QCOMPARE(file.write(other), other.size());
    }

    cameraList().follow(true);
    Tool tool;
    tool.setCameraDevice(normalCamera());
    tool.setUpdateFirmwareFile(QUrl::fromLocalFile(path));
    LibraryTrace::clear();
    ToolRecorder recorder(&tool);
    tool.startUpdate(Tool::TypeUpdate);
    if (!flashed) {
        QTRY_COMPARE(recorder.log, (QStringList{"updateFinished 2 update bin file error", "status 2"}));
        QVERIFY(tool.lastRunRefusedImage());
        QTest::qWait(50);
        QVERIFY(LibraryTrace::calls().isEmpty());
        QVERIFY(!SvActiveJob::instance()->isActive());
        QCOMPARE(fake().camera().flashCount, 0);
    } else {
        QVERIFY(waitForFinish(recorder));
        QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 0 update completed", "status 2"}));
        QVERIFY(!tool.lastRunRefusedImage());
        QCOMPARE(fake().camera().version, kind == QLatin1String("elsewhere") ? 8235 : 8233);
    }
    QFile::remove(storedPath);
    QFile::remove(store.folderPath() + QLatin1Char('/') + SvFirmwareStore::recordName(name));
}

// The image is read once per job: what the checks saw is what is flashed,
// whatever happens to the file after that read.
void tst_UpdateToolFake::flashesTheBytesThatWereChecked_data()
{
    QTest::addColumn<QString>("swapTo"); // what the file becomes after the read
    QTest::addRow("an older image") << "older";
    QTest::addRow("30000 bytes without a version") << "short";
    QTest::addRow("removed") << "removed";
}

void tst_UpdateToolFake::flashesTheBytesThatWereChecked()
{
    QFETCH(QString, swapTo);
    const QString path = m_dir.filePath(QStringLiteral("given.bin"));
    const QByteArray newer = imageBytes(8241);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(newer), newer.size());
    }
    const SvFirmwareImage image = SvFirmwareImage::loadPath(path);
    QCOMPARE(image.versionCode(), 8241);
    QCOMPARE(image.bytes(), newer);
    QCOMPARE(image.digest(), SvContentDigest::of(newer));

    const QString other = path + QStringLiteral(".new");
    if (swapTo != QLatin1String("removed")) {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = swapTo == QLatin1String("older") ? imageBytes(8229) : QByteArray(30000, 'x');
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    } else {
        QVERIFY(QFile::remove(path));
    }

    Tool tool;
    tool.setCameraDevice(normalCamera());
    ToolRecorder recorder(&tool);
    tool.startUpdateWith(Tool::TypeUpdate, image);
    QVERIFY(waitForFinish(recorder));
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 0 update completed", "status 2"}));
    QCOMPARE(fake().camera().version, 8241);
}

// The checks run on the value itself, whoever read it.
void tst_UpdateToolFake::refusedImages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("type");
    QTest::addRow("no version code") << QByteArray(30000, '\0') << int(Tool::TypeUpdate);
    QTest::addRow("too short for a version code") << imageBytes(8241).left(22579) << int(Tool::TypeUpdate);
    QTest::addRow("factory reset without a version code") << QByteArray(30000, '\0') << int(Tool::TypeReset);
    QTest::addRow("update not newer than the camera") << imageBytes(8231) << int(Tool::TypeUpdate);
    QTest::addRow("update older than the camera") << imageBytes(8229) << int(Tool::TypeUpdate);
}

void tst_UpdateToolFake::refusedImages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, type);
    const QString path = m_dir.filePath(QStringLiteral("refused.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    Tool tool;
    tool.setCameraDevice(normalCamera());
    QCOMPARE(tool.deviceFirmwareVersion(), 8231);
    if (type == Tool::TypeUpdate)
        tool.setUpdateFirmwareFile(QUrl::fromLocalFile(path));
    else
        tool.setResetFirmwareFile(QUrl::fromLocalFile(path));
    LibraryTrace::clear();
    ToolRecorder recorder(&tool);
    tool.startUpdate(Tool::updateType(type));
    QTRY_COMPARE(recorder.log, (QStringList{"updateFinished 2 update bin file error", "status 2"}));
    // The command line tells a refused file from a failed flash by this.
    QVERIFY(tool.lastRunRefusedImage());
    QTest::qWait(50);
    QVERIFY(LibraryTrace::calls().isEmpty());
    QCOMPARE(fake().camera().flashCount, 0);
}

void tst_UpdateToolFake::identityAcrossReenumeration()
{
    // Linux names a camera by its node; the ids come from sysfs. One list
    // rebuild goes straight from the normal-mode camera at /dev/video0 to
    // the download-mode camera at /dev/video0: both values compare equal.
    writeSysfs(QStringLiteral("7e51"), QStringLiteral("b000"));
    const SvCameraDevice before = SvCameraDevice("/dev/video0", QStringLiteral("Vistrel Camera"));
    Tool tool;
    ToolRecorder recorder(&tool);
    tool.setCameraDevice(before);
    QCOMPARE(recorder.log, (QStringList{"cameraDevice", "name SorvaneVistrel", "deviceVersion 8231"}));

    writeSysfs(QStringLiteral("1bcf"), QStringLiteral("0b12"));
    fake().reenumerate(true, 8231);
    rebuildCameraList();
    const SvCameraDevice after = SvCameraDevice("/dev/video0", QStringLiteral("Vistrel Camera"));
    QCOMPARE(after, before);
    recorder.log.clear();
    tool.setCameraDevice(after);
    QCOMPARE(recorder.log, QStringList{"downloadMode 1"});
    QCOMPARE(tool.isInDownloadMode(), 1);

    // Back in normal mode with another version, still at the same node.
    writeSysfs(QStringLiteral("7e51"), QStringLiteral("b000"));
    fake().reenumerate(false, 8235);
    rebuildCameraList();
    recorder.log.clear();
    tool.setCameraDevice(before);
    QCOMPARE(recorder.log, (QStringList{"deviceVersion 8235", "downloadMode 0"}));

    // Set again with no change in between: nothing is read or emitted.
    recorder.log.clear();
    LibraryTrace::clear();
    tool.setCameraDevice(before);
    QVERIFY(recorder.log.isEmpty());
    QVERIFY(LibraryTrace::calls().isEmpty());
}

namespace {

// The job lock as another program holds it: its own open file, locked
// exclusively. -1 when it cannot be had.
int holdLockElsewhere()
{
    const int fd = ::open(QFile::encodeName(SvActiveJob::lockFilePath()).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray writeImage(const QString &path, int version)
{
    const QByteArray bytes = imageBytes(version);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return bytes;
}

} // namespace

void tst_UpdateToolFake::startRefusals_data()
{
    QTest::addColumn<QString>("arrange");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    const QStringList busy{"updateFinished 6 device busy", "status 2"};
    QTest::addRow("two cameras attached") << "second camera" << int(Tool::TypeReset)
                                          << QStringList{"updateFinished 4 more than one device"};
    QTest::addRow("camera no longer listed") << "unlisted" << int(Tool::TypeReset)
                                             << QStringList{"updateFinished 1 device not found"};
    // Only a factory reset may go onto a half-written camera.
    QTest::addRow("update onto a camera in download mode") << "download mode" << int(Tool::TypeUpdate)
                                                           << QStringList{"updateFinished 2 update fail", "status 2"};
    QTest::addRow("another program holds the job lock") << "lock held" << int(Tool::TypeReset) << busy;
    QTest::addRow("lock file is a symbolic link") << "lock symlink" << int(Tool::TypeReset) << busy;
    QTest::addRow("lock file is a FIFO") << "lock fifo" << int(Tool::TypeReset) << busy;
    QTest::addRow("lock file is a folder") << "lock folder" << int(Tool::TypeReset) << busy;
}

void tst_UpdateToolFake::startRefusals()
{
    QFETCH(QString, arrange);
    QFETCH(int, type);
    QFETCH(QStringList, expected);

    const QString lockPath = SvActiveJob::lockFilePath();
    QFile::remove(lockPath);
    int heldFd = -1;
    const auto cleanUp = qScopeGuard([&] {
        if (heldFd >= 0)
            ::close(heldFd);
        QFile::remove(lockPath);
        QDir().rmdir(lockPath);
    });

    if (arrange == QLatin1String("lock symlink")) {
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("elsewhere")), lockPath));
    } else if (arrange == QLatin1String("lock fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0644), 0);
    } else if (arrange == QLatin1String("lock folder")) {
        QVERIFY(QDir().mkpath(lockPath));
    }
    SvCameraDevice camera = normalCamera();
    if (arrange == QLatin1String("download mode")) {
        fake().plug(8231, true);
        camera = downloadCamera();
        rebuildCameraList();
    }
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    const QString image = m_dir.filePath(QStringLiteral("update.bin"));
    QVERIFY(!writeImage(image, 8241).isEmpty());
    tool.setUpdateFirmwareFile(QUrl::fromLocalFile(image));
    tool.setCameraDevice(camera);

    if (arrange == QLatin1String("second camera")) {
        cameraList().plugOther(1);
    } else if (arrange == QLatin1String("unlisted")) {
        fake().unplug();
        rebuildCameraList();
    } else if (arrange == QLatin1String("lock held")) {
        heldFd = holdLockElsewhere();
        QVERIFY(heldFd >= 0);
    }

    LibraryTrace::clear();
    ToolRecorder recorder(&tool);
    tool.startUpdate(Tool::updateType(type));
    QCOMPARE(recorder.log, expected);
    QTest::qWait(50);
    // Refused before the library was entered.
    QVERIFY2(LibraryTrace::calls().isEmpty(), qPrintable(LibraryTrace::calls().join(QLatin1Char('\n'))));
    QCOMPARE(fake().camera().flashCount, 0);
    QVERIFY(!SvActiveJob::instance()->isActive());
    if (arrange.startsWith(QLatin1String("lock")))
        QVERIFY(!SvActiveJob::instance()->refusalText().isEmpty());
    // Refused for the camera or the lock, not for the file.
    QVERIFY(!tool.lastRunRefusedImage());
}

void tst_UpdateToolFake::writeLosesItsCamera_data()
{
    QTest::addColumn<QString>("change");
    QTest::addRow("unplugged") << "unplug";
    // Same node, same value, another enumeration: the write no longer
    // reaches the camera it began on.
    QTest::addRow("re-enumerated at its node in download mode") << "reenumerate";
}

void tst_UpdateToolFake::writeLosesItsCamera()
{
    QFETCH(QString, change);

    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(normalCamera());
    ToolRecorder recorder(&tool);
    fake().holdAt(30);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(fake().waitUntilHeld(10000));
    QTRY_COMPARE(tool.status(), Tool::StatusUpdating);

    if (change == QLatin1String("unplug")) {
        fake().unplug();
    } else {
        cameraList().identityOverride = QString::fromLatin1(kDownloadId);
        fake().reenumerate(true, 8231);
    }
    rebuildCameraList();
    // At once, while the library is still inside the write.
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 3 device missing", "status 2"}));
    fake().release();
    QTRY_VERIFY(!SvActiveJob::instance()->isActive());
    QCOMPARE(recorder.finishes(), 1);
}

void tst_UpdateToolFake::versionReadsSkipWhileAnotherProgramFlashes()
{
    QFile::remove(SvActiveJob::lockFilePath());
    const int fd = holdLockElsewhere();
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QVERIFY(SvActiveJob::isHeldElsewhere());

    Tool tool;
    ToolRecorder recorder(&tool);
    LibraryTrace::clear();
    tool.setCameraDevice(normalCamera());
    // Not entered: the other program's library is alone with the camera.
    QVERIFY(LibraryTrace::calls().isEmpty());
    QCOMPARE(tool.deviceFirmwareVersion(), 0);
    QVERIFY(tool.isCameraBusy());

    closeFd.dismiss();
    ::close(fd);
    QVERIFY(!SvActiveJob::isHeldElsewhere());
    // The other program's flash ends with a reset: the list changes.
    rebuildCameraList();
    tool.setCameraDevice(normalCamera());
    QCOMPARE(tool.deviceFirmwareVersion(), 8231);
    QVERIFY(!tool.isCameraBusy());
}

namespace {

// `flock ARGS` as a throwaway user with no groups; its exit code, -1 when
// it could not run.
int flockAs(uid_t uid, const QStringList &args, QProcess *keep = nullptr)
{
    QProcess own;
    QProcess &p = keep ? *keep : own;
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                                                   QStringLiteral("--clear-groups"), QStringLiteral("flock")}
                                           + args);
    if (keep)
        return p.waitForStarted(5000) ? 0 : -1;
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

} // namespace

void tst_UpdateToolFake::lockAcrossUsers()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a second user (setpriv)");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        QSKIP("needs setpriv and flock (util-linux)");
    constexpr uid_t other = 64123;
    // A folder like /run/lock: world-writable and sticky, reachable by all
    // (the test's own temporary folder may be private to it).
    QTemporaryDir shared(QStringLiteral("/tmp/vfu-lock-XXXXXX"));
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    SvActiveJob::setLockFolder(shared.path());
    const auto back = qScopeGuard([this] {
        SvActiveJob::instance()->end();
        SvActiveJob::setLockFolder(m_dir.filePath(QStringLiteral("lock")));
    });
    const QString lock = SvActiveJob::lockFilePath();

    // Root's job: the file it makes can be locked by another user, but not
    // while the job holds it.
    QVERIFY(SvActiveJob::instance()->begin(QStringLiteral("root's flash")));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(lock).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    QCOMPARE(flockAs(other, {QStringLiteral("-n"), QStringLiteral("-s"), lock, QStringLiteral("true")}), 1);
    SvActiveJob::instance()->end();
    QCOMPARE(flockAs(other, {QStringLiteral("-n"), QStringLiteral("-x"), lock, QStringLiteral("true")}), 0);

    // Another user's program holds it: root's flash and root's version
    // reads keep out.
    QProcess holder;
    QCOMPARE(flockAs(other, {QStringLiteral("-x"), lock, QStringLiteral("sleep"), QStringLiteral("3")}, &holder), 0);
    QTRY_VERIFY_WITH_TIMEOUT(SvActiveJob::isHeldElsewhere(), 5000);
    Tool tool;
    LibraryTrace::clear();
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(normalCamera());
    QVERIFY(tool.isCameraBusy());
    ToolRecorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QCOMPARE(recorder.log, (QStringList{"updateFinished 6 device busy", "status 2"}));
    QVERIFY(LibraryTrace::calls().isEmpty());
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(!SvActiveJob::isHeldElsewhere());
}

QTEST_MAIN(tst_UpdateToolFake)
#include "tst_updatetoolfake.moc"
