// The stand-in vendor library against the simulated camera, where the tool
// relies on it: open by ids, version read, timed download with progress,
// injected faults, re-enumeration after reset and failure, and the control
// command's errors and its use from outside the sandbox.
#include "SunplusCamera.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Guards progressValues, because the library may call recordProgress() from a thread of its own.
std::mutex progressMutex;
std::vector<int> progressValues;
// Atomic because download() resets it and the tests read it without taking progressMutex.
std::atomic<bool> callbackOffCaller{false};
// The thread that download() runs on. It is set before the library is entered, so every callback
// of that download compares against the right thread.
std::thread::id callerThread;

// Stores each value in order of arrival and notes whether a call came from another thread than the
// one that started the download.
void recordProgress(int32_t value)
{
    std::lock_guard<std::mutex> lock(progressMutex);
    progressValues.push_back(value);
    if (std::this_thread::get_id() != callerThread)
        callbackOffCaller = true;
}

struct Download
{
    // A start value that no test expects, so a result that was never filled in cannot pass for
    // success (0) or for the write fault (-6).
    int32_t result = -100;
    uint8_t finalProgress = 0;
};

// Runs one download on whatever handle is open, or on none, and returns the library's result with
// the last progress it reported. The callback's findings stay in the globals above until the next
// call, so two downloads must not overlap.
Download download(const QByteArray &image)
{
    {
        // The lock is released before the library is called: recordProgress() takes the same
        // mutex, and with callbacks on the calling thread a lock still held here would block for
        // good.
        std::lock_guard<std::mutex> lock(progressMutex);
        progressValues.clear();
    }
    callbackOffCaller = false;
    callerThread = std::this_thread::get_id();
    uint8_t flashType = 0, a = 0, b = 0, c = 0;
    Download d;
    // The result is not checked: with a dead handle the flash type may stay 0, and the download
    // itself then has to report the failure.
    Get_FlashType(&flashType);
    d.result = Download_FW_Verbose(reinterpret_cast<const uint8_t *>(image.constData()), int32_t(image.size()),
                                   flashType, &a, &b, &c, &d.finalProgress, 0, 0, recordProgress, nullptr);
    return d;
}

// Path of the simulator's command. It is empty outside the sandbox, which makes initTestCase()
// skip the whole run.
QString cli() { return qEnvironmentVariable("VFU_CAMERA_SIM"); }

} // namespace

class TestCameraSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void openByIds_data();
    void openByIds();
    void versionRead();
    void downloadAndReset_data();
    void downloadAndReset();
    void manyProgressValues();
    void writeFailureLeavesDownloadMode();
    void unplugDuringWrite();
    void replugInvalidatesHandle();
    void writeFaultOrder_data();
    void writeFaultOrder();
    void reenumerateInOneStep_data();
    void reenumerateInOneStep();
    void shortImageRefused();
    void twoThreadsAbort();
    void commandErrors_data();
    void commandErrors();
    void unplugFromOutside_data();
    void unplugFromOutside();
    void reenumerationStopsTheWrite_data();
    void reenumerationStopsTheWrite();
    void resetComesBackAfterKill();

private:
    // Runs the simulator command and returns its exit code, or -1 if it did not start, took over
    // ten seconds or crashed. When the wait fails, err is left as it was.
    static int sim(const QStringList &args, QByteArray *err = nullptr)
    {
        QProcess p;
        p.start(cli(), args);
        if (!p.waitForFinished(10000))
            return -1;
        if (err)
            *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // The node number is fixed: the tests count on the simulator giving the lowest free number, 0,
    // to the one camera plugged in.
    static bool nodeExists() { return QFileInfo::exists("/dev/video0"); }
    // Where the programs read it: the sandbox lays the simulator's entries
    // over /sys/class/video4linux.
    static QByteArray productId()
    {
        // The system follows the device link before it applies "..", so this reaches the folder
        // above the USB interface, where idProduct lies. QFileInfo-style cleaning of the path
        // would drop both parts and look in the wrong place.
        QFile ids(QStringLiteral("/sys/class/video4linux/video0/device/../idProduct"));
        return ids.open(QIODevice::ReadOnly) ? ids.readAll().trimmed() : QByteArray();
    }

    // The factory image, read once in initTestCase() and shared by the download tests, none of
    // which changes it.
    QByteArray image;
};

void TestCameraSim::initTestCase()
{
    if (cli().isEmpty())
        QSKIP("needs the camera sandbox (vfu-sim-run)");
    QFile file(qEnvironmentVariable("VFU_SOURCE_DIR") + "/file/Vistrel_upgrade_firmware.bin");
    QVERIFY(file.open(QIODevice::ReadOnly));
    image = file.readAll();
    // A truncated file stops the run here, rather than showing up later as download failures.
    QVERIFY(image.size() > 22579);
}

void TestCameraSim::init()
{
    // Each test starts with a freshly plugged camera at 8229, a write of 200 ms and a return after
    // 100 ms. Plugging fails if the camera is still there, so this relies on cleanup() having
    // unplugged it.
    QCOMPARE(sim({"plug", "--version", "8229"}), 0);
    QCOMPARE(sim({"set", "flash_ms", "200"}), 0);
    QCOMPARE(sim({"set", "reenumerate_ms", "100"}), 0);
}

void TestCameraSim::cleanup()
{
    // Runs after failed tests too, and after tests that have already closed their handle.
    SunplusCam_UnInit(0);
    // init() sets only the two times, so the faults and the other two settings that tests change
    // are put back here; otherwise they would leak into the next test.
    sim({"clear"});
    sim({"set", "progress_steps", "100"});
    sim({"set", "callback_thread", "caller"});
    // Let a pending re-enumeration land, then unplug.
    QTest::qWait(200);
    // Unplugging has to come after the wait: init() sets the return to 100 ms, and a camera coming
    // back after the unplug would make the next test's plug fail.
    sim({"unplug"});
    QTRY_VERIFY_WITH_TIMEOUT(!nodeExists(), 5000);
}

void TestCameraSim::openByIds_data()
{
    // A simulator command to run before the open; an empty list means none.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<bool>("opens");
    QTest::newRow("normal ids") << QStringList() << 0x7e51 << 0xb000 << true;
    // A camera answers only to the ids of its present mode, so the download ids find nothing while
    // it runs normally.
    QTest::newRow("download ids of a normal camera") << QStringList() << 0x1bcf << 0x0b12 << false;
    QTest::newRow("other ids") << QStringList() << 0x046d << 0x0825 << false;
    QTest::newRow("unplugged") << QStringList({"unplug"}) << 0x7e51 << 0xb000 << false;
    QTest::newRow("open fails") << QStringList({"fail", "open"}) << 0x7e51 << 0xb000 << false;
}

void TestCameraSim::openByIds()
{
    QFETCH(QStringList, setup);
    QFETCH(int, vid);
    QFETCH(int, pid);
    if (!setup.isEmpty())
        QCOMPARE(sim(setup), 0);
    // QTEST compares the outcome with the "opens" column of the current row.
    QTEST(SunplusCam_Init_ID(uint16_t(vid), uint16_t(pid)) == 0, "opens");
}

void TestCameraSim::versionRead()
{
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    int32_t version = 0;
    QCOMPARE(GetFWVersion(0, &version), 0);
    QCOMPARE(version, 8229);
    SunplusCam_UnInit(0);
    version = 0;
    // After closing, the read must fail and must also leave the output alone, which is why version
    // was set back to 0.
    QVERIFY(GetFWVersion(0, &version) != 0);
    QCOMPARE(version, 0);
}

void TestCameraSim::downloadAndReset_data()
{
    QTest::addColumn<QString>("callbackThread");
    QTest::newRow("callbacks on the caller") << "caller";
    QTest::newRow("callbacks on a library thread") << "library";
}

void TestCameraSim::downloadAndReset()
{
    QFETCH(QString, callbackThread);
    QCOMPARE(sim({"set", "callback_thread", callbackThread}), 0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    QElapsedTimer timer;
    timer.start();
    const Download d = download(image);
    QCOMPARE(d.result, 0);
    // The write is set to 200 ms; the limit of 150 leaves room for coarse timers while still
    // catching a write that returns at once.
    QVERIFY2(timer.elapsed() >= 150, "the write takes its flash time");
    QCOMPARE(int(d.finalProgress), 100);
    QCOMPARE(callbackOffCaller.load(), callbackThread == "library");
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        // With progress_steps at 100 there is one callback per step. Equal neighbours would pass
        // the order check, but a step backwards would not.
        QCOMPARE(int(progressValues.size()), 100);
        QVERIFY(std::is_sorted(progressValues.begin(), progressValues.end()));
        QCOMPARE(progressValues.back(), 100);
    }
    // Reset: the node goes at once and comes back in normal mode.
    QCOMPARE(Reset(), 0);
    // Checked without waiting: the node must be gone by the time Reset() returns, and it stays
    // away for the 100 ms set in init().
    QVERIFY(!nodeExists());
    SunplusCam_UnInit(0);
    QTRY_VERIFY_WITH_TIMEOUT(nodeExists(), 5000);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    int32_t version = 0;
    QCOMPARE(GetFWVersion(0, &version), 0);
    // Low byte first: 0x20 * 256 + 0x29 = 8192 + 41 = 8233. As the camera was plugged in with
    // 8229, this value can only come from the image just written.
    QCOMPARE(version, 8233);   // bytes 0x29 0x20 of the factory image
}

void TestCameraSim::manyProgressValues()
{
    // The number of callbacks follows progress_steps while the last value stays 100, so a caller
    // must cope with far more calls than there are percent points.
    QCOMPARE(sim({"set", "progress_steps", "100000"}), 0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    const Download d = download(image);
    QCOMPARE(d.result, 0);
    std::lock_guard<std::mutex> lock(progressMutex);
    QCOMPARE(int(progressValues.size()), 100000);
    QCOMPARE(progressValues.back(), 100);
}

void TestCameraSim::writeFailureLeavesDownloadMode()
{
    QCOMPARE(sim({"fail", "write", "40%"}), 0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    const Download d = download(image);
    QVERIFY(d.result != 0);
    // The write stops before the step at 40 is reported, so the last progress seen lies below the
    // fault's position.
    QVERIFY2(d.finalProgress < 40, qPrintable(QString::number(d.finalProgress)));
    SunplusCam_UnInit(0);
    // The product id has to be part of the condition: by default the failed call returns while the
    // old node is still there, so waiting for the node alone could succeed too early.
    QTRY_VERIFY_WITH_TIMEOUT(productId() == "0b12" && nodeExists(), 5000);
    QVERIFY(SunplusCam_Init_ID(0x7e51, 0xb000) != 0);
    // The handle opened here, in download mode, is also the one used for the second download
    // below.
    QCOMPARE(SunplusCam_Init_ID(0x1bcf, 0x0b12), 0);
    int32_t version = 0;
    QCOMPARE(GetFWVersion(0, &version), 0);
    QCOMPARE(version, 8229);   // the failed image did not take

    // The factory image written in download mode brings the camera back.
    QCOMPARE(sim({"clear"}), 0);
    QCOMPARE(download(image).result, 0);
    QCOMPARE(Reset(), 0);
    SunplusCam_UnInit(0);
    QTRY_VERIFY_WITH_TIMEOUT(nodeExists(), 5000);
    // The normal ids open again, which shows that a good write followed by a reset leaves download
    // mode.
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
}

void TestCameraSim::unplugDuringWrite()
{
    QCOMPARE(sim({"fail", "unplug", "50"}), 0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    const Download d = download(image);
    QVERIFY(d.result != 0);
    QVERIFY(d.finalProgress < 50);
    // Three times the 100 ms return time, so a camera that was going to come back by itself would
    // have done so by now.
    QTest::qWait(300);
    QVERIFY(!nodeExists());   // gone for good, until plugged in again
    QVERIFY(SunplusCam_Init_ID(0x7e51, 0xb000) != 0);
}

void TestCameraSim::replugInvalidatesHandle()
{
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    // Unplugged and plugged in again at the same node: the camera that came
    // back is another enumeration, which the old handle does not reach.
    QCOMPARE(sim({"unplug"}), 0);
    QCOMPARE(sim({"plug", "--version", "8229"}), 0);
    QVERIFY(nodeExists());
    int32_t version = 0;
    QVERIFY(GetFWVersion(0, &version) != 0);
    // The write through the old handle has to fail as well, although a camera with the same ids
    // sits at the same node.
    QVERIFY(download(image).result != 0);
    SunplusCam_UnInit(0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    QCOMPARE(GetFWVersion(0, &version), 0);
    QCOMPARE(version, 8229);   // not written
}

void TestCameraSim::writeFaultOrder_data()
{
    // A simulator command that plants the write fault, and whether the camera's node should still
    // exist when the download returns.
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<bool>("presentOnReturn");

    // By default the library returns the failure while the camera is still
    // there; it drops to download mode afterwards.
    QTest::newRow("reported first") << QStringList{"fail", "write", "40%"} << true;
    QTest::newRow("dropped first") << QStringList{"fail", "write", "40%", "--drop-first"} << false;
}

void TestCameraSim::writeFaultOrder()
{
    QFETCH(QStringList, fault);
    QFETCH(bool, presentOnReturn);

    QCOMPARE(sim(fault), 0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    const Download d = download(image);
    // Both orders give the same result code, so a caller cannot tell from it whether the camera is
    // still there.
    QCOMPARE(d.result, -6);
    // Looked at right after the return and without a retry, since the two rows differ only for the
    // short time before the camera re-enumerates.
    QCOMPARE(nodeExists(), presentOnReturn);
    if (presentOnReturn)
        QCOMPARE(productId(), QByteArray("b000"));
    SunplusCam_UnInit(0);
    // Either way the camera ends in download mode.
    QTRY_VERIFY_WITH_TIMEOUT(productId() == "0b12" && nodeExists(), 5000);
    QCOMPARE(SunplusCam_Init_ID(0x1bcf, 0x0b12), 0);
}

void TestCameraSim::reenumerateInOneStep_data()
{
    // The command to run, then what the camera must show afterwards: product id in sysfs, ids to
    // open it by, and version.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("version");

    QTest::newRow("into download mode") << QStringList{"reenumerate", "--download-mode"} << QByteArray("0b12")
                                        << 0x1bcf << 0x0b12 << 8229;
    QTest::newRow("normal with another version") << QStringList{"reenumerate", "--version", "8235"}
                                                 << QByteArray("b000") << 0x7e51 << 0xb000 << 8235;
}

void TestCameraSim::reenumerateInOneStep()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, product);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(int, version);

    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    QCOMPARE(sim(command), 0);
    // At once, at the same node, with the new ids.
    QVERIFY(nodeExists());
    // No retry here either: the new id must be readable as soon as the command has ended.
    QCOMPARE(productId(), product);
    int32_t read = 0;
    QVERIFY(GetFWVersion(0, &read) != 0);   // the old handle is dead
    SunplusCam_UnInit(0);
    QCOMPARE(SunplusCam_Init_ID(uint16_t(vid), uint16_t(pid)), 0);
    QCOMPARE(GetFWVersion(0, &read), 0);
    QCOMPARE(read, version);
}

void TestCameraSim::shortImageRefused()
{
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    // The image is refused before anything is written: no progress, the node stays, and the same
    // handle still reads the old version.
    const Download d = download(image.left(1000));
    QVERIFY(d.result != 0);
    QCOMPARE(int(d.finalProgress), 0);
    QVERIFY(nodeExists());
    int32_t version = 0;
    QCOMPARE(GetFWVersion(0, &version), 0);
    QCOMPARE(version, 8229);
}

void TestCameraSim::twoThreadsAbort()
{
    QProcess p;
    // The library is expected to abort the process, so this program starts itself as a child,
    // where main() runs twoThreads() instead of the tests.
    p.start(QCoreApplication::applicationFilePath(), {"--two-threads"});
    QVERIFY(p.waitForFinished(20000));
    // QProcess reports death by a signal, such as the one abort() raises, as CrashExit. A child
    // that got through twoThreads() would end normally and fail here.
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY2(p.readAllStandardError().contains("another thread is inside the library"), "loud message on stderr");
}

void TestCameraSim::commandErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    // init() has plugged this camera in already, so a plain plug is the second one.
    QTest::newRow("plugged twice") << QStringList({"plug"}) << QByteArray("already plugged in");
    QTest::newRow("unknown command") << QStringList({"explode"}) << QByteArray("unknown command explode");
    QTest::newRow("bad percent") << QStringList({"fail", "write", "140%"}) << QByteArray("AT from 0 to 100");
    // These are the usual ids in capitals, which the command does not accept.
    QTest::newRow("bad ids") << QStringList({"--camera", "3", "plug", "--ids", "7E51:B000"}) << QByteArray("--ids takes");
    // No test here plugs camera 4, so the simulator has no record of it.
    QTest::newRow("never plugged") << QStringList({"--camera", "4", "unplug"}) << QByteArray("never been plugged");
}

void TestCameraSim::commandErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    QByteArray err;
    // A command that never ran gives -1 and would pass this check; the message compared next tells
    // a real refusal from that.
    QVERIFY(sim(args, &err) != 0);
    QVERIFY2(err.contains(message), err.constData());
}

void TestCameraSim::unplugFromOutside_data()
{
    QTest::addColumn<bool>("byPid");
    QTest::newRow("state folder") << false;
    QTest::newRow("process id") << true;
}

void TestCameraSim::unplugFromOutside()
{
    QFETCH(bool, byPid);
    if (geteuid() != 0)
        QSKIP("a mount namespace of its own needs root");
    // From another mount namespace (a copy of this one, whose /dev changes
    // no longer reach ours), the command finds this sandbox and enters it.
    const QString dir = qEnvironmentVariable("VFU_CAMERA_SIM_DIR");
    QFile pidFile(dir + "/sandbox.pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    // The command accepts either the sandbox's state folder or the process id stored in
    // sandbox.pid; each row tries one of them.
    const QString target = byPid ? QString::fromUtf8(pidFile.readAll().trimmed()) : dir;
    QProcess p;
    p.start("unshare", {"-m", "--propagation", "private", "--", cli(), "--sandbox", target, "unplug"});
    QVERIFY(p.waitForFinished(10000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    // Read in this process's own namespace, so it shows that the unplug took effect here and not
    // just in the copy.
    QVERIFY(!nodeExists());
}

void TestCameraSim::reenumerationStopsTheWrite_data()
{
    // The commands to run during the write; an empty second one means that the first does it all.
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    // Another camera at v8100 takes the node while the write goes on.
    QTest::newRow("re-enumerated in place") << QStringList{"reenumerate", "--version", "8100"} << QStringList{};
    QTest::newRow("unplugged and plugged again")
        << QStringList{"unplug"} << QStringList{"plug", "--version", "8100"};
}

void TestCameraSim::reenumerationStopsTheWrite()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    // Long enough for the commands, started after about 300 ms, to fall well inside the write.
    QCOMPARE(sim({"set", "flash_ms", "1500"}), 0);
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    Download d;
    // While this thread is inside the library, the main thread runs only simulator processes: a
    // library call from a second thread would abort the program. The result in d is read after
    // join().
    std::thread writer([&] { d = download(image); });
    QTest::qWait(300);
    QCOMPARE(sim(first), 0);
    if (!second.isEmpty())
        QCOMPARE(sim(second), 0);
    writer.join();
    // The handle's enumeration is gone: the camera now there is not written.
    QVERIFY(d.result != 0);
    QVERIFY(nodeExists());
    // Asks the simulator itself for the version first, so the check does not rest on the library
    // alone.
    QProcess status;
    status.start(cli(), {"status"});
    QVERIFY(status.waitForFinished(10000));
    QVERIFY2(status.readAllStandardOutput().contains("8100"), "the other camera keeps its version");
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
    int32_t version = 0;
    QCOMPARE(GetFWVersion(0, &version), 0);
    QCOMPARE(version, 8100);
}

void TestCameraSim::resetComesBackAfterKill()
{
    // The process that reset the camera dies before the camera is back.
    QProcess p;
    // A child is needed because the process has to be killed right after Reset(), with no chance
    // to bring the camera back itself.
    p.start(QCoreApplication::applicationFilePath(), {"--reset-and-die"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY(!nodeExists());
    // Back by itself, in normal mode, as a real camera after its reset;
    // nothing here touches the camera's state meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(nodeExists(), 5000);
    QCOMPARE(productId(), QByteArray("b000"));
    // The next access finds it attached.
    QCOMPARE(SunplusCam_Init_ID(0x7e51, 0xb000), 0);
}

// A helper run of this program: resets the camera and is killed at once.
static int resetAndDie()
{
    // Returning normally makes the parent's CrashExit check fail, so a camera that could not be
    // opened is not taken for the planned kill.
    if (SunplusCam_Init_ID(0x7e51, 0xb000) != 0)
        return 1;
    Reset();
    ::kill(::getpid(), SIGKILL);
    // Reached only if the kill did not work.
    return 2;
}

// A helper run of this program: two threads inside the library at once.
static int twoThreads()
{
    SunplusCam_Init_ID(0x7e51, 0xb000);
    // Large enough to get past the refusal of short images, so that the writer stays in the
    // library for the whole write time.
    QByteArray bytes(30000, 0);
    std::thread writer([&] {
        uint8_t a, b, c, p;
        Download_FW_Verbose(reinterpret_cast<const uint8_t *>(bytes.constData()), int32_t(bytes.size()), 0, &a, &b,
                            &c, &p, 0, 0, nullptr, nullptr);
    });
    // Gives the writer time to get inside; with the 200 ms write set by init(), the call below
    // then lands in the middle of it.
    QThread::msleep(50);
    int32_t version = 0;
    GetFWVersion(0, &version);
    // Reached only if the library let the second thread in; the normal exit that follows fails the
    // parent's check.
    writer.join();
    return 0;
}

int main(int argc, char **argv)
{
    // The helper runs are picked out before the test object exists, because Qt Test would reject
    // these options as unknown.
    if (argc > 1 && qstrcmp(argv[1], "--two-threads") == 0)
        return twoThreads();
    if (argc > 1 && qstrcmp(argv[1], "--reset-and-die") == 0)
        return resetAndDie();
    QCoreApplication app(argc, argv);
    TestCameraSim test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camerasim.moc"
