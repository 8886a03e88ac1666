// vistrel-fwupdate update and reset: one flash of the camera.
#include "CliFlashCommand.h"

#include "CliOutput.h"
#include "CliSupport.h"
#include "SvActiveJob.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvFirmwareImage.h"
#include "SvProductRules.h"
#include "TerminationSignals.h"

#include <QFileInfo>

using namespace CliSupport;

// Goes from refusals that touch nothing to the one step that cannot be taken back: consent, vendor
// library, camera, image, the probe for other jobs, a pending stop, then the flash. Each refusal
// returns before startUpdateWith(), which leaves "flashed" false in the result. The tool reports
// its outcome through updateFinished; the handler stores it in locals and ends wait(), and the
// switch at the end turns it into an exit code.
CliExitCode CliFlashCommand::execute()
{
    const bool factoryReset = m_factoryReset;
    // Set to true once the tool has taken the job.
    m_result.insert(QStringLiteral("flashed"), false);
    if (factoryReset && !m_options.yes) {
        return fail(CliExitCode::Usage,
                    catalog("ForceUpdatePage", "Reset factory settings will permanently erase all your personal "
                                               "settings. Are you sure you want to reset?")
                        + QStringLiteral(" Run again with --yes to reset."));
    }
    if (!vendorLibraryAvailable())
        return fail(CliExitCode::VendorLibraryMissing, vendorLibraryMissingText());
    SvCameraDevice camera;
    CliExitCode code = selectCamera(true, &camera);
    if (code != CliExitCode::Ok)
        return code;
    // The tool must know the camera first: its download mode and firmware version are asked of it
    // below.
    m_tool->setCameraDevice(camera);
    const QJsonObject described = describeCamera(camera);
    m_result.insert(QStringLiteral("camera"), described);
    // A second camera normally gets this far only with --device, since selectCamera() otherwise
    // stops at more than one. It compares the USB ids as they are now, and a camera in download
    // mode may differ from its twin until the flash is over.
    if (m_tool->isInDownloadMode() && hasNormalModeCamera()) {
        // The flash ends with the camera back in normal mode, where the
        // library (which opens by USB ids) could no longer tell it from the
        // other one: neither the result check nor a later run would know
        // which camera answers.
        return fail(CliExitCode::MultipleCameras,
                    QStringLiteral("%1 (After the flash this camera comes back with the same USB ids as "
                                   "another plugged-in camera, and the two could not be told apart: unplug "
                                   "the other one first.)")
                        .arg(severalCamerasText()));
    }

    SvFirmwareImage image;
    if (!factoryReset) {
        if (m_tool->isInDownloadMode())
            return fail(CliExitCode::DownloadMode, deviceAnomalyText());
        QString path = m_options.file;
        QString shownAs;
        if (path.isEmpty()) {
            path = storedFilePath();
            if (path.isEmpty()) {
                return fail(CliExitCode::RefusedFile, QStringLiteral("No firmware is stored; run "
                                                                     "\"vistrel-fwupdate download\" or give --file."));
            }
        } else {
            // Two names for one file: shownAs is the absolute path for messages and the result,
            // path is what gets opened. For a stored file shownAs stays empty and path serves as
            // both.
            shownAs = QFileInfo(m_options.file).absoluteFilePath();
            path = localFilePath(m_options.file, m_options.fileBytes);
            if (path.isEmpty())
                return fail(CliExitCode::RefusedFile, QStringLiteral("%1 is not a regular file.").arg(shownAs));
        }
        m_result.insert(QStringLiteral("file"), shownAs.isEmpty() ? path : shownAs);
        code = loadImageFile(path, &image, shownAs);
        if (code != CliExitCode::Ok)
            return code;
        const int imageCode = image.versionCode();
        m_result.insert(QStringLiteral("imageVersionCode"), imageCode);
        m_result.insert(QStringLiteral("imageVersion"), versionText(imageCode));
        // The window's rule for its Update button: only a newer image.
        if (!SvProductRules::isNewer(imageCode, m_tool->deviceFirmwareVersion())) {
            // Ends with exit code 0 although nothing was written; "flashed" is still false, which
            // tells a script this apart from a real update.
            return succeed(CliExitCode::Ok,
                           QStringLiteral("%1 Not flashed: the camera already has %2; the firmware file holds %3.")
                               .arg(upToDateText(), versionWords(m_tool->deviceFirmwareVersion()),
                                    versionWords(imageCode)));
        }
    } else {
        // A reset skips both the download mode refusal and the version comparison, so the factory
        // image can go onto a camera that holds newer firmware.
        m_tool->setResetFirmwareFile(SvProductRules::factoryImageUrl());
        image = SvFirmwareImage::load(SvProductRules::factoryImageUrl());
    }

    // This only probes and reserves nothing, so another job can still start before
    // startUpdateWith(); that case is sorted out after the switch.
    code = refuseIfBusy();
    if (code != CliExitCode::Ok)
        return code;
    // A stop asked for before this point cancels; from here on the flash runs to its end.
    if (TerminationSignals::anyReceived()) {
        CliOutput::err(QStringLiteral("Cancelled."));
        // The first signal received decides the code: SIGTERM followed by SIGINT gives 143, not
        // 130.
        return cliExitCodeForSignal(TerminationSignals::firstReceived());
    }

    // -1 stands for no report yet, which is how the handler below recognises the first one.
    int errorCode = -1;
    QString message;
    // Connected before the start because the tool may report from inside startUpdateWith(). The
    // handler writes to locals by reference, so it must be disconnected before this method
    // returns.
    const QMetaObject::Connection finished = connect(
        m_tool, &SvCameraFirmwareUpdateTool::updateFinished, this, [&](int error, const QString &text) {
            // The first report decides; a late one of an abandoned job adds nothing.
            if (errorCode >= 0)
                return;
            errorCode = error;
            message = text;
            // Ok only ends the wait; the outcome is in errorCode.
            finishWith(CliExitCode::Ok);
        });
    const QMetaObject::Connection progress =
        connect(m_tool, &SvCameraFirmwareUpdateTool::progressChanged, this, [this] {
            if (m_progress)
                m_progress->set(m_tool->progress());
        });

    if (!m_options.json && !m_options.quiet) {
        CliOutput::err(factoryReset
                           ? catalog("UpdatePage", "Please wait for a few minutes while the device is being reset. "
                                                   "Kindly avoid unplugging it to prevent any potential damage.")
                           : catalog("UpdatePage", "The device is updating now. Please do not uplug the device in "
                                                   "case of any potential damage."));
    }
    m_progress = std::make_unique<CliOutput::Progress>(
        factoryReset ? catalog("UpdatePage", "Resetting...") : catalog("UpdatePage", "Updating..."));
    // Set before the start, so that a stop() from here on gives its notice and returns without
    // deciding a result or cancelling.
    m_flashing = true;
    m_tool->startUpdateWith(factoryReset ? SvCameraFirmwareUpdateTool::TypeReset : SvCameraFirmwareUpdateTool::TypeUpdate,
                            image);
    // Must be read before wait(), which clears m_finished. If the tool reports during the call
    // above, this is true, "flashed" stays false and wait() returns without entering the loop. If
    // it has taken the job, this is false and wait() blocks until updateFinished.
    const bool refusedAtStart = m_finished;
    m_result.insert(QStringLiteral("flashed"), !refusedAtStart);
    // The returned code carries nothing: the handler passes Ok, and stop() decides no result while
    // m_flashing is set.
    wait();
    m_flashing = false;
    disconnect(finished);
    disconnect(progress);
    if (m_progress)
        m_progress->done();
    m_progress.reset();

    // Kept under its own key because succeed() and fail() write "message", often with a different
    // text.
    m_result.insert(QStringLiteral("toolMessage"), message);
    switch (errorCode) {
    case SvCameraFirmwareUpdateTool::ErrorNone:
        // succeed() prints only the closing sentence, so the tool's own words go out separately;
        // with --json they are in "toolMessage".
        if (!m_options.json)
            CliOutput::out(message);
        return succeed(CliExitCode::Ok,
                       factoryReset ? catalog("UpdateSuccessPage", "Good news, your camera is on the initial version.")
                                    : catalog("UpdateSuccessPage", "Good news, your camera is on the lastest version."));
    case SvCameraFirmwareUpdateTool::ErrorDeviceNotFound:
        return fail(CliExitCode::NoCamera, message);
    case SvCameraFirmwareUpdateTool::ErrorDevieseMissing:
        return fail(CliExitCode::CameraGone,
                    message + QStringLiteral(": ") + deviceProblemText());
    case SvCameraFirmwareUpdateTool::ErrorNotProven:
        return fail(CliExitCode::NotProven, message + QStringLiteral(": ") + notProvenText());
    // The tool's message is left out of this text and remains in "toolMessage".
    case SvCameraFirmwareUpdateTool::ErrorMultipleDevices:
        return fail(CliExitCode::MultipleCameras, severalCamerasText());
    case SvCameraFirmwareUpdateTool::ErrorDeviceBusy: {
        // The job object may have no reason to give; the general text then stands in, so the user
        // does not get an empty line.
        const QString why = SvActiveJob::instance()->refusalText();
        return fail(CliExitCode::Busy, why.isEmpty() ? QString::fromLatin1(anotherFlash) : why);
    }
    default:
        break;
    }
    // Comes before the lock check: a refused image would otherwise be reported as Busy whenever
    // another job happened to be running.
    if (refusedAtStart && m_tool->lastRunRefusedImage())
        return fail(CliExitCode::RefusedFile, message);
    // Refused before any library call because another job took the lock
    // after the check above.
    if (refusedAtStart && SvActiveJob::instance()->isRunningAnywhere())
        return fail(CliExitCode::Busy, QString::fromLatin1(anotherFlash));
    // Takes whatever is left, including tool errors without a case above, whether they came at the
    // start or during the flash.
    return fail(CliExitCode::FlashFailed,
                message + QStringLiteral(": ") + deviceProblemText());
}
