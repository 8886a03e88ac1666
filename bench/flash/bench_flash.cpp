// Flash overhead and user-interface stalls while the vendor library reports
// progress as fast as it can: the factory image written by the simulated
// camera with 100000 progress callbacks, once through the update tool (real
// worker thread, one queued report per callback, the tool's signals) and once
// by calling the stand-in library directly from a plain thread. Both runs
// keep a 1 ms heartbeat timer on the main thread and record every event the
// main thread processes, so a flooded event loop shows as a long gap.
//
// Run inside the camera sandbox (see run.sh): bench_flash [PAIRS] [STEPS] [FLASH_MS]
#include "SvCameraFirmwareUpdateTool.h"
#include "SvMediaDevices.h"

#include "SimCamera.h"

#include <SunplusCamera.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The event filter, the heartbeat and both runs read this one monotonic clock, so their times can
// be subtracted from each other. main() starts it before the first run, because a QElapsedTimer
// that was never started gives no usable times.
QElapsedTimer benchClock;

// Every event the main thread processes, by time.
class EventGaps : public QObject
{
public:
    void start()
    {
        // The first gap is counted from here, so a loop that is blocked right from the start of a
        // run shows up too.
        last = benchClock.nsecsElapsed();
        longest = 0;
        events = 0;
        active = true;
    }
    void stop() { active = false; }

    // Runs before the event is delivered, so the time spent in one event's handler lands in the
    // gap up to the next event. Events at 3, 4 and 19 ms after start() give a longest gap of 15
    // ms.
    bool eventFilter(QObject *, QEvent *) override
    {
        // The filter stays installed for the whole program; without this flag the waits between
        // runs would be counted.
        if (active) {
            const qint64 now = benchClock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++events;
        }
        // False passes the event on to its receiver, so that measuring changes nothing in what the
        // program does.
        return false;
    }

    bool active = false;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 events = 0;
};

// Longest interval between two heartbeat timeouts.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = benchClock.nsecsElapsed();
            // Timeouts missed during a stall are not made up for one by one: a loop blocked for 15
            // ms gives one interval of about 15 ms, where an idle loop gives about 1 ms.
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        last = benchClock.nsecsElapsed();
        longest = 0;
        timer.start();
    }
    void stop() { timer.stop(); }

    QTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
};

// The figures of one run, converted from the meters' nanoseconds to milliseconds. What `callbacks`
// counts depends on the run: calls of the library's callback for the direct write, progressChanged
// signals for the tool.
struct Run
{
    double wallMs = 0;
    double longestEventGapMs = 0;
    double longestHeartbeatMs = 0;
    qint64 events = 0;
    int callbacks = 0;
};

// The callback receives only a number and no context pointer, so its count has to live outside
// directWrite(). Relaxed order is enough, since the total is read after the writer thread has been
// joined.
std::atomic<int> directCallbacks{0};
void countProgress(int32_t)
{
    directCallbacks.fetch_add(1, std::memory_order_relaxed);
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Returns as soon as nothing is pending; the sleep below then keeps the wait from
        // spinning. Events must be processed here, or a condition that depends on queued signals
        // might not come true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Camera 0 back in normal mode and listed, after the reset of a run.
bool cameraReady()
{
    return waitUntil(
        [] {
            // The simulator's state and the program's own device list have to agree on the node,
            // as the list may lag behind the state. The size test also guards constFirst(), here
            // and in toolWrite().
            const camsim::Camera c = SimCamera::state();
            const QList<SvCameraDevice> list = SvMediaDevices::instance()->filteredVideoInputs();
            return c.attached && !c.reenumerating && !c.downloadMode && list.size() == 1
                && QString::fromUtf8(list.constFirst().id()) == QString::fromStdString(c.node);
        },
        20000);
}

Run directWrite(const QByteArray &image, EventGaps &gaps, Heartbeat &beat)
{
    Run run;
    directCallbacks = 0;
    std::atomic<bool> done{false};
    // Keeps -1 if the camera cannot be opened, so that case is reported as a failed write as well.
    int32_t result = -1;

    gaps.start();
    beat.start();
    const qint64 begin = benchClock.nsecsElapsed();
    // The lambda works on this function's locals by reference, so the thread has to be joined
    // before the function returns.
    std::thread writer([&] {
        if (SunplusCam_Init_ID(0x7e51, 0xb000) == 0) {
            uint8_t type = 0, s1 = 0, s2 = 0, s3 = 0, progress = 0;
            Get_FlashType(&type);
            result = Download_FW_Verbose(reinterpret_cast<const uint8_t *>(image.constData()), int32_t(image.size()),
                                         type, &s1, &s2, &s3, &progress, 0, 0, countProgress, nullptr);
        }
        done = true;
    });
    QEventLoop loop;
    while (!done)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Covers the open, the flash type query and the write; the reset and the close come after it.
    run.wallMs = (benchClock.nsecsElapsed() - begin) / 1e6;
    beat.stop();
    gaps.stop();
    writer.join();
    // Leave the camera as a tool run leaves it.
    Reset();
    SunplusCam_UnInit(0);

    run.longestEventGapMs = gaps.longest / 1e6;
    run.longestHeartbeatMs = beat.longest / 1e6;
    run.events = gaps.events;
    run.callbacks = directCallbacks;
    if (result != 0)
        std::fprintf(stderr, "direct write failed: %d\n", int(result));
    return run;
}

// Needs a listed camera, which main() ensures by calling cameraReady() first: constFirst() must
// not be called on an empty list.
Run toolWrite(SvCameraFirmwareUpdateTool &tool, EventGaps &gaps, Heartbeat &beat)
{
    Run run;
    tool.resetCameraDevice();
    tool.setCameraDevice(SvMediaDevices::instance()->filteredVideoInputs().constFirst());

    int code = -1;
    int progressSignals = 0;
    qint64 writeEnd = 0;
    // Being the context object of both connections and of the time limit, the loop takes them
    // along when it is destroyed, so a leftover 120 s timer cannot end a later run.
    QEventLoop loop;
    const auto finished = QObject::connect(&tool, &SvCameraFirmwareUpdateTool::updateFinished, &loop,
                                           [&](int errorCode) {
                                               code = errorCode;
                                               loop.quit();
                                           });
    const auto progress = QObject::connect(&tool, &SvCameraFirmwareUpdateTool::progressChanged, &loop,
                                           [&] {
                                               ++progressSignals;
                                               // Zero means "not seen yet": only the first report
                                               // of 100 sets the end, and later ones do not move
                                               // it.
                                               if (tool.progress() == 100 && writeEnd == 0)
                                                   writeEnd = benchClock.nsecsElapsed();
                                           });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);

    gaps.start();
    beat.start();
    const qint64 begin = benchClock.nsecsElapsed();
    tool.startUpdate(SvCameraFirmwareUpdateTool::TypeReset);
    loop.exec();
    // The write ends with the last progress report; the tool then waits for
    // the camera to come back from its reset and checks its version, which
    // the direct write does not do, so that part is not counted.
    run.wallMs = ((writeEnd ? writeEnd : benchClock.nsecsElapsed()) - begin) / 1e6;
    // Unlike wallMs, both meters run until the loop ends, so their gaps and event count include
    // the wait for the camera and the version check.
    beat.stop();
    gaps.stop();
    QObject::disconnect(finished);
    QObject::disconnect(progress);

    run.longestEventGapMs = gaps.longest / 1e6;
    run.longestHeartbeatMs = beat.longest / 1e6;
    run.events = gaps.events;
    run.callbacks = progressSignals;
    if (code != SvCameraFirmwareUpdateTool::ErrorNone)
        std::fprintf(stderr, "tool flash ended with code %d\n", code);
    return run;
}

// Sorts its own copy. An even count gives the upper of the two middle values: 10, 20, 30, 40 gives
// index 2, so 30.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plugin when constructed; a
    // platform chosen by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is not a number becomes 0, which the check below refuses for PAIRS and STEPS but
    // accepts for FLASH_MS.
    const int pairs = args.size() > 1 ? args.at(1).toInt() : 5;
    const int steps = args.size() > 2 ? args.at(2).toInt() : 100000;
    const int flashMs = args.size() > 3 ? args.at(3).toInt() : 2000;
    if (!SimCamera::inSandbox() || pairs < 1 || steps < 1 || flashMs < 0) {
        std::fprintf(stderr, "usage (inside vfu-sim-run): bench_flash [PAIRS] [STEPS] [FLASH_MS]\n");
        return 2;
    }
    benchClock.start();

    QFile file(QStringLiteral(":/file/Vistrel_upgrade_firmware.bin"));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray image = file.readAll();

    SvMediaDevices::instance()->setFilterProductName(QStringLiteral("SorvaneVistrel"));
    if (!SimCamera::plugFresh(8231, false, flashMs, steps) || !cameraReady()) {
        std::fprintf(stderr, "the simulated camera did not come up\n");
        return 1;
    }

    EventGaps gaps;
    app.installEventFilter(&gaps);
    Heartbeat beat;
    SvCameraFirmwareUpdateTool tool;
    // The same resource as `image` above, so both sides write identical bytes.
    tool.setResetFirmwareFile(QUrl(QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin")));

    std::vector<double> directWall, toolWall, directGap, toolGap, directBeat, toolBeat;
    std::printf("flash of %lld bytes, %d progress steps over %d ms, %d pairs\n", qint64(image.size()), steps, flashMs,
                pairs);
    std::printf("%-7s %10s %14s %14s %10s %12s\n", "run", "wall ms", "max gap ms", "max beat ms", "events",
                "callbacks");
    // The two kinds of run alternate, so a slow drift of the machine affects both. Each run leaves
    // the camera resetting, hence the wait before every one.
    for (int i = 0; i < pairs; ++i) {
        if (!cameraReady())
            return 1;
        const Run d = directWrite(image, gaps, beat);
        std::printf("%-7s %10.1f %14.2f %14.2f %10lld %12d\n", "direct", d.wallMs, d.longestEventGapMs,
                    d.longestHeartbeatMs, d.events, d.callbacks);
        if (!cameraReady())
            return 1;
        const Run t = toolWrite(tool, gaps, beat);
        std::printf("%-7s %10.1f %14.2f %14.2f %10lld %12s\n", "tool", t.wallMs, t.longestEventGapMs,
                    t.longestHeartbeatMs, t.events, qPrintable(QStringLiteral("%1 signals").arg(t.callbacks)));
        directWall.push_back(d.wallMs);
        toolWall.push_back(t.wallMs);
        directGap.push_back(d.longestEventGapMs);
        toolGap.push_back(t.longestEventGapMs);
        directBeat.push_back(d.longestHeartbeatMs);
        toolBeat.push_back(t.longestHeartbeatMs);
    }
    // This is the ratio of the two medians, not the median of the ratios per pair: 2000 ms direct
    // and 2100 ms with the tool print 1.050.
    std::printf("\nmedian wall: direct %.1f ms, tool %.1f ms, ratio %.3f\n", median(directWall), median(toolWall),
                median(toolWall) / median(directWall));
    std::printf("longest gap between processed main-thread events: tool %.2f ms (median %.2f), direct %.2f ms\n",
                maximum(toolGap), median(toolGap), maximum(directGap));
    std::printf("longest heartbeat interval (1 ms timer): tool %.2f ms (median %.2f), direct %.2f ms\n",
                maximum(toolBeat), median(toolBeat), maximum(directBeat));
    // Let the last reset finish before the library is unloaded.
    cameraReady();
    return 0;
}
