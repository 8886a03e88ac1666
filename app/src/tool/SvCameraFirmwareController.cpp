#include "SvCameraFirmwareController.h"
#include "SvCameraFirmwareControllerPrivate.h"

#include "SvActiveJob.h"
#include "SvCameraLibrary.h"

#include <QMutex>
#include <QMutexLocker>

#include <functional>
#include <mutex>

namespace {

// The library's progress callback carries no user data, so progress goes
// through one process-wide handler that each job binds to its controller.
std::function<void(int)> flashProgressHandler;

void flashProgressCallback(int32_t value)
{
    if (flashProgressHandler)
        flashProgressHandler(value);
}

// The library may be entered by one thread at a time. A job holds this for
// its whole run, including the reset after its final report, so a job started
// meanwhile waits and a version read gives up instead of blocking the user
// interface. An abandoned job (camera gone, `opened` cleared) keeps it too.
QMutex libraryMutex;

} // namespace

SvCameraFirmwareController::SvCameraFirmwareController(SvCameraLibrary *library)
    : QObject(nullptr)
    , library(library ? library : SvCameraLibrary::instance())
{
    // Reports cross from the worker thread as queued calls.
    qRegisterMetaType<SvCameraFirmwareController::State>();
}

SvCameraFirmwareController::~SvCameraFirmwareController()
{
    for (const QPointer<SvCameraFirmwareControllerPrivate> &worker : std::as_const(workers)) {
        if (worker)
            worker->wait();
    }
    // Pairs with the release at the end of every job: its last writes to
    // this object happen before the object goes. (QThread::wait() returns
    // at once for a finished thread without such an ordering point.)
    const int stillRunning = runningJobs.load(std::memory_order_acquire);
    Q_ASSERT(stillRunning == 0);
    Q_UNUSED(stillRunning);
}

bool SvCameraFirmwareController::open(const QString &vid, const QString &pid)
{
    if (opened)
        return true;
    // A text that is not hexadecimal becomes 0; the library then finds no camera.
    const uint16_t vendorId = vid.toUShort(nullptr, 16);
    const uint16_t productId = pid.toUShort(nullptr, 16);
    if (library->initId(vendorId, productId) != 0)
        return false;
    opened = true;
    return true;
}

void SvCameraFirmwareController::close()
{
    if (opened) {
        library->unInit(0);
        opened = false;
    }
}

int SvCameraFirmwareController::firmwareVersion(const QString &vid, const QString &pid)
{
    int code = 0;
    return readFirmwareVersion(vid, pid, &code) == VersionRead::Read ? code : 0;
}

SvCameraFirmwareController::VersionRead SvCameraFirmwareController::readFirmwareVersion(const QString &vid,
                                                                                        const QString &pid, int *code)
{
    *code = 0;
    if (opened)
        return VersionRead::InUse;
    const std::unique_lock<QMutex> lock(libraryMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return VersionRead::InUse;
    // Another program's job: its library must be alone with the camera.
    const SvActiveJob::LibraryUse use;
    if (!use.ok())
        return use.busy() ? VersionRead::Busy : VersionRead::Failed;

    if (!open(vid, pid))
        return VersionRead::NotOpened;
    int32_t value = 0;
    const int32_t result = library->firmwareVersion(0, &value);
    close();
    if (result != 0)
        return VersionRead::Failed;
    *code = int(value);
    return VersionRead::Read;
}

void SvCameraFirmwareController::start(const QString &vid, const QString &pid, const QByteArray &data, qint64 size)
{
    auto *worker = new SvCameraFirmwareControllerPrivate;
    worker->controller = this;
    worker->data = data;
    worker->size = size;
    worker->vid = vid;
    worker->pid = pid;
    thread = worker;

    workers.removeAll(nullptr);
    workers.append(worker);

    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this] {
        if (!isBusy() && idleHandler)
            idleHandler();
    });
    runningJobs.fetch_add(1, std::memory_order_relaxed);
    worker->start(QThread::InheritPriority);
}

void SvCameraFirmwareController::finish(bool succeeded)
{
    if (succeeded) {
        library->reset();
        close();
    }
    // No job runs an event loop, so there is nothing to ask a worker to
    // quit: a download in progress runs to its end and its run() returns.
    opened = false;
}

SvCameraFirmwareControllerPrivate::~SvCameraFirmwareControllerPrivate() = default;

namespace {

// Marks the end of a job on its controller, as the job's very last step.
class JobEnd
{
public:
    explicit JobEnd(std::atomic_int &running)
        : running(running)
    {
    }
    ~JobEnd() { running.fetch_sub(1, std::memory_order_release); }
    JobEnd(const JobEnd &) = delete;
    JobEnd &operator=(const JobEnd &) = delete;

private:
    std::atomic_int &running;
};

} // namespace

void SvCameraFirmwareControllerPrivate::run()
{
    SvCameraFirmwareController *const c = controller;
    // Declared first, so it ends the job after the library lock is released.
    const JobEnd end(c->runningJobs);
    const QMutexLocker lock(&libraryMutex);

    flashProgressHandler = [c](int value) {
        Q_EMIT c->stateUpdated(SvCameraFirmwareController::StateOnProcessing, value);
    };

    const auto *image = reinterpret_cast<const uint8_t *>(data.constData());

    if (!c->open(vid, pid)) {
        Q_EMIT c->stateUpdated(SvCameraFirmwareController::StateFailed, 0);
        return;
    }

    uint8_t flashType = 0;
    c->library->flashType(&flashType);

    uint8_t status1 = 0;
    uint8_t status2 = 0;
    uint8_t status3 = 0;
    uint8_t finalProgress = 0;
    // The library takes a 32-bit length: pass the low 32 bits of the size.
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(size));
    const int32_t result = c->library->download(image, length, flashType, &status1, &status2, &status3,
                                                &finalProgress, 0, 0, flashProgressCallback, nullptr);

    Q_EMIT c->stateUpdated(result == 0 ? SvCameraFirmwareController::StateCompleted
                                       : SvCameraFirmwareController::StateFailed,
                           int(finalProgress));
    c->finish(result == 0);
}
