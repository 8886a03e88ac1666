#pragma once

class QCoreApplication;

// SIGTERM, SIGINT and SIGHUP (log-out, shutdown, a terminal closing) quit the
// event loop at once, so the normal tear-down runs and the lock file goes.
// During a flashing job they wait instead: a camera cut off in the middle
// of a flash is left in download mode. The window stays with its progress,
// the job ends, its result page is shown for a moment, then the program
// quits. Each step is logged. Replaces the framework's handlers for these
// signals; call after the platform start-up, on the main thread.
void installTerminationGuard(QCoreApplication *application);

// How long the result page stays up after a job that a signal waited for.
constexpr int terminationResultShownMs = 3000;
