/*
 * Plays a camera in memory: scripting calls change one state under a mutex, and the library calls
 * read it to choose their results. Each loss or change of the camera raises a generation number;
 * an open stores that number, so an older handle stops being valid without being told. No timer
 * runs: a return after a reset happens only when initId() or camera() next looks at the clock. A
 * download checks the script again at each step, with the mutex free in between, so other threads
 * can step in.
 */
#include "FakeCameraLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <thread>

namespace {

// Offsets of the version's low and high byte in an image. Bytes 0x27 and 0x20 there give 0x2027,
// which is 8231.
constexpr int32_t kVersionLow = 22578;
constexpr int32_t kVersionHigh = 22579;

bool isNormalIds(uint16_t vid, uint16_t pid)
{
    return vid == 0x7e51 && pid == 0xb000;
}

bool isDownloadIds(uint16_t vid, uint16_t pid)
{
    return vid == 0x1bcf && pid == 0x0b12;
}

} // namespace

// Counts the threads inside for as long as it lives.
class FakeCameraLibrary::Inside
{
public:
    explicit Inside(FakeCameraLibrary &library)
        : library(library)
    {
        // fetch_add returns the count before this thread, hence the + 1. When the exchange fails
        // it reloads seen, so the loop ends once a count at least as high is recorded.
        const int now = library.inside.fetch_add(1) + 1;
        int seen = library.insideMax.load();
        while (now > seen && !library.insideMax.compare_exchange_weak(seen, now)) {
        }
    }
    ~Inside() { library.inside.fetch_sub(1); }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;

private:
    FakeCameraLibrary &library;
};

void FakeCameraLibrary::plug(int32_t version, bool downloadMode)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        state = Camera();
        state.attached = true;
        state.downloadMode = downloadMode;
        state.version = version;
        ++generation;
        opened = false;
        refuseOpen = false;
        failAt = vanishPercent = holdPercent = -1;
        held = false;
        steps = 20;
        stepDelayMs = 5;
        awayMs = 50;
        versionAfterReset = -1;
        downloadModeAfterReset = false;
        away = false;
        queued.clear();
        // Restarts from the current count, not zero, because a call may still be running on
        // another thread.
        insideMax.store(inside.load());
    }
    // Wakes a download that is held; it then finds its generation outdated and returns ErrorGone.
    changed.notify_all();
}

void FakeCameraLibrary::unplug()
{
    const std::lock_guard<std::mutex> lock(mutex);
    state.attached = false;
    // Cancels a return pending from reset(); otherwise comeBackIfDue() would attach the camera
    // again.
    away = false;
    ++generation;
}

void FakeCameraLibrary::reenumerate(bool downloadMode, int32_t version)
{
    const std::lock_guard<std::mutex> lock(mutex);
    state.attached = true;
    state.downloadMode = downloadMode;
    state.version = version;
    away = false;
    ++generation;
}

void FakeCameraLibrary::queueResult(const std::string &function, int32_t result)
{
    const std::lock_guard<std::mutex> lock(mutex);
    queued[function].push_back(result);
}

void FakeCameraLibrary::failOpen(bool on)
{
    const std::lock_guard<std::mutex> lock(mutex);
    refuseOpen = on;
}

void FakeCameraLibrary::failWriteAt(int percent)
{
    const std::lock_guard<std::mutex> lock(mutex);
    failAt = percent;
}

void FakeCameraLibrary::vanishAt(int percent)
{
    const std::lock_guard<std::mutex> lock(mutex);
    vanishPercent = percent;
}

void FakeCameraLibrary::holdAt(int percent)
{
    const std::lock_guard<std::mutex> lock(mutex);
    holdPercent = percent;
    // Clears an earlier hold, so waitUntilHeld() does not answer for the wrong one.
    held = false;
}

void FakeCameraLibrary::release()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        holdPercent = -1;
    }
    changed.notify_all();
}

bool FakeCameraLibrary::waitUntilHeld(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            // The lock ends with this block, before events are processed: a handler that calls
            // this object would otherwise deadlock on the mutex.
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, std::chrono::milliseconds(5), [this] { return held; }))
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void FakeCameraLibrary::setProgressSteps(int value)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // At least one step, since download() divides by this number.
    steps = value > 0 ? value : 1;
}

void FakeCameraLibrary::setStepDelayMs(int ms)
{
    const std::lock_guard<std::mutex> lock(mutex);
    stepDelayMs = ms;
}

void FakeCameraLibrary::setReturnAfterReset(int ms, int32_t version, bool downloadMode)
{
    const std::lock_guard<std::mutex> lock(mutex);
    awayMs = ms;
    versionAfterReset = version;
    downloadModeAfterReset = downloadMode;
}

FakeCameraLibrary::Camera FakeCameraLibrary::camera() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    const_cast<FakeCameraLibrary *>(this)->comeBackIfDue();
    return state;
}

void FakeCameraLibrary::comeBackIfDue()
{
    // The caller holds the mutex, as for the other private helpers here.
    if (!away || std::chrono::steady_clock::now() < backAt)
        return;
    away = false;
    state.attached = true;
    state.downloadMode = downloadModeAfterReset;
    state.version = pendingVersion;
    ++generation;
}

bool FakeCameraLibrary::takeQueued(const std::string &function, int32_t *result)
{
    // Without a queued entry *result stays untouched, so callers preset it to Ok.
    auto it = queued.find(function);
    if (it == queued.end() || it->second.empty())
        return false;
    *result = it->second.front();
    it->second.pop_front();
    return true;
}

bool FakeCameraLibrary::handleValid() const
{
    return opened && openedGeneration == generation && state.attached;
}

void FakeCameraLibrary::takeAway()
{
    state.attached = false;
    ++generation;
}

int32_t FakeCameraLibrary::initId(uint16_t vendorId, uint16_t productId)
{
    const Inside guard(*this);
    const std::lock_guard<std::mutex> lock(mutex);
    // Drops the previous handle first, so a failed open leaves none; even a queued Ok returns with
    // nothing opened.
    opened = false;
    int32_t result = Ok;
    if (takeQueued("SunplusCam_Init_ID", &result))
        return result;
    comeBackIfDue();
    if (!state.attached)
        return ErrorNoCamera;
    // Only the id pair of the current mode matches, so the pair that opens tells the caller which
    // mode the camera is in.
    const bool match = state.downloadMode ? isDownloadIds(vendorId, productId) : isNormalIds(vendorId, productId);
    if (!match)
        return ErrorNoCamera;
    if (refuseOpen)
        return ErrorOpenRefused;
    opened = true;
    openedGeneration = generation;
    return Ok;
}

int32_t FakeCameraLibrary::unInit(int32_t)
{
    const Inside guard(*this);
    const std::lock_guard<std::mutex> lock(mutex);
    opened = false;
    int32_t result = Ok;
    // The handle is closed even when a queued error is returned.
    takeQueued("SunplusCam_UnInit", &result);
    return result;
}

int32_t FakeCameraLibrary::firmwareVersion(int32_t, int32_t *version)
{
    const Inside guard(*this);
    const std::lock_guard<std::mutex> lock(mutex);
    int32_t result = Ok;
    if (takeQueued("GetFWVersion", &result))
        return result;
    if (!opened)
        return ErrorNotOpen;
    if (!handleValid())
        return ErrorGone;
    if (version)
        *version = state.version;
    return Ok;
}

int32_t FakeCameraLibrary::flashType(uint8_t *type)
{
    const Inside guard(*this);
    const std::lock_guard<std::mutex> lock(mutex);
    int32_t result = Ok;
    const bool queuedResult = takeQueued("Get_FlashType", &result);
    // The type is written even when a queued result is returned. A handle that was never opened
    // gives ErrorGone here, not ErrorNotOpen.
    const bool ok = handleValid();
    if (type)
        *type = ok ? 1 : 0;
    return queuedResult ? result : (ok ? Ok : ErrorGone);
}

int32_t FakeCameraLibrary::download(const uint8_t *image, int32_t size, uint8_t, uint8_t *status1,
                                    uint8_t *status2, uint8_t *status3, uint8_t *progress, int32_t, int32_t,
                                    ProgressCallback callback, void *)
{
    const Inside guard(*this);
    for (uint8_t *status : {status1, status2, status3}) {
        if (status)
            *status = 0;
    }
    int stepCount = 0;
    int delayMs = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        int32_t result = Ok;
        if (takeQueued("Download_FW_Verbose", &result))
            return result;
        if (!opened)
            return ErrorNotOpen;
        if (!handleValid())
            return ErrorGone;
        // The image must contain both version bytes: 22580 bytes is the smallest size accepted.
        if (!image || size <= kVersionHigh)
            return ErrorBadImage;
        // Copied once, so changing the steps or delay affects only later downloads.
        stepCount = steps;
        delayMs = stepDelayMs;
    }

    for (int step = 1; step <= stepCount; ++step) {
        // Rounded down, but the last step is always 100: three steps give 33, 66 and 100.
        const int percent = int(int64_t(step) * 100 / stepCount);
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Thresholds trigger at the first step at or past them: with 20 steps, 52 triggers at
            // 55. The hold comes first, so whatever happens to the camera meanwhile is noticed by
            // the checks below.
            if (holdPercent >= 0 && percent >= holdPercent) {
                held = true;
                changed.notify_all();
                // Bounded, so a test that fails while holding cannot hang.
                changed.wait_for(lock, std::chrono::seconds(5), [this] { return holdPercent < 0; });
                holdPercent = -1;
                held = false;
            }
            if (vanishPercent >= 0 && percent >= vanishPercent) {
                vanishPercent = -1;
                state.downloadMode = true; // half-written
                takeAway();
            }
            if (!handleValid())
                return ErrorGone;
            if (failAt >= 0 && percent >= failAt) {
                // Fails once only. The camera stays attached, but the new generation ends this
                // handle, so the caller must open again with the download ids.
                failAt = -1;
                state.downloadMode = true;
                ++generation;
                return ErrorWrite;
            }
        }
        if (progress)
            *progress = uint8_t(percent);
        // Called without the mutex, so the callback may use this object.
        if (callback)
            callback(percent);
    }

    const std::lock_guard<std::mutex> lock(mutex);
    // The camera may have left during the last callback; the version and count change only if the
    // handle is still valid.
    if (!handleValid())
        return ErrorGone;
    state.version = int32_t(image[kVersionLow]) | (int32_t(image[kVersionHigh]) << 8);
    state.flashCount += 1;
    return Ok;
}

int32_t FakeCameraLibrary::reset()
{
    const Inside guard(*this);
    const std::lock_guard<std::mutex> lock(mutex);
    int32_t result = Ok;
    if (takeQueued("Reset", &result))
        return result;
    if (!handleValid())
        return ErrorGone;
    // Fixed now, so a later setReturnAfterReset() does not alter the version of this return.
    pendingVersion = versionAfterReset >= 0 ? versionAfterReset : state.version;
    takeAway();
    // Set after takeAway(), which alone schedules no return; this is what sets a reset apart from
    // a camera that vanished.
    away = true;
    backAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(awayMs);
    return Ok;
}
