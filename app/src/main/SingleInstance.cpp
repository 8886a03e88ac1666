/*
 * Keeps a lock that marks the running instance and lets a later start ask that instance to show
 * its window. instanceLocations() ranks the candidate folders, and tryLock() walks them until one
 * gives an answer, leaving that place in m_location. If another process holds the lock,
 * requestActivation() reads the owner from the lock file there and writes "Show" to the socket
 * beside it; the holder's startActivationServer() receives this and calls `activate`. tryLock()
 * must therefore come before either, and the server may start only after it returned true, because
 * it deletes a leftover socket file on the strength of the lock. Unix uses flock() directly, other
 * platforms QLockFile.
 */
#include "SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace {

// Sender and receiver share this constant, and the receiver compares for equality, so both sides
// change together.
const QByteArray activationMessage("Show");
// Long enough to outlast the short shared lock that lockIsHeld() takes, which would otherwise make
// a starting instance look like a second one.
constexpr int lockWaitMs = 100;
// Both waits block the caller, so an instance that does not answer can hold up a second start for
// up to a minute in total.
constexpr int connectWaitMs = 30000;
constexpr int writeWaitMs = 30000;
// A second start writes four bytes and disconnects at once: a handful of
// connections at a time and a short life each are plenty.
constexpr int maxConnections = 8;
constexpr int connectionLifetimeMs = 2000;

#if defined(Q_OS_UNIX)
// lstat() examines the name itself, so a symbolic link is refused even if it points to a private
// folder. The mask 077 covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is
// 050 and fails.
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
    // Only the parents are made here; the last component is left to mkdir() so that it gets mode
    // 0700 from the start. A failure needs no check, since mkdir() then fails too.
    QDir().mkpath(QFileInfo(path).path());
    // An existing entry is accepted for now, whatever it is; the lstat() below decides whether it
    // is a folder of ours.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mode is tightened only after type and owner have been confirmed, and the closing check
    // reads the folder afresh instead of relying on chmod()'s result.
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return false;
    return isPrivateDirectory(path);
}

// The socket's path must fit a local socket address.
bool fitsSocketAddress(const QString &path)
{
    // Strictly less, because the terminating zero needs a byte too: with a 108-byte sun_path, 107
    // bytes fit and 108 do not. The length is counted in encoded bytes, not in QString characters.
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

QList<InstanceLocation> instanceLocations(const QString &applicationName)
{
    QList<InstanceLocation> locations;
    const QString lockName = QStringLiteral("%1.lock").arg(applicationName);
#if defined(Q_OS_UNIX)
    auto add = [&](const QString &folder, bool activation) {
        if (!folder.isEmpty())
            locations << InstanceLocation{QDir(folder).absoluteFilePath(lockName),
                                          activation ? QDir(folder).absoluteFilePath(applicationName) : applicationName,
                                          activation};
    };
    add(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), true);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        add(QDir(cache).absoluteFilePath(applicationName + QStringLiteral("-instance")), true);
    add(QDir::temp().absoluteFilePath(QStringLiteral("%1-%2").arg(applicationName).arg(::geteuid())), true);
    // The shared temporary folder comes last and without activation; its server name stays a bare
    // name that is not used.
    add(QDir::tempPath(), false);
#else
    locations << InstanceLocation{QDir::temp().absoluteFilePath(lockName), applicationName, true};
#endif
    return locations;
}

#if defined(Q_OS_UNIX)
namespace {

// Taken and Held end tryLock()'s search with an answer. FileUnusable ends it with an error about
// that one file, while FolderUnusable sends it on to the next place.
enum class LockOutcome { Taken, Held, FileUnusable, FolderUnusable };

// The owner as Qt's lock files record it: pid, program name, host.
QByteArray ownerRecord()
{
    // readlink() adds no terminating zero, so the length comes from its result. Where the link
    // cannot be read the program name stays empty, and requestActivation() then finds no match and
    // sends nothing.
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    QString program = n > 0 ? QFileInfo(QFile::decodeName(QByteArray(exe, int(n)))).completeBaseName()
                            : QString();
    return QByteArray::number(qint64(::getpid())) + '\n' + program.toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
}

// flock() locks the opened file, not its name. If the holder unlinked the file while we waited,
// our lock is on a nameless file and another start can lock a new one under the same name;
// comparing inode and device reveals that. A name that is gone also gives false.
bool sameFile(int fd, const QByteArray &name)
{
    struct stat mine, named;
    return ::fstat(fd, &mine) == 0 && ::lstat(name.constData(), &named) == 0 && mine.st_ino == named.st_ino
        && mine.st_dev == named.st_dev;
}

QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("is a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("is a FIFO");
    return QStringLiteral("is not a regular file");
}

// Errors that speak against the place and not against the file: takeLock() turns them into
// FolderUnusable, so the next folder gets its chance.
bool isFolderError(int error)
{
    return error == ENOSPC || error == EROFS || error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG
#  if defined(EDQUOT)
        || error == EDQUOT
#  endif
        ;
}

// Why a file cannot be used, from its errno, in the words the log uses.
QString describe(int error)
{
    struct Plain
    {
        int error;
        const char *text;
    };
    static constexpr Plain plainWords[] = {
        {ENOSPC, "the disk is full"},
#  if defined(EDQUOT)
        {EDQUOT, "the disk quota is used up"},
#  endif
    };
    for (const Plain &entry : plainWords) {
        if (entry.error == error)
            return QString::fromLatin1(entry.text);
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

// The lock record: at most `maxSize` bytes of a regular file, opened without
// blocking (a FIFO put in its place must not hold up a start) and examined
// through its descriptor.
bool readLockRecord(const QString &path, qint64 maxSize, QByteArray *data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    QFile file;
    // From a successful open() on, the QFile owns the descriptor and closes it; on the failing
    // paths it is closed by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    *data = file.read(maxSize + 1);
    // One byte more than allowed was asked for, so a file that grew after fstat() is noticed: with
    // a limit of 4096, a read of 4097 bytes is refused.
    return data->size() <= maxSize;
}

// Takes the lock file at `name`, waiting up to `waitMs` for a holder.
LockOutcome takeLock(const QByteArray &name, int waitMs, int *lockFd, QString *problem)
{
    // Each `continue` below means the name was removed or replaced, and the next round opens or
    // creates it anew. The limit keeps processes that replace each other's files from looping for
    // ever.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool readOnly = false;
        // Never blocks (a FIFO), never follows a link.
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        // flock() needs no write access, so a read-only descriptor is enough to learn whether
        // somebody holds the file.
        if (fd < 0 && errno == EACCES) {
            readOnly = true;
            fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) {
            // Saved at once, because the lstat() below may overwrite errno.
            const int error = errno;
            struct stat st;
            const bool exists = ::lstat(name.constData(), &st) == 0;
            if (exists && !S_ISREG(st.st_mode)) {
                *problem = kindOf(st.st_mode);
                return LockOutcome::FileUnusable;
            }
            if (exists && error == EACCES && st.st_uid != ::geteuid()) {
                // Another user's file we cannot even open, in a folder of
                // ours: nothing of ours holds it, and it may go.
                if (::unlink(name.constData()) == 0)
                    continue;
                *problem = QStringLiteral("belongs to user %1 and cannot be replaced (%2)")
                               .arg(st.st_uid).arg(describe(errno));
                return LockOutcome::FileUnusable;
            }
            *problem = isFolderError(error) ? describe(error) : QStringLiteral("cannot be opened (%1)").arg(describe(error));
            // EACCES with no file reachable under the name means the folder refused to create it,
            // so the blame goes to the folder and the search continues. If the file is there, the
            // file itself is at fault.
            return isFolderError(error) || (error == EACCES && ::access(name.constData(), F_OK) != 0)
                ? LockOutcome::FolderUnusable
                : LockOutcome::FileUnusable;
        }
        struct stat st;
        // Checked again on the descriptor: a link or a folder already fails to open above, but a
        // FIFO can open.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *problem = kindOf(st.st_mode);
            ::close(fd);
            return LockOutcome::FileUnusable;
        }
        QElapsedTimer waited;
        waited.start();
        // Polled every 5 ms instead of blocking in flock(), which has no time limit of its own.
        // With waitMs at 100 that makes about 20 tries before the answer is Held.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *problem = QStringLiteral("cannot be locked (%1)").arg(describe(errno));
                ::close(fd);
                return LockOutcome::FileUnusable;
            }
            if (waited.elapsed() >= waitMs) {
                ::close(fd);
                return LockOutcome::Held;
            }
            ::usleep(5000);
        }
        // Its holder may have removed it on the way out meanwhile.
        if (!sameFile(fd, name)) {
            ::close(fd);
            continue;
        }
        if (readOnly || st.st_uid != ::geteuid()) {
            // Nobody holds it and it is not a file we can keep (read-only,
            // another user's): a leftover, and the folder is ours.
            if (::unlink(name.constData()) != 0) {
                *problem = QStringLiteral("belongs to user %1 and cannot be replaced (%2)")
                               .arg(st.st_uid).arg(describe(errno));
                ::close(fd);
                return LockOutcome::FileUnusable;
            }
            ::close(fd);
            continue;
        }
        // Written only once the lock is ours and the name still leads to this file, so a running
        // owner's record is not overwritten.
        const QByteArray record = ownerRecord();
        // Truncating first keeps the tail of a longer old record from surviving. A full disk may
        // show only here, since creating an empty file can still succeed; the file is then removed
        // and the next place is tried.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.constData(), size_t(record.size()), 0) != record.size()) {
            const int error = errno;
            ::unlink(name.constData());
            ::close(fd);
            *problem = describe(error);
            return LockOutcome::FolderUnusable;
        }
        *lockFd = fd;
        return LockOutcome::Taken;
    }
    *problem = QStringLiteral("keeps being replaced");
    return LockOutcome::FileUnusable;
}

// Opens without O_CREAT, so probing leaves no file behind, and a missing file counts as not held.
// A shared lock collides with the owner's exclusive one but not with other probes running at the
// same moment.
bool lockIsHeld(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go of the moment's shared lock
    return held;
}

// What keeps a place from holding the lock before it is tried, or "".
QString unusablePlace(const InstanceLocation &location, bool isRuntime)
{
    const QString folder = QFileInfo(location.lockFilePath).path();
    if (location.activationAllowed && !fitsSocketAddress(location.serverName))
        return QStringLiteral("its socket path %1 is longer than %2 bytes")
            .arg(location.serverName)
            .arg(sizeof(sockaddr_un::sun_path) - 1);
    // The fallback in the shared temporary folder has no ownership or mode to meet, as no socket
    // is placed there.
    if (!location.activationAllowed)
        return {};
    // The runtime folder belongs to the system and is only examined, whereas our own folders are
    // created or tightened as a side effect of this check.
    if (isRuntime)
        return isPrivateDirectory(folder) ? QString() : QStringLiteral("it is not a folder of ours with mode 0700");
    return makePrivateDirectory(folder) ? QString() : QStringLiteral("it cannot be made a folder of ours with mode 0700");
}

} // namespace
#endif

SingleInstanceGuard::SingleInstanceGuard(const QString &applicationName)
    : m_applicationName(applicationName)
{
}

// m_fd is set only when takeLock() succeeded, so a guard that found the lock held does not delete
// the running instance's file.
SingleInstanceGuard::~SingleInstanceGuard()
{
#if defined(Q_OS_UNIX)
    if (m_fd >= 0) {
        // Removed while still held, so no one takes a file that is going.
        ::unlink(QFile::encodeName(m_location.lockFilePath).constData());
        ::close(m_fd);
    }
#endif
}

// All places are probed, not just the first, because the running instance may have had to move on
// to a later one.
bool SingleInstanceGuard::isRunning(const QString &applicationName)
{
#if defined(Q_OS_UNIX)
    for (const InstanceLocation &location : instanceLocations(applicationName)) {
        if (lockIsHeld(location.lockFilePath))
            return true;
    }
    return false;
#else
    // If the probe does get the lock, its destructor releases it on return.
    QLockFile probe(instanceLocations(applicationName).constFirst().lockFilePath);
    return !probe.tryLock(0);
#endif
}

bool SingleInstanceGuard::tryLock()
{
#if defined(Q_OS_UNIX)
    const QList<InstanceLocation> locations = instanceLocations(m_applicationName);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QStringList passed;
    for (int i = 0; i < locations.size(); ++i) {
        const InstanceLocation &location = locations.at(i);
        const QString folder = QFileInfo(location.lockFilePath).path();
        // Recognised by path, since the runtime entry may be missing from the list.
        const bool isRuntime = !runtime.isEmpty() && folder == QDir(runtime).absolutePath();
        QString problem = unusablePlace(location, isRuntime);
        if (problem.isEmpty()) {
            // An instance that got an earlier place still counts.
            for (int j = 0; j < i; ++j) {
                if (lockIsHeld(locations.at(j).lockFilePath)) {
                    // Points to the holder's place, not the one being tried, so that
                    // requestActivation() reads the right record and connects to the right socket.
                    m_location = locations.at(j);
                    return false;
                }
            }
            const QByteArray name = QFile::encodeName(location.lockFilePath);
            switch (takeLock(name, lockWaitMs, &m_fd, &problem)) {
            case LockOutcome::Taken:
                m_location = location;
                if (!passed.isEmpty()) {
                    qWarning("[UI] the single-instance lock is in %s: %s", qPrintable(folder),
                             qPrintable(passed.join(QStringLiteral("; "))));
                }
                if (!location.activationAllowed)
                    qWarning("[UI] no private runtime folder and none could be made; a second start will not show "
                             "this window");
                return true;
            // m_unusableLock stays false here, which is what lets requestActivation() go ahead.
            case LockOutcome::Held:
                m_location = location;
                return false;
            case LockOutcome::FileUnusable:
                m_location = location;
                m_unusableLock = true;
                qWarning("[UI] cannot start: the single-instance lock file %s %s; remove it or fix its folder",
                         qPrintable(location.lockFilePath), qPrintable(problem));
                return false;
            // The break leaves only the switch: the reason is added to `passed` below and the loop
            // moves on to the next place.
            case LockOutcome::FolderUnusable:
                problem = QStringLiteral("the lock file cannot be made there (%1)").arg(problem);
                break;
            }
        }
        passed << QStringLiteral("%1 cannot be used: %2").arg(folder, problem);
    }
    m_unusableLock = true;
    qWarning("[UI] cannot start: no folder can hold the single-instance lock: %s",
             qPrintable(passed.join(QStringLiteral("; "))));
    return false;
#else
    m_location = instanceLocations(m_applicationName).constFirst();
    m_lock = std::make_unique<QLockFile>(m_location.lockFilePath);
    if (m_lock->tryLock(lockWaitMs))
        return true;
    // LockFailedError means another process has the lock, an ordinary second start. Other errors
    // concern the file itself and are reported.
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    m_unusableLock = true;
    qWarning("[UI] cannot start: the single-instance lock file %s cannot be used; remove it or fix its folder",
             qPrintable(m_location.lockFilePath));
    return false;
#endif
}

void SingleInstanceGuard::requestActivation()
{
    if (m_unusableLock)
        return;
    qWarning("[UI] prevent multiple application instances");

    QString ownerName;
#if defined(Q_OS_UNIX)
    QByteArray record;
    if (!readLockRecord(m_location.lockFilePath, 4096, &record))
        return;
    // The record is pid, program name and host, one per line: "4242\napp\nhost\n" yields "app". A
    // record without a second line yields an empty name.
    ownerName = QString::fromUtf8(record.split('\n').value(1));
#else
    qint64 pid = 0;
    QString hostName;
    if (!m_lock->getLockInfo(&pid, &hostName, &ownerName))
        return;
#endif
    // Activation works only if the executable's base name equals the application name given to the
    // guard, because the record holds the former.
    if (ownerName != m_applicationName || !m_location.activationAllowed)
        return;

    QLocalSocket socket;
    socket.connectToServer(m_location.serverName, QIODevice::WriteOnly);
    if (socket.waitForConnected(connectWaitMs)) {
        socket.write(activationMessage);
        socket.waitForBytesWritten(writeWaitMs);
    }
    socket.disconnectFromServer();
}

void startActivationServer(QApplication *application, std::function<void()> activate,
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
    // Has to be set before listen(), which applies it when it creates the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->listen(location.serverName);

    // Shared among the lambdas, which outlive this function. It counts accepted connections that
    // have not been destroyed yet.
    auto live = std::make_shared<int>(0);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, application, activate, live]() {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // returns null.
        while (QLocalSocket *socket = server->nextPendingConnection()) {
#if defined(Q_OS_UNIX)
            const bool heard = peerIsOurUser(socket);
#else
            const bool heard = true;
#endif
            // A refused socket is dropped before it is counted and before the decrement is
            // connected, so `live` stays balanced.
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
            // The socket is the timer's context: if it is destroyed earlier, the callback does not
            // run.
            QTimer::singleShot(connectionLifetimeMs, socket, [socket]() {
                socket->abort();
                socket->deleteLater();
            });
            QObject::connect(socket, &QLocalSocket::readyRead, application, [socket, activate]() {
                const QByteArray bytes = socket->readAll();
                // The bytes of one read must be exactly "Show"; other input is discarded, and the
                // connection ends with its peer or the timer.
                if (bytes == activationMessage && activate)
                    activate();
            });
        }
    });
}
