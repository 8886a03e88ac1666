/*
 * Writes results to one stream and messages and progress to standard error, masking the text of
 * results and messages on the way. reserveStandardOutput() moves the result stream to a private
 * copy of descriptor 1 and has to run before anything that might print there. A failed result
 * write is remembered until finishResults() reports it at the end.
 */
#include "CliOutput.h"

#include "SvSecrets.h"

#include <QJsonDocument>

#include <cstdio>

#if defined(Q_OS_UNIX)
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

FILE *resultStream = stdout;
bool resultsLost = false;
bool quietProgress = false;

void write(FILE *stream, const QByteArray &bytes)
{
    // The flush runs even after a short write, and a failure counts only on the result stream;
    // lost progress does not change the outcome.
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    if ((std::fflush(stream) != 0 || !written) && stream == resultStream)
        resultsLost = true;
}

} // namespace

namespace CliOutput {

void reserveStandardOutput()
{
#if defined(Q_OS_UNIX)
    // Text still buffered in stdout has to leave now, or it would follow descriptor 1 to
    // /dev/null.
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

bool finishResults()
{
    if (std::fflush(resultStream) != 0 || std::ferror(resultStream))
        resultsLost = true;
    return !resultsLost;
}

void setQuiet(bool quiet)
{
    quietProgress = quiet;
}

// Results and messages may quote the service (an HTTP reason phrase, a
// link): none of them shows the token or a link's user info.
void out(const QString &text)
{
    write(resultStream, SvSecrets::masked(text).toUtf8() + '\n');
}

void err(const QString &text)
{
    write(stderr, SvSecrets::masked(text).toUtf8() + '\n');
}

void json(const QJsonObject &object)
{
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    write(resultStream, SvSecrets::masked(text).toUtf8() + '\n');
}

bool stderrIsTerminal()
{
#if defined(Q_OS_UNIX)
    return ::isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

// Quiet mode is read once, here: the object starts as done, so set() and done() return at once.
// setQuiet() must therefore come before construction.
Progress::Progress(const QString &label)
    : m_label(label)
    , m_terminal(stderrIsTerminal())
    , m_done(quietProgress)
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
        // Rounds down, so 50 fills 15 cells, 99 fills 29, and only 100 fills the bar.
        const int filled = percent * width / 100;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        write(stderr, QStringLiteral("\r%1 [%2] %3%").arg(m_label, bar).arg(percent, 3).toUtf8());
        return;
    }
    // One line for every 10 % passed, also when a report jumps over several.
    while (m_tenths < percent / 10) {
        // A jump from 8 to 35 prints 10, 20 and 30. The count does not go back, so a lower
        // percentage later prints nothing.
        ++m_tenths;
        err(QStringLiteral("%1 %2%").arg(m_label).arg(m_tenths * 10));
    }
}

void Progress::breakLine()
{
    if (m_done || !m_terminal || m_percent < 0)
        return;
    write(stderr, "\n");
    // No bounded percentage equals -1, so the next report redraws the bar even at the same value,
    // and done() adds no second line end.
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
