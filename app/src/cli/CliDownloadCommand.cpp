// vistrel-fwupdate download: the offered firmware into the store.
#include "CliDownloadCommand.h"

#include "CliOutput.h"
#include "CliSupport.h"
#include "SvCameraFirmwareOTAUpdate.h"
#include "SvMediaDevices.h"

#include <HNetworkCall.h>

using namespace CliSupport;

CliExitCode CliDownloadCommand::execute()
{
    // The camera (the one at --device, or the only one) decides as in check
    // and update: in download mode it takes only the factory image. Without
    // a camera, or among several, the download goes ahead.
    CliExitCode code = CliExitCode::Ok;
    if (!m_options.device.isEmpty() || SvMediaDevices::instance()->filteredVideoInputs().size() == 1) {
        SvCameraDevice camera;
        code = selectCamera(true, &camera);
        if (code != CliExitCode::Ok)
            return code;
        if (inDownloadMode(camera))
            return fail(CliExitCode::DownloadMode, deviceAnomalyText());
    }

    code = runCheck();
    if (code != CliExitCode::Ok)
        return code;

    if (m_ota->status() == HalvoAppUpdate::StatusUpToDate) {
        const QString stored = storedFilePath();
        m_result.insert(QStringLiteral("file"), stored.isEmpty() ? QJsonValue() : QJsonValue(stored));
        if (!m_options.json && !stored.isEmpty())
            CliOutput::out(QStringLiteral("Stored firmware: %1").arg(stored));
        return succeed(CliExitCode::Ok, upToDateText());
    }

    const QString version = m_ota->version();
    m_result.insert(QStringLiteral("offeredVersion"), version);
    int failure = SvCameraFirmwareOTAUpdate::DownloadErrorOK;
    QString reason;
    m_progress = std::make_unique<CliOutput::Progress>(QStringLiteral("Downloading %1").arg(version));
    const QMetaObject::Connection progress = connect(m_ota, &SvCameraFirmwareOTAUpdate::progressChanged, this, [this] {
        const float fraction = m_ota->progress();
        if (m_progress && fraction == fraction) // not NaN
            m_progress->set(int(fraction * 100.0f));
    });
    const QMetaObject::Connection failed =
        connect(m_ota, &HalvoAppUpdate::downloadFailed, this, [&](int errorCode, const QString &text) {
            failure = errorCode;
            reason = text;
        });
    const QMetaObject::Connection state = connect(m_ota, &HalvoAppUpdate::stateChanged, this, [this] {
        if (m_ota->status() != HalvoAppUpdate::StatusDownloading)
            finishWith(CliExitCode::Ok);
    });
    // A stop ends the download with the object that runs it: its end
    // closes the transfer and takes the unfinished file with it, so nothing
    // partial is left behind. The result is decided by then (stop()).
    m_onStop = [this] {
        delete m_ota;
        m_ota = nullptr;
    };
    m_ota->startDownload();
    code = wait();
    m_onStop = nullptr;
    disconnect(progress);
    disconnect(failed);
    disconnect(state);
    if (code != CliExitCode::Ok)
        return code;
    if (m_progress)
        m_progress->done();
    m_progress.reset();

    if (m_ota->status() == HalvoAppUpdate::StatusNewVersionDownloaded) {
        // The file this download stored, by its path; the stored file
        // itself when the framework offered that one instead.
        QString stored = m_ota->adoptedFilePath();
        if (stored.isEmpty())
            stored = storedFilePath();
        QString ignored;
        const int fileCode = stored.isEmpty() ? 0 : checkedImageCode(stored, &ignored);
        m_result.insert(QStringLiteral("file"), stored);
        m_result.insert(QStringLiteral("firmwareVersionCode"), fileCode);
        m_result.insert(QStringLiteral("firmwareVersion"), versionText(fileCode));
        return succeed(CliExitCode::Ok, QStringLiteral("Stored firmware %1: %2").arg(version, stored));
    }
    m_result.insert(QStringLiteral("reason"), reason);
    if (HNetworkCall::toNetworkError(failure) != 0) {
        return fail(CliExitCode::NetworkError,
                    networkText()
                        + QStringLiteral(" (%1)").arg(reason));
    }
    // A file that came whole and was refused for its content (its MD5), or
    // one larger than a download may be, is the file's fault; any other
    // refusal, as for the query, is the service's answer.
    if (m_ota->refusedWholeFile() || failure == SvCameraFirmwareOTAUpdate::DownloadErrorDownloadLimit)
        return fail(CliExitCode::RefusedFile, QStringLiteral("The offered file was refused: %1").arg(reason));
    if (failure == SvCameraFirmwareOTAUpdate::DownloadErrorInvalid)
        return fail(CliExitCode::ServiceError, QStringLiteral("The update service refused the download: %1").arg(reason));
    return fail(CliExitCode::Error, QStringLiteral("The download failed: %1").arg(reason));
}
