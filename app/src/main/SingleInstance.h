#pragma once

#include <QList>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

class QApplication;
class QQuickWindow;

// Where the lock file and the activation socket live.
//
// On Windows the temporary folder is per user. On Linux /tmp is shared, so a
// second user could take the socket name first and receive (or fake) our
// activations, or hold the lock and keep everybody else out; both go into
// the per-user runtime folder instead, which must be a real directory owned
// by us with mode 0700. Without one (or when it is full, or its socket path
// too long) we make a folder of our own like it, in the user's cache folder
// (or, failing that, in the temporary folder under our user id). Only when
// neither can be had does the lock fall back to the temporary folder, and
// then no activation is offered.
struct InstanceLocation
{
    QString lockFilePath;
    QString serverName;
    bool activationAllowed = false;
};

// The places in the order they are tried; nothing is made here.
QList<InstanceLocation> instanceLocations(const QString &applicationName);

// The lock is a file locked with flock(): the kernel lets it go with its
// process, so a lock left by a crash is never mistaken for a running
// instance, and another process can learn whether it is held without
// taking it. The file records the owner as Qt's lock files do (pid,
// program name, host), and is removed when the guard goes.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString &applicationName);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // Takes the lock, waiting at most 100 ms. A lock file that cannot be a
    // lock (a symbolic link, a folder, a FIFO, no access) is reported in
    // one line; a folder that cannot hold it (full, read-only) gives way
    // to the next place.
    bool tryLock();

    // Whether an instance holds its lock in any of the places, probed for
    // a moment and never taken: a window starting meanwhile still gets it.
    static bool isRunning(const QString &applicationName);

    // Asks the running instance to show its window (when its lock says it
    // is this program); sends "Show" once and disconnects. Nothing to ask
    // when the lock failed for a reason tryLock() reported.
    void requestActivation();

    const InstanceLocation &location() const { return m_location; }

private:
    QString m_applicationName;
    InstanceLocation m_location;
#if defined(Q_OS_UNIX)
    int m_fd = -1;
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
    bool m_unusableLock = false;
};

// Listens for activation requests of later starts; the server is a child of
// the application object. Shows a hidden or minimised window, otherwise
// raises and focuses it. Only a peer of our own user is heard; a few
// connections at a time are kept, each for a short while, so a peer that
// opens many cannot use up the process's descriptors. `activate` does
// what a request asks for the window (this file is linked by the command
// line too, which has neither a window nor the context that raises one).
void startActivationServer(QApplication *application, std::function<void()> activate,
                           const InstanceLocation &location);
