// Fault soak of flashing: many runs through SvCameraFirmwareUpdateTool
// against the simulated camera, each with a fault drawn from a seeded
// generator (open fails, write fails at a random point, unplug by the
// library at a random point, unplug from outside, replug between runs, a
// factory reset, a camera that comes back from its reset with another
// version or not at all). After every run: exactly one updateFinished, no thread
// but one ever inside the library, the camera back in normal or download
// mode and listed as such; a factory reset always brings it back; memory
// stays flat once warmed up.
//
// VFU_SOAK_RUNS (default 30) and VFU_SOAK_SEED (default 20240611) choose
// the length and the sequence; a failing run prints both, so it can be
// replayed.
#include "SvCameraFirmwareUpdateTool.h"
#include "SvMediaDevices.h"

#include "LibraryTrace.h"
#include "SimCamera.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using Tool = SvCameraFirmwareUpdateTool;

namespace {

const QUrl kFactoryImage(QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin"));
const QString kProduct = QStringLiteral("SorvaneVistrel");
constexpr int kFactoryVersion = 8233;
constexpr int kOutcomeWaitMs = 20000;   // one run, far above its ~0.3 s
constexpr int kSettleWaitMs = 10000;

enum Fault {
    NoFault,
    OpenFails,
    WriteFails,
    LibraryUnplug,
    OutsideUnplug,
    ReplugFirst,
    FactoryReset,
    BackWithOtherVersion,
    NotBack,
    FaultCount
};

const char *faultName(Fault f)
{
    static const char *const names[] = {"none", "open fails", "write fails", "unplug by library",
                                        "unplug from outside", "replug first", "factory reset",
                                        "back with another version", "not back"};
    return names[f];
}

// How each run ended, by what decided it: the verification after the reset
// (matched, another version, camera not back) or the run before it.
enum Verdict { VerifiedMatch, VerifiedOtherVersion, VerifiedNotBack, EndedBeforeReset, VerdictCount };

SvMediaDevices *devices() { return SvMediaDevices::instance(); }

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

QString vidOf(const SvCameraDevice &device)
{
    return devices()->vid(SvMediaDevices::deviceIdString(device));
}

} // namespace

class tst_FlashSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void soak();

private:
    bool waitListed(const camsim::Camera &expected);
    bool waitLibraryIdle();
    bool rebind(Tool &tool, QString *why);
    QUrl writeImage(const QString &name, int version);
    QTemporaryDir m_dir;
};

void tst_FlashSoak::initTestCase()
{
    if (!SimCamera::inSandbox())
        QSKIP("needs the camera sandbox (vfu-sim-run)");
    LibraryTrace::install();
    QVERIFY(m_dir.isValid());
    devices()->setFilterProductName(kProduct);
    // A short flash: the soak is about the paths, not the waiting.
    QVERIFY(SimCamera::plugFresh(8231, false, 200, 20));
}

QUrl tst_FlashSoak::writeImage(const QString &name, int version)
{
    QFile factory(QStringLiteral(":/file/Vistrel_upgrade_firmware.bin"));
    if (!factory.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = factory.readAll();
    bytes[22578] = char(version & 0xff);
    bytes[22579] = char(version >> 8);
    QFile out(m_dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return QUrl::fromLocalFile(out.fileName());
}

// The list shows exactly the simulated camera, at its node, with the ids of
// its mode.
bool tst_FlashSoak::waitListed(const camsim::Camera &)
{
    return QTest::qWaitFor(
        [] {
            const camsim::Camera c = SimCamera::state();
            const QList<SvCameraDevice> list = devices()->filteredVideoInputs();
            return c.attached && !c.reenumerating && list.size() == 1
                && QString::fromUtf8(list.constFirst().id()) == QString::fromStdString(c.node)
                && vidOf(list.constFirst()) == QString::fromStdString(c.vid());
        },
        kSettleWaitMs);
}

// No download inside the library, and a successful one has been followed
// by its reset and close.
bool tst_FlashSoak::waitLibraryIdle()
{
    return QTest::qWaitFor(
        [] {
            const QStringList calls = LibraryTrace::calls();
            int begins = 0, ends = 0;
            bool closePending = false;
            for (const QString &line : calls) {
                if (line.startsWith(QLatin1String("Download_FW_Verbose begin")))
                    ++begins;
                else if (line.startsWith(QLatin1String("Download_FW_Verbose ->"))) {
                    ++ends;
                    closePending = line.startsWith(QLatin1String("Download_FW_Verbose -> 0 "));
                } else if (line.startsWith(QLatin1String("SunplusCam_UnInit")))
                    closePending = false;
            }
            return begins == ends && !closePending;
        },
        kSettleWaitMs);
}

bool tst_FlashSoak::rebind(Tool &tool, QString *why)
{
    tool.resetCameraDevice();
    const camsim::Camera before = SimCamera::state();
    if (!waitListed(before)) {
        *why = QStringLiteral("camera not listed in normal or download mode: attached=%1 reenumerating=%2 listed=%3")
                   .arg(before.attached).arg(before.reenumerating).arg(devices()->filteredVideoInputs().size());
        return false;
    }
    const camsim::Camera c = SimCamera::state();
    tool.setCameraDevice(devices()->filteredVideoInputs().constFirst());
    if (tool.deviceProductionName() != kProduct || bool(tool.isInDownloadMode()) != c.downloadMode
        || tool.deviceFirmwareVersion() != c.version) {
        *why = QStringLiteral("tool sees name=%1 downloadMode=%2 version=%3, camera is downloadMode=%4 version=%5")
                   .arg(tool.deviceProductionName()).arg(tool.isInDownloadMode()).arg(tool.deviceFirmwareVersion())
                   .arg(c.downloadMode).arg(c.version);
        return false;
    }
    return true;
}

void tst_FlashSoak::soak()
{
    const int runs = envInt("VFU_SOAK_RUNS", 30);
    const quint32 seed = quint32(envInt("VFU_SOAK_SEED", 20240611));
    QRandomGenerator random(seed);
    const QUrl images[2] = {writeImage(QStringLiteral("a.bin"), 8235), writeImage(QStringLiteral("b.bin"), 8237)};
    const int imageVersions[2] = {8235, 8237};
    QVERIFY(images[0].isValid() && images[1].isValid());

    Tool tool;
    // A camera that is not back is given up on sooner than a user's 30 s.
    tool.setVerificationTimeout(3000);
    tool.setResetFirmwareFile(kFactoryImage);
    QList<int> codes;
    connect(&tool, &Tool::updateFinished, this, [&codes](int code, const QString &) { codes << code; });

    int outcomeCount[4] = {};
    int verdictCount[VerdictCount] = {};
    int faultCount[FaultCount] = {};
    int resets = 0, resetsBack = 0, maxInside = 0;
    qint64 rssWarm = -1;
    QElapsedTimer wall;
    wall.start();
    QString why;

    for (int run = 1; run <= runs; ++run) {
        // The same draws every run, whatever happens, so a seed replays.
        const Fault fault = Fault(random.bounded(int(FaultCount)));
        const int at = random.bounded(101);
        const int delayMs = random.bounded(250);
        const int imageIndex = random.bounded(2);
        const QString where = QStringLiteral("run %1 of %2 (seed %3, fault \"%4\", at %5%, delay %6 ms)")
                                  .arg(run).arg(runs).arg(seed).arg(QLatin1String(faultName(fault))).arg(at).arg(delayMs);
        ++faultCount[fault];

        QVERIFY2(SimCamera::run({QStringLiteral("clear")}), qPrintable(where));
        if (fault == ReplugFirst) {
            const bool download = SimCamera::state().downloadMode;
            QStringList plug{QStringLiteral("plug")};
            if (download)
                plug << QStringLiteral("--download-mode");
            QVERIFY2(SimCamera::run({QStringLiteral("unplug")}) && SimCamera::run(plug), qPrintable(where));
        }
        // An update only ever moves a camera forward: each update run starts
        // below both images, whatever the last run left.
        if (!SimCamera::state().downloadMode && fault != FactoryReset) {
            QVERIFY2(SimCamera::change(0, [](camsim::Camera &c, std::string &) {
                         c.version = 8231;
                         return true;
                     }),
                     qPrintable(where));
        }
        QVERIFY2(rebind(tool, &why), qPrintable(where + QStringLiteral(": ") + why));

        const camsim::Camera before = SimCamera::state();
        // As the documents do: a camera in download mode offers only the reset.
        const bool reset = before.downloadMode || fault == FactoryReset;
        const int expectedVersion = reset ? kFactoryVersion : imageVersions[imageIndex];
        if (!reset)
            tool.setUpdateFirmwareFile(images[imageIndex]);
        if (fault == OpenFails)
            QVERIFY(SimCamera::run({QStringLiteral("fail"), QStringLiteral("open")}));
        else if (fault == WriteFails)
            QVERIFY(SimCamera::run({QStringLiteral("fail"), QStringLiteral("write"), QString::number(at) + QLatin1Char('%')}));
        else if (fault == LibraryUnplug)
            QVERIFY(SimCamera::run({QStringLiteral("fail"), QStringLiteral("unplug"), QString::number(at) + QLatin1Char('%')}));
        else if (fault == BackWithOtherVersion || fault == NotBack)
            QVERIFY(SimCamera::run({QStringLiteral("set"), QStringLiteral("reenumerate_ms"), QStringLiteral("1000")}));

        LibraryTrace::clear();
        codes.clear();
        if (reset)
            ++resets;
        tool.startUpdate(reset ? Tool::TypeReset : Tool::TypeUpdate);
        if (fault == OutsideUnplug) {
            QTest::qWait(delayMs);
            const camsim::Camera now = SimCamera::state();
            if (now.attached || now.reenumerating)
                QVERIFY2(SimCamera::run({QStringLiteral("unplug")}), qPrintable(where));
        }
        if (fault == BackWithOtherVersion || fault == NotBack) {
            // While the camera is away after its reset: it comes back running
            // another version, or is taken off for good.
            QVERIFY2(QTest::qWaitFor([] { return SimCamera::state().reenumerating; }, kOutcomeWaitMs), qPrintable(where));
            if (fault == NotBack) {
                QVERIFY2(SimCamera::run({QStringLiteral("unplug")}), qPrintable(where));
            } else {
                QVERIFY2(SimCamera::change(0, [](camsim::Camera &c, std::string &) {
                             c.version = 8000;
                             return true;
                         }),
                         qPrintable(where));
            }
        }

        // Exactly one outcome, in bounded time, and nothing after it.
        QVERIFY2(QTest::qWaitFor([&codes] { return !codes.isEmpty(); }, kOutcomeWaitMs),
                 qPrintable(where + QStringLiteral(": no outcome within %1 ms").arg(kOutcomeWaitMs)));
        QVERIFY2(waitLibraryIdle(), qPrintable(where + QStringLiteral(": library still busy")));
        QTest::qWait(20);
        QVERIFY2(codes.size() == 1, qPrintable(where + QStringLiteral(": %1 outcomes").arg(codes.size())));
        QVERIFY2(tool.status() == Tool::StatusFinished, qPrintable(where));
        const int code = codes.constFirst();
        QVERIFY2(code >= Tool::ErrorNone && code <= Tool::ErrorDevieseMissing, qPrintable(where));
        ++outcomeCount[code];
        const bool wasReset = !LibraryTrace::callsStartingWith(QStringLiteral("Reset -> 0")).isEmpty();
        const Verdict verdict = !wasReset                      ? EndedBeforeReset
            : code == Tool::ErrorNone                          ? VerifiedMatch
            : code == Tool::ErrorDevieseMissing                ? VerifiedNotBack
                                                               : VerifiedOtherVersion;
        ++verdictCount[verdict];
        maxInside = qMax(maxInside, LibraryTrace::maxInside());
        QVERIFY2(LibraryTrace::maxInside() <= 1, qPrintable(where + QStringLiteral(": two threads inside the library")));

        // What each fault must lead to.
        const QString got = where + QStringLiteral(": outcome %1").arg(code);
        switch (fault) {
        case NoFault:
        case ReplugFirst:
        case FactoryReset:
            QVERIFY2(code == Tool::ErrorNone, qPrintable(got));
            break;
        case OpenFails:
            QVERIFY2(code == Tool::ErrorUpdateFail, qPrintable(got));
            break;
        case WriteFails:
            // The library reports the failure before the camera drops to
            // download mode.
            QVERIFY2(code == Tool::ErrorUpdateFail && verdict == EndedBeforeReset, qPrintable(got));
            break;
        case LibraryUnplug:
            QVERIFY2(code == Tool::ErrorUpdateFail || code == Tool::ErrorDevieseMissing, qPrintable(got));
            break;
        case BackWithOtherVersion:
            QVERIFY2(code == Tool::ErrorUpdateFail && verdict == VerifiedOtherVersion, qPrintable(got));
            break;
        case NotBack:
            QVERIFY2(code == Tool::ErrorDevieseMissing && verdict == VerifiedNotBack, qPrintable(got));
            break;
        case OutsideUnplug:
        case FaultCount:
            QVERIFY2(code != Tool::ErrorDeviceNotFound, qPrintable(got));
            break;
        }

        // Faults are for the flash only; the version read afterwards is clean.
        QVERIFY2(SimCamera::run({QStringLiteral("clear")}), qPrintable(where));
        QVERIFY2(SimCamera::run({QStringLiteral("set"), QStringLiteral("reenumerate_ms"), QStringLiteral("50")}),
                 qPrintable(where));
        if (fault == WriteFails) {
            // It drops to download mode a moment after the report (even one
            // already in download mode re-enumerates): wait for the new
            // enumeration, so the drop cannot land in the next run.
            QVERIFY2(QTest::qWaitFor(
                         [&before] {
                             const camsim::Camera c = SimCamera::state();
                             return c.downloadMode && c.plugCount > before.plugCount && !c.reenumerating;
                         },
                         kSettleWaitMs),
                     qPrintable(where));
        }

        // The camera comes back (or, unplugged, is plugged in again in the
        // mode the simulator left it in) in normal or download mode.
        QVERIFY(QTest::qWaitFor([] { return !SimCamera::state().reenumerating; }, kSettleWaitMs));
        camsim::Camera after = SimCamera::state();
        if (!after.attached) {
            QStringList plug{QStringLiteral("plug")};
            if (after.downloadMode)
                plug << QStringLiteral("--download-mode");
            QVERIFY2(SimCamera::run(plug), qPrintable(where));
        }
        QVERIFY2(rebind(tool, &why), qPrintable(got + QStringLiteral(": ") + why));
        after = SimCamera::state();
        if (code == Tool::ErrorNone) {
            QVERIFY2(!after.downloadMode && after.version == expectedVersion,
                     qPrintable(got + QStringLiteral(": camera downloadMode=%1 version=%2").arg(after.downloadMode).arg(after.version)));
            if (reset && before.downloadMode)
                ++resetsBack;
        }
        if (fault == OpenFails)
            QVERIFY2(after.downloadMode == before.downloadMode && after.version == before.version, qPrintable(got));
        if (fault == WriteFails)
            QVERIFY2(after.downloadMode, qPrintable(got + QStringLiteral(": a failed write must leave download mode")));

        if (run == qMin(20, runs))
            rssWarm = residentKiB();
    }

    // Whatever the last run left, a factory reset brings the camera back.
    QVERIFY(SimCamera::run({QStringLiteral("clear")}));
    QVERIFY2(rebind(tool, &why), qPrintable(why));
    codes.clear();
    LibraryTrace::clear();
    tool.startUpdate(Tool::TypeReset);
    QVERIFY(QTest::qWaitFor([&codes] { return !codes.isEmpty(); }, kOutcomeWaitMs));
    QVERIFY(waitLibraryIdle());
    QCOMPARE(codes, QList<int>{Tool::ErrorNone});
    QVERIFY(QTest::qWaitFor([] { return !SimCamera::state().reenumerating; }, kSettleWaitMs));
    QVERIFY2(rebind(tool, &why), qPrintable(why));
    QVERIFY(!SimCamera::state().downloadMode);
    QCOMPARE(SimCamera::state().version, kFactoryVersion);

    const qint64 rssEnd = residentKiB();
    qInfo().noquote() << QStringLiteral("soak: %1 runs, seed %2, %3 s; faults none %4, open %5, write %6, "
                                        "library unplug %7, outside unplug %8, replug %9, reset %10")
                             .arg(runs).arg(seed).arg(wall.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(faultCount[NoFault]).arg(faultCount[OpenFails]).arg(faultCount[WriteFails])
                             .arg(faultCount[LibraryUnplug]).arg(faultCount[OutsideUnplug]).arg(faultCount[ReplugFirst])
                             .arg(faultCount[FactoryReset]) + QStringLiteral(", other version %1, not back %2")
                             .arg(faultCount[BackWithOtherVersion]).arg(faultCount[NotBack]);
    qInfo().noquote() << QStringLiteral("soak: ended by the check after the reset: version matched %1, another version %2, "
                                        "camera not back %3; ended before a reset %4")
                             .arg(verdictCount[VerifiedMatch]).arg(verdictCount[VerifiedOtherVersion])
                             .arg(verdictCount[VerifiedNotBack]).arg(verdictCount[EndedBeforeReset]);
    qInfo().noquote() << QStringLiteral("soak: outcomes none %1, device not found %2, update fail %3, device missing %4; "
                                        "factory resets %5 (%6 from download mode back to normal); most threads inside the library %7")
                             .arg(outcomeCount[0]).arg(outcomeCount[1]).arg(outcomeCount[2]).arg(outcomeCount[3])
                             .arg(resets).arg(resetsBack).arg(maxInside);
    qInfo().noquote() << QStringLiteral("soak: resident memory after run %1: %2 KiB, at the end: %3 KiB (%4 KiB more)")
                             .arg(qMin(20, runs)).arg(rssWarm).arg(rssEnd).arg(rssEnd - rssWarm);
    QVERIFY(rssWarm > 0 && rssEnd > 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose (ASan's quarantine),
    // so resident memory says nothing here; the leak check at exit does.
    return;
#endif
    // A few MiB of slack for allocator noise; a leak per run would pass it
    // well before 200 runs.
    QVERIFY2(rssEnd - rssWarm < 4 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(rssEnd - rssWarm)));
}

// QtTest's watchdog ends a test function after 300 s unless told otherwise;
// a long soak needs a bound that grows with its length: up to 3 s a run
// (a run is about 1 s; the slowest, a camera that is not back, about 5 s,
// drawn one time in ten) and two minutes for the start and the end.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 runs = qMax(1, envInt("VFU_SOAK_RUNS", 30));
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qMax<qint64>(300000, runs * 3000 + 120000)));
    }
#if defined(QT_WIDGETS_LIB)
    QApplication app(argc, argv);
#elif defined(QT_GUI_LIB)
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    tst_FlashSoak test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_flashsoak.moc"
