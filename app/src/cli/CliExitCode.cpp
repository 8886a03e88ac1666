/*
 * Keeps the single table that gives an exit code its --json name and its --help sentence, and
 * answers lookups from it. A command's result is turned into a name here after it has run, while
 * the help text walks the same rows, so the two cannot disagree. Signals take a separate path:
 * they are mapped to a code first, and that code is then named like the others.
 */
#include "CliExitCode.h"

#include <csignal>
#include <iterator>

namespace {

// The three signal rows share the name "cancelled", so a script that needs to know which signal it
// was must look at the number. The strings are read as Latin-1.
const CliExitCodeInfo table[] = {
    {CliExitCode::Ok, "ok", "done, or already up to date"},
    {CliExitCode::Error, "error", "another failure (for example a file, or the result, that could not be written)"},
    {CliExitCode::Usage, "usage", "wrong command line, or factory-reset without --yes"},
    {CliExitCode::UpdateAvailable, "updateAvailable", "check: an update is available"},
    {CliExitCode::NoCamera, "noCamera", "no camera (or none at --device)"},
    {CliExitCode::MultipleCameras, "multipleCameras", "more than one camera: a flash needs exactly one; list and check take --device"},
    {CliExitCode::NetworkError, "networkError", "the update service could not be reached"},
    {CliExitCode::ServiceError, "serviceError", "the update service refused the request or answered nonsense"},
    {CliExitCode::RefusedFile, "refusedFile", "firmware file refused (not a regular file, too large, no version, wrong MD5) or none stored"},
    {CliExitCode::FlashFailed, "flashFailed", "the flash failed"},
    {CliExitCode::CameraGone, "cameraGone", "the camera went away during the flash"},
    {CliExitCode::DownloadMode, "downloadMode", "the camera is in download mode: use factory-reset"},
    {CliExitCode::Busy, "busy", "the window is running, or another flash is in progress"},
    {CliExitCode::NotProven, "notProven", "the flash could not be proven: another camera of the product was attached"},
    {CliExitCode::VendorLibraryMissing, "vendorLibraryMissing", "the camera vendor's library is not installed: flashing unavailable"},
    {CliExitCode::HangUp, "cancelled", "stopped by SIGHUP (the terminal went away) before a flash began"},
    {CliExitCode::Cancelled, "cancelled", "stopped by Ctrl+C (SIGINT) before a flash began"},
    {CliExitCode::Terminated, "cancelled", "stopped by SIGTERM before a flash began"},
};

} // namespace

// Hands out the static table itself, so the caller must not free it; count is written
// unconditionally and must not be null.
const CliExitCodeInfo *cliExitCodes(int *count)
{
    *count = int(std::size(table));
    return table;
}

QString cliExitCodeName(CliExitCode code)
{
    for (const CliExitCodeInfo &info : table) {
        if (info.code == code)
            return QString::fromLatin1(info.name);
    }
    // A code without a row is named like CliExitCode::Error, so a new enumerator needs a row
    // above.
    return QStringLiteral("error");
}

CliExitCode cliExitCodeForSignal(int signalNumber)
{
#if defined(SIGHUP)
    if (signalNumber == SIGHUP)
        return CliExitCode::HangUp;
#endif
    if (signalNumber == SIGTERM)
        return CliExitCode::Terminated;
    // SIGINT lands here, and so does any signal not handled above.
    return CliExitCode::Cancelled;
}

QString cliExitCodeHelp()
{
    QString text = QStringLiteral("Exit codes:\n");
    // The width of 3 right-aligns the numbers: 0 takes two leading spaces and 130 none.
    for (const CliExitCodeInfo &info : table)
        text += QStringLiteral("  %1  %2\n").arg(int(info.code), 3).arg(QString::fromLatin1(info.description));
    return text;
}
