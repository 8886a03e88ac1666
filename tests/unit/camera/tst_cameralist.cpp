// The filtered camera list against Qt's FFmpeg backend, with simulated
// cameras plugged in and out of the sandbox's /dev.
#include "CameraListSignals.h"
#include "SvMediaDevices.h"
#include "SvMultimediaCameras.h"

#include <QCameraDevice>
#include <QMediaDevices>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString product = QStringLiteral("SorvaneVistrel");
}

class TestCameraList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void emptyFilterListsNothing();
    void setFilterSignalsInOrderOnce();
    void plugUnplugReplug();
    void twoCamerasInBackendOrder();
    void downloadModeListed();
    void otherMakesNeverListed_data();
    void otherMakesNeverListed();
    void unchangedRebuildStillSignals();

private:
    // Runs the sandbox's control command and waits for it to end. That does not mean Qt's backend
    // has noticed the change, so callers wait for the list afterwards.
    static void sim(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(qEnvironmentVariable("VFU_CAMERA_SIM"), args);
        QVERIFY2(p.waitForFinished(10000), qPrintable(args.join(' ')));
        // Both checks are needed, since the exit code means nothing after a crash.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(args.join(' ')));
    }
    // A template because the tests compare two camera types, the list's own and Qt's, by their
    // ids.
    template<typename Camera>
    static QStringList ids(const QList<Camera> &list)
    {
        QStringList out;
        for (const Camera &d : list)
            out << QString::fromUtf8(d.id());
        return out;
    }
    // Waits for the list to have `count` entries; returns the milliseconds
    // since `timer` was started, or -1.
    static qint64 waitForCount(SvMediaDevices *devices, int count, QElapsedTimer timer = {})
    {
        // A timer that was never started is invalid, so a call without one measures from here. A
        // caller's timer arrives as a copy that keeps its starting point, so the time before this
        // call counts too, also towards the 10 seconds.
        if (!timer.isValid())
            timer.start();
        // qWait keeps the event loop running, which lets the backend's change reports arrive; a
        // plain sleep would hold them up.
        while (devices->filteredVideoInputs().size() != count && timer.elapsed() < 10000)
            QTest::qWait(1);
        return devices->filteredVideoInputs().size() == count ? timer.elapsed() : -1;
    }

    SvMediaDevices *devices = nullptr;
};

// A skip here skips every test of the class, so none of them runs without the control command.
void TestCameraList::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("VFU_CAMERA_SIM"))
        QSKIP("needs the camera sandbox (vfu-sim-run)");
    devices = SvMediaDevices::instance();
    QCOMPARE(SvMediaDevices::instance(), devices);
    // As the window lists them: through Qt's backend.
    SvMultimediaCameras::install(devices);
}

void TestCameraList::cleanup()
{
    // Unplug whatever the test left in; ignore "not plugged in".
    for (const char *k : {"0", "1", "2"}) {
        QProcess p;
        // Started directly and not through sim(), which would fail the test when the command
        // reports that this camera is not plugged in.
        p.start(qEnvironmentVariable("VFU_CAMERA_SIM"), {"--camera", k, "unplug"});
        p.waitForFinished(10000);
    }
    devices->setFilterProductName(QString());
    // The backend notices an unplugged camera with a delay. Without this wait the next test could
    // still find the old one in Qt's list and take it for its own.
    QTRY_VERIFY_WITH_TIMEOUT(QMediaDevices::videoInputs().isEmpty(), 10000);
}

void TestCameraList::emptyFilterListsNothing()
{
    sim({"plug"});
    QTRY_COMPARE_WITH_TIMEOUT(QMediaDevices::videoInputs().size(), 1, 10000);
    QCOMPARE(devices->filterProductName(), QString());
    QSignalSpy changed(devices, &SvMediaDevices::filteredVideoInputsChanged);
    sim({"unplug"});
    // At least one, not exactly one: the backend may report more than once for a single unplug.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 10000);
    sim({"plug"});
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 2, 10000);
    // By now a matching camera is plugged in again and the changes were signalled, yet an empty
    // filter still lists nothing.
    QVERIFY(devices->filteredVideoInputs().isEmpty());
}

void TestCameraList::setFilterSignalsInOrderOnce()
{
    sim({"plug"});
    // The backend must know the camera before the filter is set; otherwise the first rebuild could
    // record "list:0".
    QTRY_COMPARE_WITH_TIMEOUT(QMediaDevices::videoInputs().size(), 1, 10000);
    CameraListSignals recorded(devices);
    devices->setFilterProductName(product);
    devices->setFilterProductName(product);
    QCOMPARE(recorded.order, QStringList({"filter", "list:1"}));
    QCOMPARE(devices->property("filterProductName").toString(), product);
}

void TestCameraList::plugUnplugReplug()
{
    devices->setFilterProductName(product);
    QSignalSpy changed(devices, &SvMediaDevices::filteredVideoInputsChanged);

    QElapsedTimer timer;
    // Started before the command, so the time reported at the end includes running it.
    timer.start();
    sim({"plug"});
    const qint64 plugMs = waitForCount(devices, 1, timer);
    QVERIFY(plugMs >= 0);
    const SvCameraDevice camera = devices->filteredVideoInputs().constFirst();
    QCOMPARE(camera.description(), QStringLiteral("Vistrel Camera"));
    QCOMPARE(camera.id(), QByteArray("/dev/video0"));
    const QString deviceId = SvMediaDevices::deviceIdString(camera);
    // The camera's own id is the bare node. The vid and pid are added from sysfs, and they are
    // what the product and mode checks work on.
    QCOMPARE(deviceId, QStringLiteral("usb#vid_7e51&pid_b000#/dev/video0"));
    QVERIFY(!devices->isDownloadMode(devices->vid(deviceId), devices->pid(deviceId)));

    // Plugging in may have signalled more than once, so the unplug is measured against the count
    // reached so far.
    const int before = changed.count();
    timer.start();
    sim({"unplug"});
    const qint64 unplugMs = waitForCount(devices, 0, timer);
    QVERIFY(unplugMs >= 0);
    QVERIFY(changed.count() > before);

    sim({"plug"});
    QVERIFY(waitForCount(devices, 1) >= 0);
    // After the replug the list must hand out the camera as Qt describes it now, not a remembered
    // entry.
    QCOMPARE(devices->filteredVideoInputs().constFirst().id(), QMediaDevices::videoInputs().constFirst().id());
    QCOMPARE(devices->filteredVideoInputs().constFirst().description(),
             QMediaDevices::videoInputs().constFirst().description());
    // Information only: the times have no limit of their own beyond the 10 seconds in
    // waitForCount.
    qInfo("list follows plug in %lld ms and unplug in %lld ms (including the control command)", plugMs, unplugMs);
}

void TestCameraList::twoCamerasInBackendOrder()
{
    devices->setFilterProductName(product);
    sim({"--camera", "0", "plug"});
    // The second camera is in download mode, so the list has to hold both forms of the product
    // side by side.
    sim({"--camera", "1", "plug", "--download-mode"});
    QVERIFY(waitForCount(devices, 2) >= 0);
    // Compared with Qt's own list first, for the order, and then with the fixed nodes, so that two
    // equally wrong lists would not pass.
    QCOMPARE(ids(devices->filteredVideoInputs()), ids(QMediaDevices::videoInputs()));
    QCOMPARE(ids(devices->filteredVideoInputs()), QStringList({"/dev/video0", "/dev/video1"}));

    // Unplugging the first keeps the second.
    sim({"--camera", "0", "unplug"});
    QVERIFY(waitForCount(devices, 1) >= 0);
    QCOMPARE(ids(devices->filteredVideoInputs()), QStringList({"/dev/video1"}));
}

void TestCameraList::downloadModeListed()
{
    devices->setFilterProductName(product);
    sim({"plug", "--download-mode"});
    QVERIFY(waitForCount(devices, 1) >= 0);
    const QString deviceId = SvMediaDevices::deviceIdString(devices->filteredVideoInputs().constFirst());
    QVERIFY2(devices->isDownloadMode(devices->vid(deviceId), devices->pid(deviceId)), qPrintable(deviceId));
}

void TestCameraList::otherMakesNeverListed_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("listed");
    QTest::newRow("product") << product << 1;
    QTest::newRow("wrong case") << "sorvanevistrel" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("unknown product") << "OtherCam" << 0;
}

// Three cameras are attached: another make at 0, the product at 1, and the product's vid with
// another pid at 2. Whatever the filter, nothing but /dev/video1 may appear.
void TestCameraList::otherMakesNeverListed()
{
    QFETCH(QString, filter);
    sim({"--camera", "0", "plug", "--ids", "046d:0825", "--name", "Other Cam"});
    sim({"--camera", "1", "plug"});
    sim({"--camera", "2", "plug", "--ids", "7e51:b001"});
    // Waits until Qt sees all three, so a camera missing from the filtered list was filtered out
    // and is not merely late.
    QTRY_COMPARE_WITH_TIMEOUT(QMediaDevices::videoInputs().size(), 3, 10000);
    devices->setFilterProductName(filter);
    // Setting the same filter again does nothing, and the empty row starts with an empty filter.
    // Going from "" to "x" and back makes the list rebuild in that row too.
    devices->setFilterProductName(filter + "x");   // force a rebuild with the filter under test
    devices->setFilterProductName(filter);
    QTEST(int(devices->filteredVideoInputs().size()), "listed");
    // In the rows that expect 0 the loop has nothing to check; the count above covers them.
    for (const SvCameraDevice &d : devices->filteredVideoInputs())
        QCOMPARE(d.id(), QByteArray("/dev/video1"));
}

void TestCameraList::unchangedRebuildStillSignals()
{
    devices->setFilterProductName(product);
    sim({"plug"});
    // Lets the plug settle first, so the copy taken next holds the camera and the spy starts after
    // the list was filled.
    QVERIFY(waitForCount(devices, 1) >= 0);
    const QList<SvCameraDevice> before = devices->filteredVideoInputs();
    QSignalSpy changed(devices, &SvMediaDevices::filteredVideoInputsChanged);
    // Any change of /dev makes the backend scan again; the list stays the same.
    QFile marker("/dev/vfu-test-marker");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    // Returns as soon as one signal arrives and fails after 10 seconds. The signal has to come
    // although the rebuilt list equals the old one.
    QVERIFY(changed.wait(10000));
    QVERIFY(marker.remove());
    // Compares the cameras themselves and not just their number, with the copy taken before the
    // marker file appeared.
    QCOMPARE(devices->filteredVideoInputs(), before);
}

QTEST_MAIN(TestCameraList)
#include "tst_cameralist.moc"
