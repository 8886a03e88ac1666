#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

class SvCameraFirmwareControllerPrivate;
class SvCameraLibrary;

// The only code that talks to the camera chip vendor's library (through
// SvCameraLibrary, by default the process-wide instance): a short,
// synchronous version read on the caller's thread, and flashing jobs that run
// on a worker thread of their own and report through stateUpdated().
class SvCameraFirmwareController : public QObject
{
    Q_OBJECT

public:
    enum State {
        StateOnProcessing = 0,
        StateCompleted = 1,
        StateFailed = 2,
    };
    Q_ENUM(State)

    explicit SvCameraFirmwareController(SvCameraLibrary *library = nullptr);
    // Waits for every running worker: a worker uses its controller until its
    // job has returned.
    ~SvCameraFirmwareController() override;

    // Opens the camera with these hexadecimal id texts; an open camera counts
    // as success without a library call.
    bool open(const QString &vid, const QString &pid);
    void close();

    // The camera's firmware version code; 0 when it cannot be read, and 0
    // without any library call while a job is inside the library (here or
    // in another program).
    int firmwareVersion(const QString &vid, const QString &pid);

    enum class VersionRead {
        Read,       // the camera answered; *code holds what it reported
        InUse,      // a job of this program holds the library
        Busy,       // another program's job holds the camera
        NotOpened,  // no camera with these ids could be opened
        Failed,     // opened, but the version could not be read
    };
    // The same read, telling why no version came.
    VersionRead readFirmwareVersion(const QString &vid, const QString &pid, int *code);

    // Begins one flashing job on a fresh worker; returns at once.
    void start(const QString &vid, const QString &pid, const QByteArray &data, qint64 size);

    // Ends a job: after success resets and closes the camera. Called with
    // false on the user interface thread to abandon a job whose camera has
    // gone; the library call in progress runs to its end all the same.
    void finish(bool succeeded);

    // True while a job's worker has not returned from the library (an
    // abandoned job included).
    bool isBusy() const { return runningJobs.load(std::memory_order_acquire) > 0; }
    // Called on the controller's thread each time the last running job has
    // returned; not a signal, so the meta-object stays as it is.
    void setIdleHandler(std::function<void()> handler) { idleHandler = std::move(handler); }

Q_SIGNALS:
    void stateUpdated(SvCameraFirmwareController::State state, int progress);

private:
    friend class SvCameraFirmwareControllerPrivate;

    SvCameraLibrary *const library;
    std::function<void()> idleHandler;

    // Written by the user interface thread and by workers.
    std::atomic_bool opened{false};
    // Worker of the latest job; not owned (every worker deletes itself).
    QPointer<SvCameraFirmwareControllerPrivate> thread;
    // Every worker not yet deleted, so the destructor can wait for them.
    QList<QPointer<SvCameraFirmwareControllerPrivate>> workers;
    // Jobs whose run() has not returned; each job's last step releases it.
    std::atomic_int runningJobs{0};
};
