// A recording layer in front of the camera library the flash controller
// uses (the vendor stand-in in the camera sandbox, or a scripted fake): it
// logs each call with its arguments and result, counts how many threads are
// inside at once, and can make one call fail without passing it on.
#pragma once

#include <QString>
#include <QStringList>

class SvCameraLibrary;

namespace LibraryTrace {

// Puts the recording layer in front of `inner` (by default the vendor
// library) as the process-wide camera library. Call before the first
// controller is made.
void install(SvCameraLibrary *inner = nullptr);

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
