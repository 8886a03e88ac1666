// The update tool end to end against the simulated camera: the camera list of
// Qt's FFmpeg backend, the real controller and worker thread, and the tool's
// signals as the documents see them.
#include "SvCameraFirmwareUpdateTool.h"
#include "SvMediaDevices.h"

#include "LibraryTrace.h"
#include "SimCamera.h"
#include "ToolRecorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using Tool = SvCameraFirmwareUpdateTool;

namespace {

const QUrl kFactoryImage(QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin"));
const QString kProduct = QStringLiteral("SorvaneVistrel");

using Recorder = ToolRecorder;

QStringList progressSteps(int from, int to)
{
    return ToolRecorder::progressSteps(from, to);
}

SvMediaDevices *devices()
{
    return SvMediaDevices::instance();
}

} // namespace

class tst_UpdateTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void newTool();
    void cameraIdentity_data();
    void cameraIdentity();
    void identityAfterOneStepReenumeration();
    void updateImageVersion();
    void refusedStarts_data();
    void refusedStarts();

    void successfulFlash();
    void failedOpen();
    void failedWriteThenFactoryReset();
    void otherCameraWhileFlashing();
    void unplugDuringFlash();
    void sameNodeReenumerationDuringFlash();
    void retryWhileAbandonedJobRuns();
    void destroyedWhileAbandonedJobRuns();

private:
    // The camera list's first camera, once the list holds `count` cameras.
    bool waitForCameras(int count);
    // Sets the listed camera on the tool as the documents' binding does
    // after a re-enumeration: first no camera, then the listed one.
    bool rebindCamera(Tool &tool);
    bool waitForFinish(const Recorder &recorder, int count = 1);
    QTemporaryDir m_dir;
};

void tst_UpdateTool::initTestCase()
{
    if (!SimCamera::inSandbox())
        QSKIP("needs the camera sandbox (vfu-sim-run)");
    LibraryTrace::install();
    QVERIFY(m_dir.isValid());
    devices()->setFilterProductName(kProduct);
}

void tst_UpdateTool::init()
{
    devices()->setFilterProductName(kProduct);
    QVERIFY(SimCamera::plugFresh());
    QVERIFY(waitForCameras(1));
    LibraryTrace::clear();
}

void tst_UpdateTool::cleanup()
{
    // A second camera that some tests plug in.
    QVERIFY(SimCamera::unplug(1));
}

bool tst_UpdateTool::waitForCameras(int count)
{
    // The list must have caught up with the simulator: camera 0 first, at
    // its current node, and no camera left over from an earlier step.
    return QTest::qWaitFor(
        [count] {
            const QList<SvCameraDevice> list = devices()->filteredVideoInputs();
            const camsim::Camera camera = SimCamera::state();
            return list.size() == count && camera.attached
                && QString::fromUtf8(list.constFirst().id()) == QString::fromStdString(camera.node);
        },
        10000);
}

bool tst_UpdateTool::rebindCamera(Tool &tool)
{
    if (!QTest::qWaitFor([] { return SimCamera::state().attached; }, 10000) || !waitForCameras(1))
        return false;
    tool.resetCameraDevice();
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    return true;
}

bool tst_UpdateTool::waitForFinish(const Recorder &recorder, int count)
{
    return QTest::qWaitFor([&] { return recorder.finishes() >= count; }, 15000);
}

void tst_UpdateTool::newTool()
{
    Tool tool;
    QCOMPARE(tool.status(), Tool::StatusNone);
    QCOMPARE(tool.progress(), 0);
    QCOMPARE(tool.deviceProductionName(), QString());
    QCOMPARE(tool.deviceFirmwareVersion(), 0);
    QCOMPARE(tool.updateFirmwareVersion(), 0);
    QCOMPARE(tool.isInDownloadMode(), 0);
    QVERIFY(tool.cameraDevice().isNull());
    // Construction reads neither camera nor file.
    QVERIFY(LibraryTrace::calls().isEmpty());

    // The documents create it with a parent and reach the enumerations by name.
    QObject parent;
    auto *child = new Tool(&parent);
    QCOMPARE(child->parent(), &parent);
    const QMetaObject &meta = Tool::staticMetaObject;
    QCOMPARE(meta.enumerator(meta.indexOfEnumerator("Error")).keyToValue("ErrorDevieseMissing"), 3);
    QCOMPARE(meta.enumerator(meta.indexOfEnumerator("updateType")).keyToValue("TypeUpdate"), 1);
    QCOMPARE(QMetaType::fromName("SvCameraFirmwareController::State").isValid(), true);
}

void tst_UpdateTool::cameraIdentity_data()
{
    QTest::addColumn<bool>("downloadMode");
    QTest::addColumn<QStringList>("signalsOnSet");

    QTest::addRow("normal mode") << false
                                 << QStringList{"cameraDevice", "name SorvaneVistrel", "deviceVersion 8231"};
    QTest::addRow("download mode") << true
                                   << QStringList{"cameraDevice", "name SorvaneVistrel", "deviceVersion 8231", "downloadMode 1"};
}

void tst_UpdateTool::cameraIdentity()
{
    QFETCH(bool, downloadMode);
    QFETCH(QStringList, signalsOnSet);

    QVERIFY(SimCamera::plugFresh(8231, downloadMode));
    QVERIFY(waitForCameras(1));
    LibraryTrace::clear();

    Tool tool;
    Recorder recorder(&tool);
    const SvCameraDevice camera = devices()->filteredVideoInputs().constFirst();
    tool.setCameraDevice(camera);
    QCOMPARE(recorder.log, signalsOnSet);
    QCOMPARE(tool.isInDownloadMode(), downloadMode ? 1 : 0);
    QCOMPARE(LibraryTrace::callsStartingWith(QStringLiteral("SunplusCam_Init_ID")),
             QStringList{downloadMode ? "SunplusCam_Init_ID 1bcf 0b12 -> 0" : "SunplusCam_Init_ID 7e51 b000 -> 0"});

    // The same camera again: no signal, no read.
    recorder.log.clear();
    LibraryTrace::clear();
    tool.setCameraDevice(camera);
    QVERIFY(recorder.log.isEmpty());
    QVERIFY(LibraryTrace::calls().isEmpty());

    // No camera (undefined in the documents): only the camera changes.
    tool.resetCameraDevice();
    QCOMPARE(recorder.log, QStringList{"cameraDevice"});
    QVERIFY(tool.cameraDevice().isNull());
    QCOMPARE(tool.deviceProductionName(), kProduct);
    QCOMPARE(tool.deviceFirmwareVersion(), 8231);
    QCOMPARE(tool.isInDownloadMode(), downloadMode ? 1 : 0);
    QVERIFY(LibraryTrace::calls().isEmpty());
}

void tst_UpdateTool::identityAfterOneStepReenumeration()
{
    Tool tool;
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    QCOMPARE(tool.isInDownloadMode(), 0);
    const QByteArray node = tool.cameraDevice().id();

    const auto rebuiltAs = [](const QString &vid) {
        return QTest::qWaitFor(
            [&] {
                const QList<SvCameraDevice> list = devices()->filteredVideoInputs();
                return list.size() == 1 && devices()->vid(SvMediaDevices::deviceIdString(list.constFirst())) == vid;
            },
            10000);
    };
    const struct
    {
        bool downloadMode;
        int version;
        QString vid;
    } steps[] = {{true, 8231, QStringLiteral("1bcf")}, {false, 8235, QStringLiteral("7e51")}};
    for (const auto &step : steps) {
        QSignalSpy rebuilt(devices(), &SvMediaDevices::filteredVideoInputsChanged);
        QVERIFY(SimCamera::reenumerate(step.downloadMode, step.version));
        QTRY_VERIFY_WITH_TIMEOUT(rebuilt.count() > 0, 10000);
        QVERIFY(rebuiltAs(step.vid));
        // The camera value is equal to the one bound before; the documents'
        // binding sets it again after the rebuild.
        const SvCameraDevice listed = devices()->filteredVideoInputs().constFirst();
        QCOMPARE(listed.id(), node);
        QCOMPARE(listed, tool.cameraDevice());
        tool.setCameraDevice(listed);
        QCOMPARE(tool.isInDownloadMode(), step.downloadMode ? 1 : 0);
        QCOMPARE(tool.deviceFirmwareVersion(), step.version);
    }
}

void tst_UpdateTool::updateImageVersion()
{
    Tool tool;
    Recorder recorder(&tool);

    tool.setUpdateFirmwareFile(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.bin"))));
    QCOMPARE(recorder.log, QStringList{"updateFirmwareFile"});

    QByteArray bytes(30000, '\0');
    bytes[22578] = char(0x80);
    bytes[22579] = char(0x20);
    QFile file(m_dir.filePath(QStringLiteral("vistrel_1.0.0.47.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    tool.setUpdateFirmwareFile(QUrl::fromLocalFile(file.fileName()));
    QCOMPARE(recorder.log, (QStringList{"updateFirmwareFile", "updateFirmwareFile", "updateVersion 8320"}));

    // A missing image again leaves the version as it was; so does the
    // factory image, whose version is never taken.
    recorder.log.clear();
    tool.setUpdateFirmwareFile(QUrl());
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setResetFirmwareFile(kFactoryImage);
    QCOMPARE(recorder.log, (QStringList{"updateFirmwareFile", "resetFirmwareFile"}));
    QCOMPARE(tool.updateFirmwareVersion(), 8320);
}

void tst_UpdateTool::refusedStarts_data()
{
    QTest::addColumn<bool>("withCamera");
    QTest::addColumn<QUrl>("updateImage");
    QTest::addColumn<QUrl>("resetImage");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    const QUrl missing = QUrl::fromLocalFile(QStringLiteral("/nonexistent/vistrel_9.9.9.9.bin"));
    const QStringList binError{"updateFinished 2 update bin file error", "status 2"};

    QTest::addRow("no camera") << false << kFactoryImage << kFactoryImage << int(Tool::TypeReset)
                               << QStringList{"updateFinished 1 device not found"};
    QTest::addRow("no update image") << true << QUrl() << kFactoryImage << int(Tool::TypeUpdate) << binError;
    QTest::addRow("missing update image") << true << missing << kFactoryImage << int(Tool::TypeUpdate) << binError;
    QTest::addRow("reset takes the factory image") << true << kFactoryImage << QUrl() << int(Tool::TypeReset) << binError;
    QTest::addRow("unknown type takes the factory image") << true << kFactoryImage << QUrl() << 7 << binError;
}

void tst_UpdateTool::refusedStarts()
{
    QFETCH(bool, withCamera);
    QFETCH(QUrl, updateImage);
    QFETCH(QUrl, resetImage);
    QFETCH(int, type);
    QFETCH(QStringList, expected);

    Tool tool;
    if (withCamera)
        tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    tool.setUpdateFirmwareFile(updateImage);
    tool.setResetFirmwareFile(resetImage);
    LibraryTrace::clear();

    Recorder recorder(&tool);
    tool.startUpdate(Tool::updateType(type));
    QCOMPARE(recorder.log, expected);
    QCOMPARE(tool.progress(), 0);

    // Nothing reached the controller.
    QTest::qWait(50);
    QCOMPARE(recorder.log, expected);
    QVERIFY(LibraryTrace::calls().isEmpty());
}

void tst_UpdateTool::successfulFlash()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    QCOMPARE(tool.deviceFirmwareVersion(), 8231);

    Recorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    // Accepted: progress and status were already 0 and StatusNone.
    QVERIFY(recorder.log.isEmpty());
    QCOMPARE(tool.status(), Tool::StatusNone);

    QVERIFY(waitForFinish(recorder));
    QStringList expected{"progress 5", "status 1"};
    expected << progressSteps(10, 100) << "updateFinished 0 update completed" << "status 2";
    QCOMPARE(recorder.log, expected);
    QCOMPARE(tool.progress(), 100);

    // The camera runs the factory image's version after its reset.
    QTRY_COMPARE_WITH_TIMEOUT(SimCamera::state().version, 8233, 10000);
    QVERIFY(rebindCamera(tool));
    QCOMPARE(tool.deviceFirmwareVersion(), 8233);
    QCOMPARE(tool.isInDownloadMode(), 0);

    // A second run from a finished tool resets progress and status first.
    recorder.log.clear();
    tool.startUpdate(Tool::TypeReset);
    QCOMPARE(recorder.log, (QStringList{"progress 0", "status 0"}));
    QVERIFY(waitForFinish(recorder));
    QCOMPARE(recorder.log.constLast(), QStringLiteral("status 2"));
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

void tst_UpdateTool::failedOpen()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    QVERIFY(SimCamera::failOpen());

    Recorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(waitForFinish(recorder));
    // Straight from StatusNone to StatusFinished, progress still 0.
    QCOMPARE(recorder.log, (QStringList{"updateFinished 2 update fail", "status 2"}));
    QCOMPARE(tool.progress(), 0);
}

void tst_UpdateTool::failedWriteThenFactoryReset()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    QVERIFY(SimCamera::failWriteAt(50));

    Recorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(waitForFinish(recorder));
    // The library reports the failed write before the camera drops off the
    // bus into download mode: always code 2.
    QStringList expected{"progress 5", "status 1"};
    expected << progressSteps(10, 45) << "updateFinished 2 update fail" << "status 2";
    QTRY_VERIFY(!LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(SimCamera::state().downloadMode && SimCamera::state().attached, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(recorder.log, expected);
    QCOMPARE(tool.progress(), 45);

    // The half-written camera comes back in download mode.
    QVERIFY(SimCamera::clearFaults());
    QVERIFY(rebindCamera(tool));
    QCOMPARE(tool.isInDownloadMode(), 1);
    QVERIFY(SimCamera::state().downloadMode);

    // The factory reset, the one action offered then, brings it back.
    recorder.log.clear();
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(waitForFinish(recorder));
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 0 update completed", "status 2"}));
    QVERIFY(rebindCamera(tool));
    QCOMPARE(tool.isInDownloadMode(), 0);
    QCOMPARE(tool.deviceFirmwareVersion(), 8233);
    QVERIFY(!SimCamera::state().downloadMode);
}

void tst_UpdateTool::otherCameraWhileFlashing()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().at(0));
    Recorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QTRY_COMPARE(tool.status(), Tool::StatusUpdating);

    // A second camera of the product during the write.
    QVERIFY(SimCamera::plug(1, 8229));
    QVERIFY(waitForCameras(2));

    // The job holds the library: the other camera's version shows as 0,
    // and this thread does not enter the library.
    LibraryTrace::clear();
    tool.setCameraDevice(devices()->filteredVideoInputs().at(1));
    QCOMPARE(tool.deviceFirmwareVersion(), 0);
    QCOMPARE(LibraryTrace::callsOnMainThread(), 0);

    // Whichever camera would answer after the reset, the result cannot be
    // told: neither success nor failure.
    QVERIFY(waitForFinish(recorder));
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 5 update not proven", "status 2"}));
}

void tst_UpdateTool::unplugDuringFlash()
{
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    Recorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QTRY_COMPARE(tool.status(), Tool::StatusUpdating);

    // The simulated library notices the unplug within milliseconds and ends
    // its job, so either the camera list's rebuild (code 3) or the job's own
    // report (code 2) comes first. Either way the run ends once: the job's
    // late report after a code 3 is consumed. (The deterministic code 3 case,
    // a camera that leaves the list while the library goes on writing, is
    // retryWhileAbandonedJobRuns.)
    QVERIFY(SimCamera::unplug());
    QVERIFY(waitForFinish(recorder));
    QTRY_VERIFY_WITH_TIMEOUT(!LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty(), 10000);
    QTRY_VERIFY(devices()->filteredVideoInputs().isEmpty());
    QCoreApplication::processEvents();

    const QString outcome = recorder.log.value(recorder.log.size() - 2);
    QVERIFY2(outcome == QLatin1String("updateFinished 3 device missing")
                 || outcome == QLatin1String("updateFinished 2 update fail"),
             qPrintable(recorder.log.join(QLatin1Char('\n'))));
    QCOMPARE(recorder.log.constLast(), QStringLiteral("status 2"));
    QCOMPARE(recorder.finishes(), 1);
    QCOMPARE(tool.status(), Tool::StatusFinished);
}

void tst_UpdateTool::sameNodeReenumerationDuringFlash()
{
    QVERIFY(SimCamera::setFlashMs(3000));
    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    Recorder recorder(&tool);
    tool.startUpdate(Tool::TypeReset);
    QTRY_COMPARE(tool.status(), Tool::StatusUpdating);

    // Another enumeration at the same node with the same ids and name (a
    // replug, perhaps of another camera): the write must not reach it, and
    // the run ends at once, not after the write's full time.
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(SimCamera::reenumerate(false, 8100));
    QVERIFY(waitForFinish(recorder));
    QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    const QString outcome = recorder.log.value(recorder.log.size() - 2);
    QVERIFY2(outcome == QLatin1String("updateFinished 3 device missing")
                 || outcome == QLatin1String("updateFinished 2 update fail"),
             qPrintable(recorder.log.join(QLatin1Char('\n'))));
    QTRY_VERIFY_WITH_TIMEOUT(!LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty(), 10000);
    QCOMPARE(SimCamera::state().version, 8100);
    QCOMPARE(recorder.finishes(), 1);
}

void tst_UpdateTool::retryWhileAbandonedJobRuns()
{
    // A long write, so the abandoned job is still writing when the retries come.
    QVERIFY(SimCamera::setFlashMs(2000));

    Tool tool;
    tool.setResetFirmwareFile(kFactoryImage);
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    Recorder recorder(&tool);

    // The fail page's Retry, taken at once: from inside the missing report.
    bool retried = false;
    connect(&tool, &Tool::updateFinished, this, [&](int code) {
        if (code == Tool::ErrorDevieseMissing && !retried) {
            retried = true;
            tool.startUpdate(Tool::TypeReset);
        }
    });

    tool.startUpdate(Tool::TypeReset);
    QTRY_COMPARE(tool.status(), Tool::StatusUpdating);
    // The camera leaves the list while it goes on writing: the job is abandoned.
    devices()->setFilterProductName(QStringLiteral("NoSuchProduct"));
    QVERIFY(retried);
    const int missingAt = int(recorder.log.indexOf(QStringLiteral("updateFinished 3 device missing")));
    QVERIFY2(missingAt > 0, qPrintable(recorder.log.join(QLatin1Char('\n'))));
    QCOMPARE(recorder.log.mid(missingAt + 1),
             (QStringList{"updateFinished 2 update fail", "status 2"}));
    const int progressAtMissing = tool.progress();

    // Later, with the abandoned job demonstrably still writing: refused again.
    const int callbacks = LibraryTrace::progressCallbacks();
    QTRY_VERIFY(LibraryTrace::progressCallbacks() > callbacks);
    devices()->setFilterProductName(kProduct);
    if (LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty()) {
        recorder.log.clear();
        tool.startUpdate(Tool::TypeReset);
        QCOMPARE(recorder.log, (QStringList{"updateFinished 2 update fail"}));
    }

    // The abandoned job ends (successfully, with its reset); its reports
    // change nothing and end nothing.
    recorder.log.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!LibraryTrace::callsStartingWith(QStringLiteral("Reset")).isEmpty(), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(recorder.log, QStringList());
    QCOMPARE(tool.progress(), progressAtMissing);
    QCOMPARE(tool.status(), Tool::StatusFinished);

    // Now a retry is accepted and runs to its end.
    QVERIFY(rebindCamera(tool));
    QVERIFY(SimCamera::setFlashMs(300));
    recorder.log.clear();
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(waitForFinish(recorder));
    QCOMPARE(recorder.log.mid(recorder.log.size() - 2), (QStringList{"updateFinished 0 update completed", "status 2"}));
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

void tst_UpdateTool::destroyedWhileAbandonedJobRuns()
{
    QVERIFY(SimCamera::setFlashMs(1000));
    auto tool = std::make_unique<Tool>();
    tool->setResetFirmwareFile(kFactoryImage);
    tool->setCameraDevice(devices()->filteredVideoInputs().constFirst());
    tool->startUpdate(Tool::TypeReset);
    QTRY_COMPARE(tool->status(), Tool::StatusUpdating);
    devices()->setFilterProductName(QStringLiteral("NoSuchProduct"));
    QCOMPARE(tool->status(), Tool::StatusFinished);

    // As at the end of the program: the tool goes while its abandoned job
    // is still writing, and does not leave the job running behind it.
    tool.reset();
    QVERIFY(!LibraryTrace::callsStartingWith(QStringLiteral("Download_FW_Verbose ->")).isEmpty());
    QVERIFY(!LibraryTrace::callsStartingWith(QStringLiteral("Reset")).isEmpty());
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

QTEST_MAIN(tst_UpdateTool)
#include "tst_updatetool.moc"
