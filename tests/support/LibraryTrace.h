// A recording layer between the flash controller and the stand-in vendor
// library: this test program defines the library's six functions itself, logs
// each call with its arguments and result, and passes it on to the real
// stand-in (looked up with dlsym), which acts on the simulated camera. It also
// counts how many threads are inside the library at once, and can make one
// call fail without passing it on.
#pragma once

#include <QString>
#include <QStringList>

namespace LibraryTrace {

// The calls since the last clear(), oldest first, as "name args -> result";
// the download appears twice, "Download_FW_Verbose begin …" on entry and
// "Download_FW_Verbose -> result final=N" on return. note() adds a line of
// the test's own (for example a report of the controller) to the same log.
QStringList calls();
void note(const QString &line);
void clear();

// Lines of calls() that begin with `prefix`.
QStringList callsStartingWith(const QString &prefix);

// Library calls made on the thread that runs main().
int callsOnMainThread();

// The most threads that were inside the library at one time since clear().
int maxInside();

// Progress callbacks that the library made since clear().
int progressCallbacks();

// The next call of `function` returns `result` without reaching the library.
void failNext(const char *function, int result);

} // namespace LibraryTrace
