#pragma once

#include <QString>

// The command line's log: its own message handler. Every line goes to the
// log the window writes too (appended, one write per line, so the two
// processes' lines do not mix within a line), with secrets masked
// (SvSecrets); with --verbose also to standard error, which is otherwise
// kept for the command's own output. Lines logged before the file is open
// wait for it; warnings that can reach no file go to standard error, so a
// user still hears why (an unusable data folder).
namespace CliLog {

// Before anything logs.
void install(bool verbose);
// The log file, or empty for none; false when it could not be opened.
bool openFile(const QString &path);

} // namespace CliLog
