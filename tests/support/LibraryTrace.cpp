/*
 * Wraps the camera library in a Tracer that can answer a call with an injected failure, passes
 * other calls to the inner library, and logs the outcome. install() must run first, since the
 * Tracer has no inner library until then. The log and the armed failure are shared by all threads
 * under traceMutex, while the thread and callback counters are atomics outside it. The mutex is
 * not held during an inner call, so overlapping calls stay visible to the counters.
 */
#include "LibraryTrace.h"

#include "SvCameraLibrary.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Under ThreadSanitizer the recording must not add synchronisation of its
// own: its lock would order the worker's and the main thread's accesses and
// hide exactly the races the sanitizer run is for. So the bookkeeping is
// invisible to the sanitizer (no happens-before edges, no recorded accesses),
// and the counters are relaxed atomics, which order nothing either.
#if defined(__SANITIZE_THREAD__)
extern "C" {
// Entry points of the ThreadSanitizer runtime, declared by hand with C linkage so that they link
// by name.
void AnnotateIgnoreSyncBegin(const char *file, int line);
void AnnotateIgnoreSyncEnd(const char *file, int line);
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
}
class Invisible
{
public:
    // Must be constructed before the lock guard in a scope. Destruction runs in reverse, so both
    // the locking and the unlocking fall inside the ignored stretch.
    Invisible()
    {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~Invisible()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
    Invisible(const Invisible &) = delete;
    Invisible &operator=(const Invisible &) = delete;
};
#else
class Invisible
{
};
#endif

constexpr auto relaxed = std::memory_order_relaxed;

// Guards the four variables below; the counters do without it.
std::mutex traceMutex;
QStringList traceLines;
int mainThreadCalls = 0;
std::string failFunction;
int failResult = 0;

std::atomic<int> inside{0};
std::atomic<int> insideMax{0};
std::atomic<int> callbackCount{0};

// The library's callback receives only a number, so the trampoline has to find the caller's
// function in a variable at file level.
SvCameraLibrary::ProgressCallback forwardCallback = nullptr;

bool onMainThread()
{
    // The main thread is taken to be the one the application object lives in. Before that object
    // exists the answer is false, so early calls are not counted.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void record(const QString &line)
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    traceLines.append(line);
    // Counted here and not in note(), so a test's own lines do not pass for library calls. A
    // download makes two records and so counts twice.
    if (onMainThread())
        ++mainThreadCalls;
}

// Returns true (and the result to give) when this call is to fail.
bool takeFailure(const char *function, int *result)
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    if (failFunction != function)
        return false;
    // One shot: the failure is disarmed by the first call that matches, while calls of other
    // functions leave it armed.
    failFunction.clear();
    *result = failResult;
    return true;
}

// Counts the threads inside the library for as long as it lives.
class Inside
{
public:
    Inside()
    {
        const int now = inside.fetch_add(1, relaxed) + 1;
        int seen = insideMax.load(relaxed);
        while (now > seen && !insideMax.compare_exchange_weak(seen, now, relaxed)) {
        }
    }
    ~Inside() { inside.fetch_sub(1, relaxed); }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;
};

void progressTrampoline(int32_t value)
{
    // Installed only when the caller gave a callback, so a download without one adds nothing to
    // the count.
    callbackCount.fetch_add(1, relaxed);
    if (forwardCallback)
        forwardCallback(value);
}

QString hex(unsigned value)
{
    // Pads to four digits with zeros: 0x0b12 becomes "0b12", not "b12".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

namespace LibraryTrace {

QStringList calls()
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    // Deep copies: the caller must not share text that a worker made.
    QStringList copy;
    // A plain list copy would share its strings' reference-counted data with the log. Building
    // each string from its characters gives the caller separate data.
    for (const QString &line : std::as_const(traceLines))
        copy.append(QString(line.constData(), line.size()));
    return copy;
}

void note(const QString &line)
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    traceLines.append(line);
}

void clear()
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    traceLines.clear();
    mainThreadCalls = 0;
    // Also disarms a pending failure, so failNext() has to come after clear().
    failFunction.clear();
    // Threads still inside keep counting; starting at 0 would miss them.
    insideMax.store(inside.load(relaxed), relaxed);
    callbackCount.store(0, relaxed);
}

QStringList callsStartingWith(const QString &prefix)
{
    QStringList result;
    // Takes no lock here: calls() locks traceMutex itself, and locking it twice on one thread is
    // not allowed.
    for (const QString &line : calls()) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

int callsOnMainThread()
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    return mainThreadCalls;
}

int maxInside()
{
    return insideMax.load(relaxed);
}

int progressCallbacks()
{
    return callbackCount.load(relaxed);
}

void failNext(const char *function, int result)
{
    [[maybe_unused]] const Invisible invisible;
    const std::lock_guard<std::mutex> lock(traceMutex);
    // There is one slot, so a second failNext() replaces an unused first one. Results do not queue
    // up.
    failFunction = function;
    failResult = result;
}

} // namespace LibraryTrace

namespace {

class Tracer final : public SvCameraLibrary
{
public:
    SvCameraLibrary *inner = nullptr;

    int32_t initId(uint16_t vendorId, uint16_t productId) override
    {
        // Lives until the method returns, so the count covers the inner call as well as the
        // logging.
        const Inside guard;
        int32_t result = 0;
        if (!takeFailure("SunplusCam_Init_ID", &result))
            result = inner->initId(vendorId, productId);
        // The two ids go in through one arg() call, which fills %1 and %2 together; the result
        // then takes %3.
        record(QStringLiteral("SunplusCam_Init_ID %1 %2 -> %3").arg(hex(vendorId), hex(productId)).arg(result));
        return result;
    }

    int32_t unInit(int32_t reserved) override
    {
        const Inside guard;
        int32_t result = 0;
        if (!takeFailure("SunplusCam_UnInit", &result))
            result = inner->unInit(reserved);
        record(QStringLiteral("SunplusCam_UnInit %1 -> %2").arg(reserved).arg(result));
        return result;
    }

    int32_t firmwareVersion(int32_t reserved, int32_t *version) override
    {
        const Inside guard;
        int32_t result = 0;
        if (!takeFailure("GetFWVersion", &result))
            result = inner->firmwareVersion(reserved, version);
        // Logs -1 for a null pointer. After an injected failure the inner library has written
        // nothing, so the version shown is whatever the caller had stored.
        record(QStringLiteral("GetFWVersion %1 -> %2 version=%3").arg(reserved).arg(result).arg(version ? *version : -1));
        return result;
    }

    int32_t flashType(uint8_t *type) override
    {
        const Inside guard;
        int32_t result = 0;
        if (!takeFailure("Get_FlashType", &result))
            result = inner->flashType(type);
        record(QStringLiteral("Get_FlashType -> %1 type=%2").arg(result).arg(type ? int(*type) : -1));
        return result;
    }

    int32_t download(const uint8_t *image, int32_t size, uint8_t type, uint8_t *status1, uint8_t *status2,
                     uint8_t *status3, uint8_t *progress, int32_t reserved1, int32_t reserved2,
                     ProgressCallback callback, void *reserved3) override
    {
        const Inside guard;
        // Logged before the inner call, so a test can see that a download has begun while it is
        // still running.
        record(QStringLiteral("Download_FW_Verbose begin size=%1 type=%2 progress=%3 reserved=%4,%5,%6 callback=%7")
                   .arg(size)
                   .arg(int(type))
                   .arg(progress ? int(*progress) : -1)
                   .arg(reserved1)
                   .arg(reserved2)
                   .arg(reserved3 ? QStringLiteral("set") : QStringLiteral("null"))
                   .arg(callback ? QStringLiteral("set") : QStringLiteral("null")));
        int32_t result = 0;
        if (!takeFailure("Download_FW_Verbose", &result)) {
            // Set before the inner call, because progress may arrive before that call returns. A
            // null callback is passed on as null, so the inner library sees what the caller chose.
            forwardCallback = callback;
            result = inner->download(image, size, type, status1, status2, status3, progress, reserved1, reserved2,
                                     callback ? progressTrampoline : nullptr, reserved3);
        }
        // Reads progress after the return: a write that failed after reporting 45 logs final=45.
        record(QStringLiteral("Download_FW_Verbose -> %1 final=%2").arg(result).arg(progress ? int(*progress) : -1));
        return result;
    }

    int32_t reset() override
    {
        const Inside guard;
        int32_t result = 0;
        if (!takeFailure("Reset", &result))
            result = inner->reset();
        record(QStringLiteral("Reset -> %1").arg(result));
        return result;
    }
};

// Static, because setInstance() receives its address and calls may come until the program ends.
Tracer tracer;

} // namespace

void LibraryTrace::install(SvCameraLibrary *inner)
{
    // Set before the Tracer becomes the library in use, so no call can meet a null `inner`.
    tracer.inner = inner ? inner : SvCameraLibrary::vendor();
    SvCameraLibrary::setInstance(&tracer);
}
