// vistrel-fwupdate list: the attached cameras of the product.
#include "CliListCommand.h"

#include "CliOutput.h"
#include "CliSupport.h"
#include "SvMediaDevices.h"

#include <QJsonArray>

using namespace CliSupport;

// Describes each attached camera as a JSON object and uses that same object for both kinds of
// output, so the text line and the JSON result agree. A named device first narrows the list to one
// camera. The array is left in m_result, and text lines are printed along the way unless JSON was
// asked for.
CliExitCode CliListCommand::execute()
{
    QList<SvCameraDevice> cameras = SvMediaDevices::instance()->filteredVideoInputs();
    if (!m_options.device.isEmpty()) {
        SvCameraDevice camera;
        const CliExitCode code = selectCamera(true, &camera);
        // A failed selection returns here, before m_result gets a "cameras" entry.
        if (code != CliExitCode::Ok)
            return code;
        cameras = {camera};
    }
    QJsonArray described;
    for (const SvCameraDevice &camera : cameras) {
        const QJsonObject object = describeCamera(camera);
        described.append(object);
        if (!m_options.json) {
            // The order of the tests matters: busy comes before the code, and a null code is
            // caught before toInt(), which would turn it into 0 and show it as a version.
            const QJsonValue code = object.value(QStringLiteral("firmwareVersionCode"));
            const QString version = object.value(QStringLiteral("busy")).toBool()
                ? QStringLiteral("busy (another program is updating this camera)")
                : code.isNull() ? (vendorLibraryAvailable()
                                       ? QStringLiteral("version unknown (same USB ids as another camera)")
                                       : QStringLiteral("version unknown"))
                                : versionWords(code.toInt());
            CliOutput::out(QStringLiteral("%1  %2:%3  %4  %5  %6")
                               .arg(object.value(QStringLiteral("node")).toString(),
                                    object.value(QStringLiteral("vid")).toString(),
                                    object.value(QStringLiteral("pid")).toString(),
                                    object.value(QStringLiteral("mode")).toString(),
                                    version,
                                    object.value(QStringLiteral("description")).toString()));
        }
    }
    m_result.insert(QStringLiteral("cameras"), described);
    if (!vendorLibraryAvailable()) {
        // Said once, after the cameras, whatever their number.
        m_result.insert(QStringLiteral("note"), vendorLibraryMissingText());
        if (!m_options.json)
            CliOutput::err(vendorLibraryMissingText());
    }
    // Tested last, so an empty list still has its empty "cameras" array, and the note if there is
    // one, in m_result when the command fails.
    if (cameras.isEmpty()) {
        return fail(CliExitCode::NoCamera, noCameraText());
    }
    return CliExitCode::Ok;
}
