#include "HLog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(Q_OS_UNIX)
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

QMutex logMutex;
bool installed = false;
bool consoleOutput = true;
thread_local int forcedConsole = 0;

QMutex secretsMutex;
QStringList secrets;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

// Each of the two files stays below half the cap, so the pair stays below it.
constexpr qint64 rotateAt = HLog::MaxFileSize / 2;

// Straight to standard error, for the log's own troubles (the handler's
// mutex is held: no qWarning here).
void tellStandardError(const QString &text)
{
    const QByteArray line = "warning: " + text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

#if defined(Q_OS_UNIX)
struct LogFile
{
    QString path;
    QByteArray name;
    int fd = -1;
    bool writeFailed = false; // said once

    static int openAppending(const QByteArray &name)
    {
        // No blocking on a FIFO, no link followed.
        return ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Another process may have rotated the file under us: then the name
    // is a new file, and ours is the copy (or gone).
    bool isCurrent() const
    {
        struct stat mine, named;
        return ::fstat(fd, &mine) == 0 && ::stat(name.constData(), &named) == 0 && mine.st_ino == named.st_ino
            && mine.st_dev == named.st_dev;
    }

    qint64 size() const
    {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    }

    bool reopen()
    {
        const int replacement = openAppending(name);
        if (replacement < 0)
            return false;
        struct stat st;
        if (::fstat(replacement, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(replacement);
            return false;
        }
        close();
        fd = replacement;
        return true;
    }

    // Rotates under an exclusive lock on the file, so two processes never
    // both rotate the same file; a process that finds the name already
    // moved on only reopens it.
    void rotateIfFull(qint64 incoming)
    {
        if (!isCurrent())
            reopen();
        if (fd < 0 || size() == 0 || size() + incoming <= rotateAt)
            return;
        bool locked = false;
        for (int i = 0; i < 50 && !(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++i)
            ::usleep(1000);
        if (!locked)
            return; // another process is rotating; try with the next line
        if (!isCurrent()) {
            ::flock(fd, LOCK_UN);
            reopen();
            return;
        }
        if (size() + incoming > rotateAt) {
            const QByteArray older = name + ".1";
            // Replaces the older copy in one step.
            ::rename(name.constData(), older.constData());
        }
        ::flock(fd, LOCK_UN);
        reopen();
    }

    void write(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        rotateIfFull(bytes.size());
        if (fd < 0)
            return;
        // One write per line: appended whole, whatever the others do.
        ssize_t n;
        do {
            n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        } while (n < 0 && errno == EINTR);
        if (n < 0 && !writeFailed) {
            writeFailed = true;
            tellStandardError(QStringLiteral("[LOG] cannot write the log file %1: %2")
                                  .arg(path, HLog::describeError(errno)));
        } else if (n >= 0) {
            writeFailed = false;
        }
    }
};
#else
struct LogFile
{
    QString path;
    QFile file;
    void close() { file.close(); }
    void write(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        if (file.size() + bytes.size() > rotateAt && file.size() > 0) {
            file.close();
            QFile::remove(path + QStringLiteral(".1"));
            QFile::rename(path, path + QStringLiteral(".1"));
            file.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        file.write(bytes);
        file.flush();
    }
};
#endif

LogFile *logFile = nullptr;

// Lines logged before the first log file is opened (the single-instance
// guard's, an unusable data folder's), written into it when it opens.
QByteArray earlyLines;
bool collectingEarly = true;
constexpr qsizetype maxEarlyLines = 64 * 1024;

} // namespace

void HLog::addSecret(const QString &secret)
{
    if (secret.isEmpty())
        return;
    QMutexLocker lock(&secretsMutex);
    if (!secrets.contains(secret, Qt::CaseInsensitive))
        secrets.append(secret);
}

QString HLog::masked(const QString &text)
{
    QString result = text;
    {
        QMutexLocker lock(&secretsMutex);
        for (const QString &secret : qAsConst(secrets))
            result.replace(secret, QStringLiteral("***"), Qt::CaseInsensitive);
    }
    // "scheme://user:password@" and its percent-encoded form: whatever
    // stands between the "//" and the first "@" before the path.
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*(?::|%3A)(?://|%2F%2F))([^/?#@\\s\"]*?)(@|%40)"),
        QRegularExpression::CaseInsensitiveOption);
    if (result.contains(QLatin1Char('@')) || result.contains(QLatin1String("%40"), Qt::CaseInsensitive))
        result.replace(userInfo, QStringLiteral("\\1***\\3"));
    return result;
}

HLog::StandardErrorScope::StandardErrorScope()
{
    ++forcedConsole;
}

HLog::StandardErrorScope::~StandardErrorScope()
{
    --forcedConsole;
}

QString HLog::describeError(int error)
{
    if (error == ENOSPC)
        return QStringLiteral("the disk is full");
#if defined(EDQUOT)
    if (error == EDQUOT)
        return QStringLiteral("the disk quota is used up");
#endif
    return QString::fromLocal8Bit(std::strerror(error));
}

void HLog::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = HLog::formatLine(type, context, masked(message)).toUtf8() + '\n';
    QMutexLocker lock(&logMutex);
    if (consoleOutput || forcedConsole > 0) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    if (logFile || collectingEarly) {
        QByteArray stamped = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + line;
        // One huge message must not break the cap on its own.
        if (stamped.size() > rotateAt / 4)
            stamped = stamped.left(rotateAt / 4 - 5) + " ...\n";
        if (logFile)
            logFile->write(stamped);
        else if (earlyLines.size() + stamped.size() <= maxEarlyLines)
            earlyLines += stamped;
    }
    if (type == QtFatalMsg)
        std::abort();
}

QString HLog::baseName(const char *file)
{
    if (!file)
        return {};
    const char *base = file;
    for (const char *p = file; *p; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return QString::fromUtf8(base);
}

QString HLog::formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString where;
    if (context.file) {
        where = QStringLiteral("%1:%2").arg(baseName(context.file)).arg(context.line);
        if (context.function)
            where += QLatin1Char(' ') + QString::fromUtf8(context.function);
        where += QStringLiteral(": ");
    }
    return QStringLiteral("%1: %2%3").arg(QLatin1String(levelName(type)), where, message);
}

void HLog::install()
{
    QMutexLocker lock(&logMutex);
    if (installed)
        return;
    installed = true;
    qInstallMessageHandler(HLog::handleMessage);
}

namespace {

// Opens the log at `path`, or says in `problem` why it cannot be one.
LogFile *openLog(const QString &path, QString *problem)
{
#if defined(Q_OS_UNIX)
    auto *file = new LogFile;
    file->path = path;
    file->name = QFile::encodeName(path);
    file->fd = LogFile::openAppending(file->name);
    struct stat st;
    if (file->fd < 0) {
        const int error = errno;
        struct stat named;
        const bool exists = ::lstat(file->name.constData(), &named) == 0;
        *problem = exists && S_ISLNK(named.st_mode)    ? QStringLiteral("is a symbolic link")
                   : exists && S_ISDIR(named.st_mode)  ? QStringLiteral("is a folder")
                   : exists && S_ISFIFO(named.st_mode) ? QStringLiteral("is a FIFO")
                                                       : QStringLiteral("cannot be opened: %1").arg(HLog::describeError(error));
    } else if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = S_ISFIFO(st.st_mode) ? QStringLiteral("is a FIFO") : QStringLiteral("is not a regular file");
    }
    if (!problem->isEmpty()) {
        file->close();
        delete file;
        return nullptr;
    }
    file->rotateIfFull(0);
    // A copy left much larger (by a build with another cap) does not fit
    // the cap. Processes writing at once may each add a line past the half
    // before one of them rotates: that much is ours.
    struct stat older;
    const QByteArray olderName = file->name + ".1";
    if (::lstat(olderName.constData(), &older) == 0 && S_ISREG(older.st_mode) && older.st_size > rotateAt + rotateAt / 2)
        ::unlink(olderName.constData());
    return file;
#else
    auto *file = new LogFile;
    file->path = path;
    file->file.setFileName(path);
    if (!file->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *problem = QStringLiteral("cannot be opened: %1").arg(file->file.errorString());
        delete file;
        return nullptr;
    }
    return file;
#endif
}

} // namespace

bool HLog::openLogFile(const QString &path, const QString &fallback)
{
    if (path.isEmpty() && fallback.isEmpty()) {
        QMutexLocker lock(&logMutex);
        earlyLines.clear();
        collectingEarly = false;
        return false;
    }
    QString problem;
    QString used;
    {
        QMutexLocker lock(&logMutex);
        if (logFile && (logFile->path == path || (path.isEmpty() && logFile->path == fallback)))
            return true;
        if (logFile)
            logFile->close();
        delete logFile;
        logFile = path.isEmpty() ? nullptr : openLog(path, &problem);
        if (!logFile && !fallback.isEmpty()) {
            QString ignored;
            logFile = openLog(fallback, &ignored);
        }
        if (logFile) {
            used = logFile->path;
            // What was said before there was a file to say it in.
            logFile->write(earlyLines);
        }
        earlyLines.clear();
        collectingEarly = false;
    }
    if (!problem.isEmpty()) {
        StandardErrorScope always;
        if (!used.isEmpty())
            qWarning("[LOG] the log file %s %s; the log is in %s instead", qPrintable(path), qPrintable(problem),
                     qPrintable(used));
        else
            qWarning("[LOG] the log file %s %s; nothing is logged to a file", qPrintable(path), qPrintable(problem));
    } else if (path.isEmpty() && !used.isEmpty()) {
        StandardErrorScope always;
        qWarning("[LOG] no log in the data folder; the log is in %s instead", qPrintable(used));
    }
    return logFile != nullptr;
}

void HLog::setConsoleOutput(bool enabled)
{
    QMutexLocker lock(&logMutex);
    consoleOutput = enabled;
}

void HLog::closeLogFile()
{
    QMutexLocker lock(&logMutex);
    if (logFile)
        logFile->close();
    delete logFile;
    logFile = nullptr;
}

namespace {
// Installed when the library loads, so that even the lines written before
// the platform start-up (the single-instance guard's) carry their context.
const bool installedAtLoad = (HLog::install(), true);
}
