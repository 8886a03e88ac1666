#include "HLog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

QMutex logMutex;
QFile *logFile = nullptr;
bool installed = false;
bool consoleOutput = true;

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

// Rotates before a write of `incoming` bytes would take the file past its half.
void rotateIfFull(qint64 incoming = 0)
{
    if (!logFile || logFile->size() + incoming <= rotateAt || logFile->size() == 0)
        return;
    const QString path = logFile->fileName();
    logFile->close();
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete logFile;
        logFile = nullptr;
    }
}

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

void HLog::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = HLog::formatLine(type, context, masked(message)).toUtf8() + '\n';
    QMutexLocker lock(&logMutex);
    if (consoleOutput) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    if (logFile) {
        QByteArray stamped = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + line;
        // One huge message must not break the cap on its own.
        if (stamped.size() > rotateAt / 4)
            stamped = stamped.left(rotateAt / 4 - 5) + " ...\n";
        rotateIfFull(stamped.size());
        logFile->write(stamped);
        logFile->flush();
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

void HLog::openLogFile(const QString &path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&logMutex);
    if (logFile && logFile->fileName() == path)
        return;
    delete logFile;
    logFile = new QFile(path);
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete logFile;
        logFile = nullptr;
        return;
    }
    rotateIfFull();
    // A copy left larger (by a build with another cap) does not fit the cap.
    QFile older(path + QStringLiteral(".1"));
    if (older.size() > rotateAt)
        older.remove();
}

void HLog::setConsoleOutput(bool enabled)
{
    QMutexLocker lock(&logMutex);
    consoleOutput = enabled;
}

void HLog::closeLogFile()
{
    QMutexLocker lock(&logMutex);
    delete logFile;
    logFile = nullptr;
}

namespace {
// Installed when the library loads, so that even the lines written before
// the platform start-up (the single-instance guard's) carry their context.
const bool installedAtLoad = (HLog::install(), true);
}
