#pragma once

#include <QJsonObject>
#include <QString>

// Where the command line writes: results on standard output, progress and
// errors on standard error. Libraries that print to standard output (the
// multimedia backend announces its codecs there) must not spoil a result
// that a script parses, so standard output is kept aside for our own
// lines and the process's file descriptor 1 goes to /dev/null.
namespace CliOutput {

void reserveStandardOutput();
// Flushes the results; false when they could not all be written (a closed
// pipe, a full disk), which the caller must not report as success.
bool finishResults();
// Silences Progress (--quiet).
void setQuiet(bool quiet);

void out(const QString &text);   // one line on standard output
void err(const QString &text);   // one line on standard error
void json(const QJsonObject &object);

bool stderrIsTerminal();

// Progress of one step on standard error: a bar with the percentage on a
// terminal, otherwise one line per 10 %.
class Progress
{
public:
    explicit Progress(const QString &label);
    ~Progress();
    void set(int percent);
    // Ends the bar's line; further set() calls are ignored.
    void done();
    // Ends the bar's line so a message can stand on its own; the bar goes
    // on below it with the next report.
    void breakLine();

private:
    QString m_label;
    bool m_terminal;
    bool m_done = false;
    int m_percent = -1;
    int m_tenths = 0;
};

} // namespace CliOutput
