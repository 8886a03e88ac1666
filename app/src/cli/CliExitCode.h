#pragma once

#include <QString>

// The command line's exit codes, defined here once; --help and --json take
// their names and meanings from the table in CliExitCode.cpp.
enum class CliExitCode : int {
    Ok = 0,
    Error = 1,
    Usage = 2,
    UpdateAvailable = 3,
    NoCamera = 4,
    MultipleCameras = 5,
    NetworkError = 6,
    ServiceError = 7,
    RefusedFile = 8,
    FlashFailed = 9,
    CameraGone = 10,
    DownloadMode = 11,
    Busy = 12,
    NotProven = 13,
    VendorLibraryMissing = 14,
    // Stopped by a signal before a flash: 128 + the signal's number.
    HangUp = 129,    // SIGHUP
    Cancelled = 130, // SIGINT (Ctrl+C)
    Terminated = 143, // SIGTERM
};

struct CliExitCodeInfo
{
    CliExitCode code;
    const char *name;        // the "result" of --json
    const char *description; // for --help
};

// Every code, in order.
const CliExitCodeInfo *cliExitCodes(int *count);

QString cliExitCodeName(CliExitCode code);

// The code for a stop by this signal (SIGINT, SIGTERM or SIGHUP).
CliExitCode cliExitCodeForSignal(int signalNumber);

// The table as --help prints it.
QString cliExitCodeHelp();
