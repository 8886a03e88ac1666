// The flash controller against the camera library (the scripted fake, or
// the simulated camera inside the sandbox): what reaches the library and in
// which order, the reports of a job as the user interface
// thread receives them (queued, from a real worker thread), and the guards
// that keep two threads out of the library.
#include "SvCameraFirmwareController.h"

#include "TestCamera.h"

#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QtTest>

#include <memory>

using State = SvCameraFirmwareController::State;

namespace {

struct Report
{
    State state;
    int progress;
};

// Receives a controller's reports on the main thread through a queued
// connection (as the update tool does), and notes each report in the library
// trace on the emitting thread, so the log shows reports and library calls
// in the order they happened.
class Reports : public QObject
{
public:
    explicit Reports(SvCameraFirmwareController *controller)
    {
        connect(controller, &SvCameraFirmwareController::stateUpdated, this,
                [this](State state, int progress) { received.append({state, progress}); }, Qt::QueuedConnection);
        connect(controller, &SvCameraFirmwareController::stateUpdated, controller,
                [](State state, int progress) {
                    LibraryTrace::note(QStringLiteral("report %1 %2").arg(int(state)).arg(progress));
                },
                Qt::DirectConnection);
    }

    int finals() const
    {
        int n = 0;
        for (const Report &r : received)
            n += r.state != SvCameraFirmwareController::StateOnProcessing;
        return n;
    }
    QList<int> progressValues() const
    {
        QList<int> values;
        for (const Report &r : received) {
            if (r.state == SvCameraFirmwareController::StateOnProcessing)
                values.append(r.progress);
        }
        return values;
    }

    QList<Report> received;
};

QByteArray factoryImage()
{
    QFile file(QStringLiteral(":/file/Vistrel_upgrade_firmware.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The trace without the reports, to compare the library calls alone.
QStringList libraryCalls()
{
    QStringList calls = LibraryTrace::calls();
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const QString &line) { return line.startsWith(QLatin1String("report ")); }),
                calls.end());
    return calls;
}

const QString kInitNormal = QStringLiteral("SunplusCam_Init_ID 7e51 b000 -> 0");
const QString kUnInit = QStringLiteral("SunplusCam_UnInit 0 -> 0");

} // namespace

class tst_FlashController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void openIds_data();
    void openIds();
    void versionReadFailures_data();
    void versionReadFailures();

    void successfulJob();
    void failedWrite();
    void jobOpenFails();
    void versionReadWhileJobRuns();
    void abandonedJob();
    void secondJobWaitsForFirst();
    void freshWorkerPerJob();
    void destructionWaitsForWorker();

private:
    // Starts a flash of the factory image and waits for its first progress report.
    bool startAndWaitForProgress(SvCameraFirmwareController &controller, Reports &reports);
    QByteArray m_image;
};

void tst_FlashController::initTestCase()
{
    TestCamera::install();
    m_image = factoryImage();
    QCOMPARE(m_image.size(), 110818);
}

void tst_FlashController::init()
{
    QVERIFY(TestCamera::plugFresh());
    LibraryTrace::clear();
}

void tst_FlashController::openIds_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("init");   // the ids as the library received them, and its result
    QTest::addColumn<int>("version");

    QTest::addRow("normal ids") << "7e51" << "b000" << "7e51 b000 -> 0" << 8231;
    QTest::addRow("capitals give the same numbers") << "7E51" << "B000" << "7e51 b000 -> 0" << 8231;
    QTest::addRow("download ids of a normal camera") << "1bcf" << "0b12" << "1bcf 0b12 -> -2" << 0;
    QTest::addRow("empty vid") << "" << "b000" << "0000 b000 -> -2" << 0;
    QTest::addRow("non-hexadecimal vid") << "7g51" << "b000" << "0000 b000 -> -2" << 0;
    QTest::addRow("empty pid") << "7e51" << "" << "7e51 0000 -> -2" << 0;
}

void tst_FlashController::openIds()
{
    QFETCH(QString, vid);
    QFETCH(QString, pid);
    QFETCH(QString, init);
    QFETCH(int, version);

    SvCameraFirmwareController controller;
    QCOMPARE(controller.firmwareVersion(vid, pid), version);

    QStringList expected{QStringLiteral("SunplusCam_Init_ID ") + init};
    if (version != 0)
        expected << QStringLiteral("GetFWVersion 0 -> 0 version=%1").arg(version) << kUnInit;
    // A failed open is followed by no other call, not even SunplusCam_UnInit.
    QCOMPARE(libraryCalls(), expected);
}

void tst_FlashController::versionReadFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("calls");

    QTest::addRow("open refused") << "open" << QStringList{QStringLiteral("SunplusCam_Init_ID 7e51 b000 -> -3")};
    // A failed read still closes the camera, once.
    QTest::addRow("GetFWVersion fails")
        << "GetFWVersion" << QStringList{kInitNormal, QStringLiteral("GetFWVersion 0 -> -9 version=0"), kUnInit};
    QTest::addRow("camera unplugged") << "unplug" << QStringList{QStringLiteral("SunplusCam_Init_ID 7e51 b000 -> -2")};
}

void tst_FlashController::versionReadFailures()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, calls);

    if (fault == QLatin1String("open"))
        QVERIFY(TestCamera::failOpen());
    else if (fault == QLatin1String("unplug"))
        QVERIFY(TestCamera::unplug());
    else
        LibraryTrace::failNext("GetFWVersion", -9);

    SvCameraFirmwareController controller;
    QCOMPARE(controller.firmwareVersion(QStringLiteral("7e51"), QStringLiteral("b000")), 0);
    QCOMPARE(libraryCalls(), calls);

    // Nothing was left open: the next read opens the camera again.
    QVERIFY(TestCamera::plugFresh());
    LibraryTrace::clear();
    QCOMPARE(controller.firmwareVersion(QStringLiteral("7e51"), QStringLiteral("b000")), 8231);
    QCOMPARE(libraryCalls().value(0), kInitNormal);
}

bool tst_FlashController::startAndWaitForProgress(SvCameraFirmwareController &controller, Reports &reports)
{
    controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());
    return QTest::qWaitFor([&] { return !reports.received.isEmpty(); }, 10000)
        && reports.received.constFirst().state == SvCameraFirmwareController::StateOnProcessing;
}

void tst_FlashController::successfulJob()
{
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());

    QTRY_COMPARE_WITH_TIMEOUT(reports.finals(), 1, 10000);
    // The reports, as the user interface thread received them: one per
    // library callback, not thinned out, then the final byte.
    QList<int> steps;
    for (int p = 5; p <= 100; p += 5)
        steps.append(p);
    QCOMPARE(reports.progressValues(), steps);
    QCOMPARE(reports.received.constLast().state, SvCameraFirmwareController::StateCompleted);
    QCOMPARE(reports.received.constLast().progress, 100);

    // The job ends on its thread after its report: wait for its last call.
    QTRY_VERIFY(LibraryTrace::calls().contains(kUnInit));
    const QStringList trace = LibraryTrace::calls();
    QStringList expected{kInitNormal, QStringLiteral("Get_FlashType -> 0 type=1"),
                         QStringLiteral("Download_FW_Verbose begin size=110818 type=1 progress=0 reserved=0,0,null callback=set")};
    for (int p : steps)
        expected << QStringLiteral("report 0 %1").arg(p);
    expected << QStringLiteral("Download_FW_Verbose -> 0 final=100") << QStringLiteral("report 1 100")
             << QStringLiteral("Reset -> 0") << kUnInit;
    QCOMPARE(trace, expected);
    QCOMPARE(LibraryTrace::callsOnMainThread(), 0);
    QCOMPARE(TestCamera::version(), 8233);

    // The reset brings the camera back in normal mode with the new version;
    // the next read opens it again.
    QTRY_VERIFY_WITH_TIMEOUT(controller.firmwareVersion(QStringLiteral("7e51"), QStringLiteral("b000")) == 8233, 10000);
}

void tst_FlashController::failedWrite()
{
    QVERIFY(TestCamera::failWriteAt(50));
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());

    QTRY_COMPARE_WITH_TIMEOUT(reports.finals(), 1, 10000);
    QCOMPARE(reports.progressValues(), (QList<int>{5, 10, 15, 20, 25, 30, 35, 40, 45}));
    QCOMPARE(reports.received.constLast().state, SvCameraFirmwareController::StateFailed);
    QCOMPARE(reports.received.constLast().progress, 45);

    // Neither Reset nor SunplusCam_UnInit after a failed download.
    QTRY_VERIFY(LibraryTrace::calls().contains(QStringLiteral("report 2 45")));
    QTest::qWait(100);
    const QStringList calls = libraryCalls();
    QCOMPARE(calls.constLast(), QStringLiteral("Download_FW_Verbose -> -6 final=45"));
    QVERIFY(LibraryTrace::callsStartingWith(QStringLiteral("Reset")).isEmpty());
    QVERIFY(LibraryTrace::callsStartingWith(QStringLiteral("SunplusCam_UnInit")).isEmpty());

    // The camera comes back in download mode; the controller has forgotten
    // the open camera, so the next read opens it again.
    QTRY_VERIFY_WITH_TIMEOUT(TestCamera::downloadMode(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(controller.firmwareVersion(QStringLiteral("1bcf"), QStringLiteral("0b12")) == 8231, 10000);
    QVERIFY(LibraryTrace::calls().contains(QStringLiteral("SunplusCam_Init_ID 1bcf 0b12 -> 0")));
}

void tst_FlashController::jobOpenFails()
{
    QVERIFY(TestCamera::failOpen());
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());

    QTRY_COMPARE(reports.finals(), 1);
    QTest::qWait(50);
    QCOMPARE(reports.received.size(), 1);
    QCOMPARE(reports.received.constFirst().state, SvCameraFirmwareController::StateFailed);
    QCOMPARE(reports.received.constFirst().progress, 0);
    QCOMPARE(libraryCalls(), QStringList{QStringLiteral("SunplusCam_Init_ID 7e51 b000 -> -3")});
}

void tst_FlashController::versionReadWhileJobRuns()
{
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    QVERIFY(startAndWaitForProgress(controller, reports));

    // The job holds the camera: no library call from this thread.
    QCOMPARE(controller.firmwareVersion(QStringLiteral("7e51"), QStringLiteral("b000")), 0);
    QCOMPARE(LibraryTrace::callsOnMainThread(), 0);

    // The job is not disturbed.
    QTRY_COMPARE_WITH_TIMEOUT(reports.finals(), 1, 10000);
    QCOMPARE(reports.received.constLast().state, SvCameraFirmwareController::StateCompleted);
    QTRY_VERIFY(LibraryTrace::calls().contains(kUnInit));
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

void tst_FlashController::abandonedJob()
{
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    QVERIFY(startAndWaitForProgress(controller, reports));

    controller.finish(false);
    QCOMPARE(LibraryTrace::callsOnMainThread(), 0);
    // The camera is forgotten, but the job is still inside the library: a
    // version read must not enter it from a second thread.
    QCOMPARE(controller.firmwareVersion(QStringLiteral("7e51"), QStringLiteral("b000")), 0);
    QCOMPARE(LibraryTrace::callsOnMainThread(), 0);

    // The download is not interrupted and still sends its final report.
    QTRY_COMPARE_WITH_TIMEOUT(reports.finals(), 1, 10000);
    QCOMPARE(reports.received.constLast().state, SvCameraFirmwareController::StateCompleted);
    QCOMPARE(reports.progressValues().constLast(), 100);
    QTRY_VERIFY(!LibraryTrace::callsStartingWith(QStringLiteral("Reset")).isEmpty());
    QCOMPARE(LibraryTrace::maxInside(), 1);
}

void tst_FlashController::secondJobWaitsForFirst()
{
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());
    controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());

    QTRY_COMPARE_WITH_TIMEOUT(reports.finals(), 2, 10000);
    QCOMPARE(LibraryTrace::maxInside(), 1);

    // The second job entered the library only after the first had left it
    // (its reset and close included), so the reports do not interleave.
    const QStringList trace = LibraryTrace::calls();
    const int firstClose = trace.indexOf(kUnInit);
    int secondOpen = -1;
    for (int i = 0; i < trace.size(); ++i) {
        if (trace.at(i).startsWith(QLatin1String("SunplusCam_Init_ID ")))
            secondOpen = i;
    }
    QVERIFY2(firstClose >= 0 && secondOpen > firstClose, qPrintable(trace.join(QLatin1Char('\n'))));
    QCOMPARE(reports.received.at(20).state, SvCameraFirmwareController::StateCompleted);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(reports.received.at(i).state, SvCameraFirmwareController::StateOnProcessing);
}

void tst_FlashController::freshWorkerPerJob()
{
    SvCameraFirmwareController controller;
    Reports reports(&controller);
    // The thread each final report is emitted on: the job's worker.
    QMutex mutex;
    QList<QPointer<QThread>> workers;
    connect(&controller, &SvCameraFirmwareController::stateUpdated, &controller,
            [&](State state, int) {
                if (state == SvCameraFirmwareController::StateOnProcessing)
                    return;
                const QMutexLocker lock(&mutex);
                workers.append(QThread::currentThread());
            },
            Qt::DirectConnection);
    const auto worker = [&](int index) {
        const QMutexLocker lock(&mutex);
        return workers.value(index);
    };

    for (int job = 0; job < 2; ++job) {
        controller.start(QStringLiteral("7e51"), QStringLiteral("b000"), m_image, m_image.size());
        QTRY_COMPARE_WITH_TIMEOUT(reports.finals(), job + 1, 10000);
        QCOMPARE(reports.received.constLast().state, SvCameraFirmwareController::StateCompleted);
        QVERIFY(worker(job) != QThread::currentThread());
        // Each worker deletes itself once finished, before the next job
        // starts, so the next job necessarily runs on a new one.
        QTRY_VERIFY_WITH_TIMEOUT(worker(job).isNull(), 10000);
        // The reset re-enumerates the camera: the next job needs it back.
        QTRY_VERIFY_WITH_TIMEOUT(controller.firmwareVersion(QStringLiteral("7e51"), QStringLiteral("b000")) != 0, 10000);
    }
    QCOMPARE(LibraryTrace::callsStartingWith(QStringLiteral("Reset")).size(), 2);
}

void tst_FlashController::destructionWaitsForWorker()
{
    auto controller = std::make_unique<SvCameraFirmwareController>();
    Reports reports(controller.get());
    QVERIFY(startAndWaitForProgress(*controller, reports));

    controller.reset();
    // The job had run to its end before the controller was gone.
    QCOMPARE(LibraryTrace::calls().constLast(), kUnInit);
    QVERIFY(LibraryTrace::calls().contains(QStringLiteral("report 1 100")));
    // The finished worker deletes itself later, on this thread.
    QTest::qWait(50);
}

QTEST_GUILESS_MAIN(tst_FlashController)
#include "tst_flashcontroller.moc"
