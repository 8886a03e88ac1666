#include "SvActiveJob.h"

#include "SvSessionInhibitor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>
#include <QStandardPaths>
#endif

namespace {

QString &lockFolderOverride()
{
    static QString folder;
    return folder;
}

const char *const kLockName = "vistrel-fwupdate.lock";

#ifdef Q_OS_UNIX
// The lock file, opened read-only: never through a link, never blocking on
// a FIFO, and only when it is a regular file. Created when missing (mode
// 0644 whatever the umask, so every user can open it). -1 with *why set.
int openLockFile(bool create, QString *why)
{
    const QString path = SvActiveJob::lockFilePath();
    const QByteArray name = QFile::encodeName(path);
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = -1;
    // Without O_CREAT first: in a sticky folder the kernel may refuse O_CREAT
    // on an existing file of another user even though it could be opened.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(name.constData(), flags);
        if (fd >= 0 || errno != ENOENT)
            break;
        if (!create) {
            *why = QString();
            return -1;
        }
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *why = QStringLiteral("The flashing lock %1 cannot be opened (%2); no flash is started.")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("The flashing lock %1 is not a regular file; no flash is started.").arg(path);
        return -1;
    }
    return fd;
}
#endif

} // namespace

SvActiveJob::SvActiveJob(QObject *parent)
    : QObject(parent)
{
    // A job must not be cut by sleep or shutdown. The inhibitor is a child,
    // so a program that quits during a job closes it on the way out.
    auto *inhibitor = new SvSessionInhibitor(this);
    connect(this, &SvActiveJob::started, inhibitor, [inhibitor](const QString &what) {
        inhibitor->acquire(QStringLiteral("Flashing the camera firmware (%1)").arg(what));
    });
    connect(this, &SvActiveJob::finished, inhibitor, &SvSessionInhibitor::release);
}

SvActiveJob::~SvActiveJob()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

SvActiveJob *SvActiveJob::instance()
{
    // Parented to the application object, so it goes with it; created on
    // the main thread by the first job.
    static SvActiveJob *job = nullptr;
    if (!job)
        job = new SvActiveJob(QCoreApplication::instance());
    return job;
}

void SvActiveJob::setLockFolder(const QString &folder)
{
    lockFolderOverride() = folder;
}

QString SvActiveJob::lockFolder()
{
    if (!lockFolderOverride().isEmpty())
        return lockFolderOverride();
#ifdef Q_OS_UNIX
    return QStringLiteral("/run/lock");
#else
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#endif
}

QString SvActiveJob::lockFilePath()
{
    return lockFolder() + QLatin1Char('/') + QLatin1String(kLockName);
}

void SvActiveJob::refuse(Refusal refusal, const QString &text, const QString &what)
{
    m_refusal = refusal;
    m_refusalText = text;
    qWarning().noquote() << "[FLASH] refused:" << what << "-" << text;
}

bool SvActiveJob::begin(const QString &what)
{
    if (m_active) {
        refuse(RefusedBusy, QStringLiteral("Another flash (%1) is running in this program.").arg(m_what), what);
        return false;
    }
    m_refusal = RefusedNone;
    m_refusalText.clear();
#ifdef Q_OS_UNIX
    QString why;
    const int fd = openLockFile(true, &why);
    if (fd < 0) {
        refuse(RefusedNoLock, why, what);
        return false;
    }
    // A version read of another program holds the lock shared for a few
    // library calls: give it a moment, bounded.
    bool locked = false;
    for (int attempt = 0; attempt < 20 && !locked; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        QThread::msleep(25);
    }
    if (!locked) {
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        ::close(fd);
        refuse(busy ? RefusedBusy : RefusedNoLock,
               busy ? QStringLiteral("Another program is updating the camera; try again when it has finished.")
                    : QStringLiteral("The flashing lock %1 cannot be taken (%2); no flash is started.")
                          .arg(lockFilePath(), QString::fromLocal8Bit(std::strerror(errno))),
               what);
        return false;
    }
    m_fd = fd;
#endif
    m_active = true;
    m_what = what;
    Q_EMIT started(what);
    return true;
}

bool SvActiveJob::isHeldElsewhere()
{
#ifdef Q_OS_UNIX
    SvActiveJob *job = instance();
    if (job->m_active)
        return false;
    QString why;
    const int fd = openLockFile(false, &why);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops the shared lock if it was taken
    return held;
#else
    return false;
#endif
}

bool SvActiveJob::isRunningAnywhere() const
{
    return m_active || isHeldElsewhere();
}

void SvActiveJob::end()
{
    if (!m_active)
        return;
    m_active = false;
    m_what.clear();
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd); // unlocks
    m_fd = -1;
#endif
    Q_EMIT finished();
}

SvActiveJob::LibraryUse::LibraryUse()
{
    if (instance()->isActive()) {
        m_ok = true;
        return;
    }
#ifdef Q_OS_UNIX
    QString why;
    m_fd = openLockFile(true, &why);
    if (m_fd < 0)
        return;
    if (::flock(m_fd, LOCK_SH | LOCK_NB) != 0) {
        m_busy = errno == EWOULDBLOCK;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
#endif
    m_ok = true;
}

SvActiveJob::LibraryUse::~LibraryUse()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}
