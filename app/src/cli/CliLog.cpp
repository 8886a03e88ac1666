/*
 * Formats Qt's messages into masked lines and sends them to a file, to standard error or to a
 * waiting list. install() sets the handler and openFile() later settles where lines go, writing
 * out what has waited. Until then lines are held in memory; afterwards they go to the file, or,
 * without one, warnings alone go to standard error. Both paths share the state below under one
 * mutex.
 */
#include "CliLog.h"

#include "SvPosixIo.h"
#include "SvSecrets.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>

#include <cstdio>
#include <iterator>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

// Guards the variables below and is held during the writes too, so lines from different threads do
// not mix. It is not recursive: code that holds it must not log through Qt.
QMutex mutex;
bool toStandardError = false;
// Tells "not opened yet" from "no file to be had", which a descriptor of -1 alone cannot.
bool fileDecided = false;
int fileDescriptor = -1;
// Lines before the file is open: at most this many are kept.
constexpr int maxWaitingLines = 200;
struct WaitingLine
{
    QtMsgType type;
    QByteArray text;
};
QList<WaitingLine> waiting;
#if !defined(Q_OS_UNIX)
// Where there is no descriptor to write to without Qt.
QFile *logFile = nullptr;
#endif

// The level words of the window's log, by QtMsgType's values.
const char *levelName(QtMsgType type)
{
    static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
    const int index = int(type);
    return index >= 0 && index < int(std::size(names)) ? names[index] : "?";
}

// QtInfoMsg comes after the warnings in the enumeration.
bool isWarning(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

QByteArray baseName(const char *file)
{
    QByteArray name(file);
    // The later separator of either kind wins: "src/a\b.cpp" is cut at index 5 and gives "b.cpp".
    // With neither, both searches give -1 and the name stays whole.
    const qsizetype cut = qMax(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    return cut >= 0 ? name.mid(cut + 1) : name;
}

// "<level>: <file>:<line> <function>: <message>", as the window's lines.
QByteArray formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line = levelName(type);
    line += ": ";
    // Qt leaves the file null when a build records no message context; the line is then just the
    // level and the text.
    if (context.file) {
        line += baseName(context.file) + ':' + QByteArray::number(context.line);
        if (context.function)
            line += ' ' + QByteArray(context.function);
        line += ": ";
    }
    return line + SvSecrets::masked(message).toUtf8();
}

void writeAll(int fd, const QByteArray &bytes)
{
#if defined(Q_OS_UNIX)
    SvPosixIo::writeAll(fd, bytes);
#else
    Q_UNUSED(fd);
    if (logFile) {
        logFile->write(bytes);
        logFile->flush();
    }
#endif
}

void toFile(const QByteArray &line)
{
    // One write for the whole line: O_APPEND puts it after any other
    // process's line.
    writeAll(fileDescriptor, QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + line + '\n');
}

void toError(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatted before the lock is taken, so other threads do not wait for the masking.
    const QByteArray line = formatLine(type, context, message);
    {
        QMutexLocker lock(&mutex);
        if (toStandardError)
            toError(line);
        if (fileDescriptor >= 0)
            toFile(line);
        else if (!fileDecided && waiting.size() < maxWaitingLines)
            waiting.append({type, line});
        else if (fileDecided && !toStandardError && isWarning(type))
            toError(line);
    }
    // Comes after the inner block, so the fatal line has been handled and the lock released before
    // the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void CliLog::install(bool verbose)
{
    QMutexLocker lock(&mutex);
    toStandardError = verbose;
    qInstallMessageHandler(handleMessage);
}

bool CliLog::openFile(const QString &path)
{
    int fd = -1;
#if defined(Q_OS_UNIX)
    if (!path.isEmpty()) {
        // Not through a link, and without blocking on a FIFO; only a regular
        // file is a log.
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        // fstat asks about the open descriptor, not the path, so the file tested is the one that
        // will be written.
        struct stat status = {};
        if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
#else
    auto *file = new QFile(path);
    if (!path.isEmpty() && !QFileInfo(path).isSymLink() && file->open(QIODevice::WriteOnly | QIODevice::Append)
        && QFileInfo(path).isFile()) {
        logFile = file;
        // Only marks the log as open; writeAll() ignores the number here and uses logFile.
        fd = 0;
    } else {
        delete file;
    }
#endif
    QList<WaitingLine> lines;
    {
        // Held until the waiting lines are out, so a new line from another thread cannot get in
        // ahead of older ones.
        QMutexLocker lock(&mutex);
        fileDecided = true;
        fileDescriptor = fd;
        lines.swap(waiting);
        for (const WaitingLine &line : std::as_const(lines)) {
            if (fd >= 0)
                toFile(line.text);
            else if (!toStandardError && isWarning(line.type))
                toError(line.text);
        }
    }
    // Must stay outside the locked block: the handler takes the same mutex and would deadlock. An
    // empty path gives false without this warning.
    if (fd < 0 && !path.isEmpty())
        qWarning("[CLI] the log %s cannot be written; nothing is logged", qPrintable(path));
    return fd >= 0;
}
