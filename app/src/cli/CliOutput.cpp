#include "CliOutput.h"

#include <QJsonDocument>

#include <cstdio>

#if defined(Q_OS_UNIX)
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

FILE *resultStream = stdout;

void write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

namespace CliOutput {

void reserveStandardOutput()
{
#if defined(Q_OS_UNIX)
    std::fflush(stdout);
    const int kept = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept < 0 || null < 0) {
        if (kept >= 0)
            ::close(kept);
        if (null >= 0)
            ::close(null);
        return; // results and library chatter share standard output then
    }
    ::fcntl(kept, F_SETFD, FD_CLOEXEC);
    FILE *stream = ::fdopen(kept, "w");
    if (!stream) {
        ::close(kept);
        ::close(null);
        return;
    }
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    resultStream = stream;
#endif
}

void out(const QString &text)
{
    write(resultStream, text.toUtf8() + '\n');
}

void err(const QString &text)
{
    write(stderr, text.toUtf8() + '\n');
}

void json(const QJsonObject &object)
{
    write(resultStream, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

bool stderrIsTerminal()
{
#if defined(Q_OS_UNIX)
    return ::isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

Progress::Progress(const QString &label)
    : m_label(label)
    , m_terminal(stderrIsTerminal())
{
}

Progress::~Progress()
{
    done();
}

void Progress::set(int percent)
{
    if (m_done)
        return;
    percent = qBound(0, percent, 100);
    if (percent == m_percent)
        return;
    m_percent = percent;
    if (m_terminal) {
        constexpr int width = 30;
        const int filled = percent * width / 100;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        write(stderr, QStringLiteral("\r%1 [%2] %3%").arg(m_label, bar).arg(percent, 3).toUtf8());
        return;
    }
    // One line for every 10 % passed, also when a report jumps over several.
    while (m_tenths < percent / 10) {
        ++m_tenths;
        err(QStringLiteral("%1 %2%").arg(m_label).arg(m_tenths * 10));
    }
}

void Progress::breakLine()
{
    if (m_done || !m_terminal || m_percent < 0)
        return;
    write(stderr, "\n");
    m_percent = -1;
}

void Progress::done()
{
    if (m_done)
        return;
    m_done = true;
    if (m_terminal && m_percent >= 0)
        write(stderr, "\n");
}

} // namespace CliOutput
