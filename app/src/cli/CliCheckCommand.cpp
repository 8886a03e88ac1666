// vistrel-fwupdate check: the camera, the online offer and the stored file.
#include "CliCheckCommand.h"

#include "CliOutput.h"
#include "CliSupport.h"
#include "SvCameraFirmwareOTAUpdate.h"

#include <QFileInfo>

using namespace CliSupport;

CliExitCode CliCheckCommand::execute()
{
    SvCameraDevice camera;
    CliExitCode code = selectCamera(false, &camera);
    if (code != CliExitCode::Ok)
        return code;
    int cameraCode = -1;
    if (!camera.isNull()) {
        const QJsonObject described = describeCamera(camera);
        m_result.insert(QStringLiteral("camera"), described);
        const bool busy = described.value(QStringLiteral("busy")).toBool();
        cameraCode = busy ? -1 : described.value(QStringLiteral("firmwareVersionCode")).toInt();
        if (!m_options.json) {
            CliOutput::out(QStringLiteral("Camera %1: %2")
                               .arg(nodeOf(camera), busy ? QStringLiteral("busy (another program is updating it)")
                                                         : versionWords(cameraCode)));
        }
        // As the window: such a camera takes only the factory image, whatever is offered.
        if (inDownloadMode(camera))
            return fail(CliExitCode::DownloadMode, deviceAnomalyText());
    }

    code = runCheck();
    if (code != CliExitCode::Ok)
        return code;

    const QString stored = storedFilePath();
    m_result.insert(QStringLiteral("storedFile"), stored.isEmpty() ? QJsonValue() : QJsonValue(stored));
    const QString upToDate = upToDateText();
    const QString available = catalog("DeviceDetectedPage", "Updates are available.");

    // The image's own version code, when the file is here to be read.
    auto imageCode = [](const QString &path) {
        QString ignored;
        return checkedImageCode(path, &ignored);
    };
    auto compare = [&](int fileCode) {
        if (cameraCode < 0 || fileCode <= 0)
            return QJsonValue();
        return QJsonValue(SvProductRules::isNewer(fileCode, cameraCode));
    };

    if (m_ota->status() == HalvoAppUpdate::StatusNewVersionAvailable) {
        const QString version = m_ota->version();
        m_result.insert(QStringLiteral("offeredVersion"), version);
        // Only an image tells its version code; it is known once the
        // offered file has been downloaded.
        const bool isStored = !stored.isEmpty()
            && QFileInfo(stored).fileName() == SvCameraFirmwareOTAUpdate::storedFileName(version);
        const QJsonValue newer = isStored ? compare(imageCode(stored)) : QJsonValue();
        m_result.insert(QStringLiteral("newerThanCamera"), newer);
        if (!m_options.json) {
            CliOutput::out(QStringLiteral("Offered firmware: %1").arg(version));
            if (newer.isNull() && cameraCode >= 0)
                CliOutput::out(QStringLiteral("Whether it is newer than the camera's shows once it is "
                                              "downloaded (vistrel-fwupdate download)."));
            else if (!newer.isNull())
                CliOutput::out(newer.toBool() ? QStringLiteral("It is newer than the camera's firmware.")
                                              : QStringLiteral("It is not newer than the camera's firmware."));
        }
        if (newer.isBool() && !newer.toBool())
            return succeed(CliExitCode::Ok, upToDate);
        return succeed(CliExitCode::UpdateAvailable, available);
    }

    // Up to date: nothing newer than the stored file, which may still be
    // newer than the camera's firmware.
    const QJsonValue newer = stored.isEmpty() ? QJsonValue() : compare(imageCode(stored));
    m_result.insert(QStringLiteral("newerThanCamera"), newer);
    if (!m_options.json && !stored.isEmpty())
        CliOutput::out(QStringLiteral("Stored firmware: %1").arg(QFileInfo(stored).fileName()));
    if (newer.isBool() && newer.toBool())
        return succeed(CliExitCode::UpdateAvailable, available);
    return succeed(CliExitCode::Ok, upToDate);
}
