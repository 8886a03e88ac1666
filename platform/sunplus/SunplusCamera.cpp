// Stand-in for the camera chip vendor's library: the six functions act on the
// simulated camera of the sandbox (state folder VFU_CAMERA_SIM_DIR, see
// tools/camera-sim). A download writes over time, reports progress, takes the
// new version code from the image and honours the faults injected with
// vfu-camera-sim; a failed download leaves the camera in download mode.
//
// Environment overrides of the camera's state (handy for benchmarks):
// VFU_CAMERA_SIM_FLASH_MS, VFU_CAMERA_SIM_PROGRESS_STEPS and
// VFU_CAMERA_SIM_CALLBACK_THREAD ("caller" or "library").
#include "SunplusCamera.h"

#include "CameraSim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

enum Result : int32_t {
    Ok = 0,
    ErrorNotOpen = -1,
    ErrorNoCamera = -2,
    ErrorOpenRefused = -3,
    ErrorGone = -4,
    ErrorBadImage = -5,
    ErrorWrite = -6,
    ErrorNoSandbox = -7,
};

// How long after a failed write the camera drops to download mode, unless it
// is set to drop first.
constexpr int faultDropDelayMs = 200;

// Offsets of the version code (little-endian 16 bits) in a firmware image.
constexpr int32_t versionLow = 22578;
constexpr int32_t versionHigh = 22579;

// ---- one thread at a time ------------------------------------------------
// The real library is not thread-safe; a second thread inside it is a bug of
// the caller that must not go unnoticed.
std::atomic<std::thread::id> owner{std::thread::id()};
thread_local int depth = 0;

class Entry
{
public:
    explicit Entry(const char *function)
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected;
        if (depth == 0 && !owner.compare_exchange_strong(expected, self)) {
            std::fprintf(stderr,
                         "SunplusCamera: %s called while another thread is inside the library; "
                         "the library allows one thread at a time\n", function);
            std::fflush(stderr);
            std::abort();
        }
        ++depth;
    }
    ~Entry()
    {
        if (--depth == 0)
            owner.store(std::thread::id());
    }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
};

// ---- the open camera -------------------------------------------------------
struct OpenCamera
{
    bool open = false;
    int index = -1;
    int plugCount = 0;   // the enumeration the handle reaches
    std::string vid, pid, node;
};
OpenCamera current;

// Delayed re-enumerations (reset, failed download): the node comes back after
// the camera's re-enumeration time, on a thread of the library's own. Pending
// ones are finished at once when the library is unloaded, so a program that
// exits right after a reset does not leave the camera unplugged.
class Pending
{
public:
    ~Pending()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancel = true;
        }
        wake.notify_all();
        // A job may add another (a delayed drop brings its replug): take
        // them one by one until none is left.
        for (;;) {
            std::thread thread;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (jobs.empty())
                    break;
                thread = std::move(jobs.front().thread);
                jobs.pop_front();
            }
            thread.join();
        }
    }

    void replugLater(int index, int delayMs)
    {
        runLater(delayMs, [index] { replug(index); });
    }

    // Runs `work` on a thread of the library's own after `delayMs` (at once
    // when the library is unloaded meanwhile).
    void runLater(int delayMs, std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Reap the jobs that are done; their threads are about to return.
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        jobs.push_back({std::thread([this, delayMs, done, work = std::move(work)] {
                            {
                                std::unique_lock<std::mutex> wait(mutex);
                                wake.wait_for(wait, std::chrono::milliseconds(delayMs), [this] { return cancel; });
                            }
                            work();
                            done->store(true);
                        }),
                        done});
    }

    static void replug(int index)
    {
        camsim::Lock fileLock;
        camsim::Camera c;
        // Unplugged meanwhile (vfu-camera-sim unplug): then it stays out.
        if (camsim::load(index, c) && c.reenumerating) {
            c.reenumerating = false;
            c.replugDueMs = 0;
            if (camsim::plugNode(c))
                camsim::save(c);
        }
    }

private:
    struct Job
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::condition_variable wake;
    bool cancel = false;
    std::list<Job> jobs;
};

Pending &pending()
{
    static Pending instance;
    return instance;
}

int envInt(const char *name, int fallback, int min, int max)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= min && value <= max ? int(value) : fallback;
}

void applyEnvironment(camsim::Camera &c)
{
    c.flashMs = envInt("VFU_CAMERA_SIM_FLASH_MS", c.flashMs, 0, 600000);
    c.progressSteps = envInt("VFU_CAMERA_SIM_PROGRESS_STEPS", c.progressSteps, 1, 10000000);
    if (const char *t = std::getenv("VFU_CAMERA_SIM_CALLBACK_THREAD"); t && *t)
        c.callbackThread = t;
}

// The open camera's state, if it is still attached with the ids it was
// opened with.
bool reload(camsim::Camera &c)
{
    return current.open && camsim::load(current.index, c) && c.attached && camsim::nodePresent(c)
        && c.node == current.node && c.plugCount == current.plugCount && c.vid() == current.vid
        && c.pid() == current.pid;
}

// Takes the camera off the bus and brings it back later in the given mode.
void reenumerate(camsim::Camera &c, bool downloadMode)
{
    camsim::unplugNode(c);
    c.downloadMode = downloadMode;
    c.reenumerating = true;
    // Kept in the state too: if this process dies before its thread brings
    // the camera back, the next access to the state does it.
    c.replugDueMs = camsim::monotonicMs() + c.reenumerateMs;
    camsim::save(c);
    pending().replugLater(c.index, c.reenumerateMs);
}

// The camera is still attached as the enumeration `opened` was read from.
bool sameEnumeration(const camsim::Camera &opened, const camsim::Camera &now)
{
    return now.attached && camsim::nodePresent(now) && now.node == opened.node && now.plugCount == opened.plugCount
        && now.vid() == opened.vid() && now.pid() == opened.pid();
}

struct WriteOutcome
{
    int32_t result = Ok;
    uint8_t progress = 0;
};

// The download itself: steps spread over the flash time, a progress callback
// per step, faults checked as the percentage passes them.
WriteOutcome writeImage(camsim::Camera c, const uint8_t *image, SunplusProgressCallback callback)
{
    using clock = std::chrono::steady_clock;
    WriteOutcome out;
    const int steps = c.progressSteps > 0 ? c.progressSteps : 1;
    const auto start = clock::now();
    const auto total = std::chrono::milliseconds(c.flashMs);
    for (int step = 1; step <= steps; ++step) {
        const int percent = int(int64_t(step) * 100 / steps);
        std::this_thread::sleep_until(start + total * step / steps);

        if (c.unplugAt >= 0 && percent >= c.unplugAt) {
            camsim::Lock fileLock;
            camsim::Camera now;
            if (camsim::load(c.index, now)) {
                camsim::unplugNode(now);
                now.downloadMode = true;   // half-written: it comes back in download mode
                now.unplugAt = -1;
                camsim::save(now);
            }
            out.result = ErrorGone;
            return out;
        }
        if (c.failWriteAt >= 0 && percent >= c.failWriteAt) {
            camsim::Lock fileLock;
            camsim::Camera now;
            if (camsim::load(c.index, now)) {
                if (now.faultDropFirst) {
                    reenumerate(now, true);
                } else {
                    // The failure is returned first; the camera restarts
                    // into download mode a moment later.
                    const int index = c.index, enumeration = now.plugCount;
                    pending().runLater(faultDropDelayMs, [index, enumeration] {
                        camsim::Lock dropLock;
                        camsim::Camera later;
                        if (camsim::load(index, later) && later.attached && later.plugCount == enumeration)
                            reenumerate(later, true);
                    });
                }
            }
            out.result = ErrorWrite;
            return out;
        }
        // Unplugged from outside (vfu-camera-sim unplug), or unplugged and
        // plugged again (another enumeration, perhaps another camera at the
        // same node) while writing? Checked on every step: the handle reaches
        // only the enumeration it was opened on.
        {
            camsim::Camera now;
            if (!camsim::load(c.index, now) || !sameEnumeration(c, now)) {
                camsim::Lock fileLock;
                if (camsim::load(c.index, now) && !now.attached) {
                    now.downloadMode = true;
                    camsim::save(now);
                }
                out.result = ErrorGone;
                return out;
            }
        }
        out.progress = uint8_t(percent);
        if (callback)
            callback(percent);
    }
    camsim::Lock fileLock;
    camsim::Camera now;
    if (!camsim::load(c.index, now) || !sameEnumeration(c, now)) {
        out.result = ErrorGone;
        return out;
    }
    now.version = int32_t(image[versionLow]) | (int32_t(image[versionHigh]) << 8);
    now.flashCount += 1;
    camsim::save(now);
    return out;
}

} // namespace

extern "C" {

int32_t SunplusCam_Init_ID(uint16_t vendorId, uint16_t productId)
{
    Entry entry(__func__);
    current = OpenCamera();
    if (camsim::stateDir().empty())
        return ErrorNoSandbox;
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", unsigned(vendorId));
    std::snprintf(pid, sizeof pid, "%04x", unsigned(productId));
    camsim::Lock lock;
    camsim::applyDueReplugs();
    for (const camsim::Camera &c : camsim::loadAll()) {
        if (!c.attached || !camsim::nodePresent(c) || c.vid() != vid || c.pid() != pid)
            continue;
        if (c.failOpen)
            return ErrorOpenRefused;
        current.open = true;
        current.index = c.index;
        current.vid = vid;
        current.pid = pid;
        current.node = c.node;
        current.plugCount = c.plugCount;
        return Ok;
    }
    return ErrorNoCamera;
}

int32_t SunplusCam_UnInit(int32_t)
{
    Entry entry(__func__);
    current = OpenCamera();
    return Ok;
}

int32_t GetFWVersion(int32_t, int32_t *version)
{
    Entry entry(__func__);
    if (!current.open)
        return ErrorNotOpen;
    camsim::Camera c;
    if (!reload(c))
        return ErrorGone;
    if (version)
        *version = c.version;
    return Ok;
}

int32_t Get_FlashType(uint8_t *flashType)
{
    Entry entry(__func__);
    camsim::Camera c;
    const bool ok = reload(c);
    if (flashType)
        *flashType = ok ? uint8_t(c.flashType) : 0;
    return ok ? Ok : ErrorGone;
}

int32_t Download_FW_Verbose(const uint8_t *image, int32_t size, uint8_t, uint8_t *status1, uint8_t *status2,
                            uint8_t *status3, uint8_t *progress, int32_t, int32_t, SunplusProgressCallback callback,
                            void *)
{
    Entry entry(__func__);
    for (uint8_t *status : {status1, status2, status3}) {
        if (status)
            *status = 0;
    }
    if (!current.open)
        return ErrorNotOpen;
    camsim::Camera c;
    if (!reload(c))
        return ErrorGone;
    // An image too short to carry its version code is refused before the
    // camera is touched.
    if (!image || size <= versionHigh)
        return ErrorBadImage;
    applyEnvironment(c);

    WriteOutcome out;
    if (c.callbackThread == "library") {
        // The callback comes from a thread of the library's own, as the real
        // library may do; the caller waits here meanwhile.
        std::thread worker([&] { out = writeImage(c, image, callback); });
        worker.join();
    } else {
        out = writeImage(c, image, callback);
    }
    if (progress)
        *progress = out.progress;
    return out.result;
}

int32_t Reset(void)
{
    Entry entry(__func__);
    camsim::Camera c;
    camsim::Lock lock;
    if (!reload(c))
        return ErrorGone;
    reenumerate(c, false);
    current.node.clear();   // the handle no longer reaches the camera
    return Ok;
}

} // extern "C"
