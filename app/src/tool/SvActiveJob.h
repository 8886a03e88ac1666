#pragma once

#include <QObject>
#include <QString>

// The one flashing job at a time for the product, across processes and
// users (the window and the command line, each user's copy and root's):
// begin() takes an exclusive advisory lock on one file in the system's
// folder for device locks and announces the job; end() releases it. While
// it is held no other process enters the camera's library: a version read
// takes the same lock shared for its few calls (LibraryUse) and skips when
// it cannot. Whatever must hold while a job runs (the sleep inhibitor, the
// rule that termination waits for the flash) follows started() and
// finished(). Main thread only.
//
// Why a file in /run/lock: the folder is world-writable and sticky, so any
// user can create the file and nobody can remove another user's. The file
// is opened without following links and without blocking, must be a regular
// file, and is created readable for everyone, since flock() needs only a
// read-only descriptor. A file that cannot be used that way (a link, a
// folder, a FIFO, one nobody may read) refuses every flash with one line.
class SvActiveJob : public QObject
{
    Q_OBJECT

public:
    enum Refusal {
        RefusedNone = 0,
        // Another job runs, here or in another process.
        RefusedBusy,
        // The lock file is missing, squatted or unusable: no job can be guarded.
        RefusedNoLock,
    };
    Q_ENUM(Refusal)

    static SvActiveJob *instance();

    // False when no job can start; nothing changes then, refusal() and
    // refusalText() say why. `what` is a short English description for the log.
    bool begin(const QString &what);
    // Ends the running job; a no-op without one.
    void end();

    bool isActive() const { return m_active; }
    // A job runs here, or another process holds the lock (probed, not taken).
    bool isRunningAnywhere() const;
    // Another process holds the lock; a job of this process does not count.
    static bool isHeldElsewhere();
    QString description() const { return m_what; }

    Refusal refusal() const { return m_refusal; }
    // One English line for the log and the command line.
    QString refusalText() const { return m_refusalText; }

    // The lock file begin() takes.
    static QString lockFilePath();
    // The folder of the lock file, /run/lock unless set (tests point it at a
    // folder of their own; an empty text returns to /run/lock).
    static void setLockFolder(const QString &folder);
    static QString lockFolder();

    // Held by a short use of the camera's library outside a job (a version
    // read): a shared lock, taken without waiting. Not usable when a job of
    // another process holds the lock or the file cannot be used; a job of
    // this process counts as usable (its own threads are kept apart by the
    // controller).
    class LibraryUse
    {
    public:
        LibraryUse();
        ~LibraryUse();
        LibraryUse(const LibraryUse &) = delete;
        LibraryUse &operator=(const LibraryUse &) = delete;
        bool ok() const { return m_ok; }
        // The camera is in use by another program's job.
        bool busy() const { return m_busy; }

    private:
        int m_fd = -1;
        bool m_ok = false;
        bool m_busy = false;
    };

Q_SIGNALS:
    void started(const QString &what);
    void finished();

private:
    explicit SvActiveJob(QObject *parent = nullptr);
    ~SvActiveJob() override;

    void refuse(Refusal refusal, const QString &text, const QString &what);

    bool m_active = false;
    QString m_what;
    int m_fd = -1;
    Refusal m_refusal = RefusedNone;
    QString m_refusalText;
};
