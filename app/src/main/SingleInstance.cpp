#include "SingleInstance.h"

#include <HalvoContext.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QQuickWindow>
#include <QStandardPaths>

#if defined(Q_OS_UNIX)
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

const QByteArray activationMessage("Show");
constexpr int lockWaitMs = 100;
constexpr int connectWaitMs = 30000;
constexpr int writeWaitMs = 30000;

#if defined(Q_OS_UNIX)
bool isPrivateDirectory(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
#endif

} // namespace

InstanceLocation instanceLocation(const QString &applicationName)
{
    InstanceLocation location;
    const QString lockName = QStringLiteral("%1.lock").arg(applicationName);
#if defined(Q_OS_UNIX)
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateDirectory(runtime)) {
        location.lockFilePath = QDir(runtime).absoluteFilePath(lockName);
        location.serverName = QDir(runtime).absoluteFilePath(applicationName);
        location.activationAllowed = true;
        return location;
    }
    qWarning("[UI] no private runtime folder; a second start will not show this window");
    location.lockFilePath = QDir::temp().absoluteFilePath(lockName);
    location.serverName = applicationName;
    location.activationAllowed = false;
#else
    location.lockFilePath = QDir::temp().absoluteFilePath(lockName);
    location.serverName = applicationName;
    location.activationAllowed = true;
#endif
    return location;
}

SingleInstanceGuard::SingleInstanceGuard(const QString &applicationName)
    : m_applicationName(applicationName)
    , m_location(instanceLocation(applicationName))
    , m_lock(m_location.lockFilePath)
{
}

bool SingleInstanceGuard::tryLock()
{
    return m_lock.tryLock(lockWaitMs);
}

void SingleInstanceGuard::requestActivation()
{
    qWarning("[UI] prevent multiple application instances");

    qint64 pid = 0;
    QString hostName;
    QString ownerName;
    if (!m_lock.getLockInfo(&pid, &hostName, &ownerName) || ownerName != m_applicationName)
        return;
    if (!m_location.activationAllowed)
        return;

    QLocalSocket socket;
    socket.connectToServer(m_location.serverName, QIODevice::WriteOnly);
    if (socket.waitForConnected(connectWaitMs)) {
        socket.write(activationMessage);
        socket.waitForBytesWritten(writeWaitMs);
    }
    socket.disconnectFromServer();
}

void startActivationServer(QApplication *application, QQuickWindow *window, HalvoContext *context,
                           const InstanceLocation &location)
{
    if (!location.activationAllowed)
        return;

    auto *server = new QLocalServer(application);
#if defined(Q_OS_UNIX)
    // We hold the lock, so a socket file left in our private folder is a
    // crashed instance's and may go.
    QLocalServer::removeServer(location.serverName);
#endif
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->listen(location.serverName);

    QPointer<QQuickWindow> windowRef(window);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, application, windowRef, context]() {
        QLocalSocket *socket = server->nextPendingConnection();
        if (!socket)
            return;
        QObject::connect(socket, &QLocalSocket::readyRead, application, [socket, windowRef, context]() {
            const QByteArray bytes = socket->readAll();
            if (bytes != activationMessage || !windowRef)
                return;
            const QWindow::Visibility visibility = windowRef->visibility();
            if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
                windowRef->show();
            else if (context)
                context->requestActivate(windowRef);
        });
    });
}
