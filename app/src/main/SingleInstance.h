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
// activations; both go into the per-user runtime folder instead, which must
// be a real directory owned by us with mode 0700. When there is none, the
// lock still guards against a second instance, but no activation is offered.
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

    // Takes the lock, waiting at most 100 ms.
    bool tryLock();

    // Asks the running instance to show its window (when its lock says it
    // is this program); sends "Show" once and disconnects.
    void requestActivation();

    const InstanceLocation &location() const { return m_location; }

private:
    QString m_applicationName;
    InstanceLocation m_location;
    QLockFile m_lock;
};

// Listens for activation requests of later starts; the server is a child of
// the application object. Shows a hidden or minimised window, otherwise
// raises and focuses it.
void startActivationServer(QApplication *application, QQuickWindow *window, HalvoContext *context,
                           const InstanceLocation &location);
