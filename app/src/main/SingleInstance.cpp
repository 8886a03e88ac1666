#include "SingleInstance.h"

#include <HalvoContext.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace {

const QByteArray activationMessage("Show");
constexpr int lockWaitMs = 100;
constexpr int connectWaitMs = 30000;
constexpr int writeWaitMs = 30000;
// A second start writes four bytes and disconnects at once: a handful of
// connections at a time and a short life each are plenty.
constexpr int maxConnections = 8;
constexpr int connectionLifetimeMs = 2000;

#if defined(Q_OS_UNIX)
bool isPrivateDirectory(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes (or takes back) a folder of our own: a real directory, ours, 0700.
bool makePrivateDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).path());
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return false;
    return isPrivateDirectory(path);
}

// The socket's path must fit a local socket address.
bool fitsSocketAddress(const QString &path)
{
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// The peer's credentials as the kernel recorded them at connect time.
bool peerIsOurUser(QLocalSocket *socket)
{
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return false;
#  if defined(Q_OS_LINUX)
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && credentials.uid == ::geteuid();
#  else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::geteuid();
#  endif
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
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QStringList candidates{
        cache.isEmpty() ? QString() : QDir(cache).absoluteFilePath(applicationName + QStringLiteral("-instance")),
        QDir::temp().absoluteFilePath(QStringLiteral("%1-%2").arg(applicationName).arg(::geteuid()))};
    for (const QString &folder : candidates) {
        const QString server = QDir(folder).absoluteFilePath(applicationName);
        if (folder.isEmpty() || !fitsSocketAddress(server) || !makePrivateDirectory(folder))
            continue;
        location.lockFilePath = QDir(folder).absoluteFilePath(lockName);
        location.serverName = server;
        location.activationAllowed = true;
        return location;
    }
    qWarning("[UI] no private runtime folder and none could be made; a second start will not show this window");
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
    const QFileInfo info(m_location.lockFilePath);
    QString problem;
    if (info.isSymLink())
        problem = QStringLiteral("is a symbolic link");
    else if (info.isDir())
        problem = QStringLiteral("is a folder");
    if (problem.isEmpty()) {
        if (m_lock.tryLock(lockWaitMs))
            return true;
        if (m_lock.error() == QLockFile::LockFailedError)
            return false; // another instance holds it
        problem = m_lock.error() == QLockFile::PermissionError ? QStringLiteral("cannot be created or written")
                                                               : QStringLiteral("cannot be used");
    }
    m_unusableLock = true;
    qWarning("[UI] cannot start: the single-instance lock file %s %s; remove it or fix its folder",
             qPrintable(m_location.lockFilePath), qPrintable(problem));
    return false;
}

void SingleInstanceGuard::requestActivation()
{
    if (m_unusableLock)
        return;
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

    // Held as a QWindow (an upcast): the command line links this file
    // without Qt Quick, and a sanitizer build checks every downcast against
    // the type's information (see app/CMakeLists.txt).
    QPointer<QWindow> windowRef(window);
    auto live = std::make_shared<int>(0);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, application, window, windowRef, context, live]() {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
#if defined(Q_OS_UNIX)
            const bool heard = peerIsOurUser(socket);
#else
            const bool heard = true;
#endif
            if (!heard || *live >= maxConnections) {
                if (!heard)
                    qWarning("[UI] activation request from another user ignored");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++*live;
            QObject::connect(socket, &QObject::destroyed, server, [live]() { --*live; });
            // A socket goes when its peer does, or after a short life.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(connectionLifetimeMs, socket, [socket]() {
                socket->abort();
                socket->deleteLater();
            });
            QObject::connect(socket, &QLocalSocket::readyRead, application, [socket, window, windowRef, context]() {
                const QByteArray bytes = socket->readAll();
                if (bytes != activationMessage || !windowRef)
                    return;
                QWindow *platformWindow = windowRef.data();
                const QWindow::Visibility visibility = platformWindow->visibility();
                if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
                    platformWindow->show();
                else if (context)
                    context->requestActivate(window); // alive: windowRef says so
            });
        }
    });
}
