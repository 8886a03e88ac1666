#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

class QApplication;
class QQuickWindow;
class HalvoContext;

// Where the lock file and the activation socket live.
//
// On Windows the temporary folder is per user. On Linux /tmp is shared, so a
// second user could take the socket name first and receive (or fake) our
// activations, or hold the lock and keep everybody else out; both go into
// the per-user runtime folder instead, which must be a real directory owned
// by us with mode 0700. Without one we make a folder of our own like it, in
// the user's cache folder (or, failing that, in the temporary folder under
// our user id). Only when neither can be had does the lock fall back to the
// temporary folder, and then no activation is offered.
struct InstanceLocation
{
    QString lockFilePath;
    QString serverName;
    bool activationAllowed = false;
};

InstanceLocation instanceLocation(const QString &applicationName);

class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString &applicationName);

    // Takes the lock, waiting at most 100 ms. A lock file that cannot be a
    // lock (a symbolic link, a folder, no access) is reported in one line.
    bool tryLock();

    // Asks the running instance to show its window (when its lock says it
    // is this program); sends "Show" once and disconnects. Nothing to ask
    // when the lock failed for a reason tryLock() reported.
    void requestActivation();

    const InstanceLocation &location() const { return m_location; }

private:
    QString m_applicationName;
    InstanceLocation m_location;
    QLockFile m_lock;
    bool m_unusableLock = false;
};

// Listens for activation requests of later starts; the server is a child of
// the application object. Shows a hidden or minimised window, otherwise
// raises and focuses it. Only a peer of our own user is heard; a few
// connections at a time are kept, each for a short while, so a peer that
// opens many cannot use up the process's descriptors.
void startActivationServer(QApplication *application, QQuickWindow *window, HalvoContext *context,
                           const InstanceLocation &location);
