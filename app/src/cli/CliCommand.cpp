#include "CliCommand.h"

#include "CliCheckCommand.h"
#include "CliDownloadCommand.h"
#include "CliFlashCommand.h"
#include "CliListCommand.h"
#include "CliOutput.h"
#include "CliSupport.h"
#include "TerminationSignals.h"

#include "SingleInstance.h"
#include "SvActiveJob.h"
#include "SvCameraFirmwareOTAUpdate.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvFirmwareImage.h"
#include "SvFirmwareStore.h"
#include "SvMediaDevices.h"

#include <HNetworkCall.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

using namespace CliSupport;

CliCommand::CliCommand(const CliOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    // Recorded at construction so the JSON object names the command whatever way the run ends.
    m_result.insert(QStringLiteral("command"), options.command);
}

std::unique_ptr<CliCommand> CliCommand::create(const CliOptions &options)
{
    if (options.command == QLatin1String("list"))
        return std::make_unique<CliListCommand>(options);
    if (options.command == QLatin1String("check"))
        return std::make_unique<CliCheckCommand>(options);
    if (options.command == QLatin1String("download"))
        return std::make_unique<CliDownloadCommand>(options);
    if (options.command == QLatin1String("update"))
        return std::make_unique<CliFlashCommand>(options, false);
    if (options.command == QLatin1String("factory-reset"))
        return std::make_unique<CliFlashCommand>(options, true);
    return nullptr;
}

CliCommand::~CliCommand()
{
    // The progress display goes first, since deleting the tool may block for a while. Both
    // pointers below are still null if run() was never called, and deleting null does nothing.
    m_progress.reset();
    // The tool's destruction waits for a job still inside the vendor library.
    delete m_tool;
    delete m_ota;
}

CliExitCode CliCommand::run()
{
    // The system's own device list, not Qt's multimedia backend: a script
    // tool starts in a few milliseconds and loads no codec library.
    SvMediaDevices::instance()->useSystemDeviceList(followsCameraChanges());
    // As the window's tool document does: the list holds our cameras only.
    SvMediaDevices::instance()->setFilterProductName(SvProductRules::productName());
    m_tool = new SvCameraFirmwareUpdateTool;
    m_ota = new SvCameraFirmwareOTAUpdate;

    const CliExitCode code = execute();
    m_progress.reset();

    m_result.insert(QStringLiteral("exitCode"), int(code));
    m_result.insert(QStringLiteral("result"), cliExitCodeName(code));
    if (m_options.json)
        CliOutput::json(m_result);
    return code;
}

void CliCommand::stop(int signalNumber)
{
    if (m_flashing) {
        if (!m_stopNoticeGiven) {
            m_stopNoticeGiven = true;
            // The bar goes on below the notice: a flash that went quiet
            // would look hung.
            if (m_progress)
                m_progress->breakLine();
            CliOutput::err(QStringLiteral("A flash is in progress and must not be interrupted; "
                                          "it will finish first."));
        }
        return;
    }
    // Finished first: whatever the stop makes the running step report
    // (an aborted download fails) does not decide the result.
    finishWith(cliExitCodeForSignal(signalNumber));
    if (m_onStop)
        m_onStop();
    m_progress.reset();
    CliOutput::err(QStringLiteral("Cancelled."));
}

// --- waiting ---------------------------------------------------------------

CliExitCode CliCommand::wait()
{
    // A result may already have come synchronously from the call that
    // started the step.
    if (!m_finished)
        m_loop.exec();
    // Cleared for the next step, since one command may wait more than once. A leftover true would
    // make the next wait() return at once with the old code.
    m_finished = false;
    return m_code;
}

// The first caller wins until wait() clears the flag. A download that is stopped and then reports
// its own end therefore still counts as Cancelled.
void CliCommand::finishWith(CliExitCode code)
{
    if (m_finished)
        return;
    m_finished = true;
    m_code = code;
    // Has no effect when the loop is not running yet; m_finished is what tells wait() not to start
    // it in that case.
    m_loop.exit();
}

// Returns its own argument so callers can write "return fail(...)". In JSON mode the text goes
// only into the result object, which run() prints at the end.
CliExitCode CliCommand::fail(CliExitCode code, const QString &message)
{
    m_result.insert(QStringLiteral("message"), message);
    if (!m_options.json)
        CliOutput::err(message);
    return code;
}

// Takes a code because a good outcome is not always Ok: check() passes UpdateAvailable through
// here. A later message replaces an earlier one in the JSON object.
CliExitCode CliCommand::succeed(CliExitCode code, const QString &message)
{
    m_result.insert(QStringLiteral("message"), message);
    if (!m_options.json)
        CliOutput::out(message);
    return code;
}

// --- cameras ---------------------------------------------------------------

QJsonObject CliCommand::describeCamera(const SvCameraDevice &camera)
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString id = SvMediaDevices::deviceIdString(camera);
    const QString vid = devices->vid(id);
    const QString pid = devices->pid(id);
    QJsonObject object;
    object.insert(QStringLiteral("node"), nodeOf(camera));
    object.insert(QStringLiteral("description"), camera.description());
    object.insert(QStringLiteral("vid"), vid);
    object.insert(QStringLiteral("pid"), pid);
    object.insert(QStringLiteral("mode"), devices->isDownloadMode(vid, pid) ? QStringLiteral("download")
                                                                           : QStringLiteral("normal"));
    if (!vendorLibraryAvailable() || sharesUsbIds(camera)) {
        // Without the vendor library nothing reads the version; with a twin
        // attached the library would answer for whichever of them it opens.
        object.insert(QStringLiteral("firmwareVersionCode"), QJsonValue());
        object.insert(QStringLiteral("firmwareVersion"), QJsonValue());
        return object;
    }
    const QMap<QString, QVariant> info = m_tool->deviceInfo(camera);
    if (info.value(QStringLiteral("busy")).toBool()) {
        // Another program is flashing it: its library is not entered.
        object.insert(QStringLiteral("busy"), true);
        object.insert(QStringLiteral("firmwareVersionCode"), QJsonValue());
        object.insert(QStringLiteral("firmwareVersion"), QJsonValue());
        return object;
    }
    const int code = info.value(QStringLiteral("deviceFirmwareVersion")).toInt();
    object.insert(QStringLiteral("firmwareVersionCode"), code);
    object.insert(QStringLiteral("firmwareVersion"), versionText(code));
    return object;
}

bool CliCommand::sharesUsbIds(const SvCameraDevice &camera) const
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString id = SvMediaDevices::deviceIdString(camera);
    const QString vid = devices->vid(id);
    const QString pid = devices->pid(id);
    for (const SvCameraDevice &other : devices->filteredVideoInputs()) {
        const QString otherId = SvMediaDevices::deviceIdString(other);
        if (!(other == camera) && devices->vid(otherId) == vid && devices->pid(otherId) == pid)
            return true;
    }
    return false;
}

bool CliCommand::hasNormalModeCamera() const
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    for (const SvCameraDevice &other : devices->filteredVideoInputs()) {
        const QString otherId = SvMediaDevices::deviceIdString(other);
        if (!devices->isDownloadMode(devices->vid(otherId), devices->pid(otherId)))
            return true;
    }
    return false;
}

CliExitCode CliCommand::selectCamera(bool required, SvCameraDevice *camera)
{
    const QList<SvCameraDevice> cameras = SvMediaDevices::instance()->filteredVideoInputs();
    const QString notFound = noCameraText();
    if (!m_options.device.isEmpty()) {
        const QString wanted = resolvedDevicePath(m_options.device);
        for (const SvCameraDevice &candidate : cameras) {
            const QString node = nodeOf(candidate);
            if (node != wanted && QFileInfo(node).canonicalFilePath() != wanted)
                continue;
            // The vendor library opens a camera by its USB ids alone: beside
            // a twin it might read or flash the other one.
            if (sharesUsbIds(candidate)) {
                return fail(CliExitCode::MultipleCameras,
                            QStringLiteral("%1 (Another camera with the same USB ids is plugged in, and the "
                                           "camera's library cannot tell the two apart: unplug it first.)")
                                .arg(severalCamerasText()));
            }
            *camera = candidate;
            return CliExitCode::Ok;
        }
        const QString named = wanted == m_options.device
            ? m_options.device
            : QStringLiteral("%1 (%2)").arg(m_options.device, wanted);
        return fail(CliExitCode::NoCamera,
                    QStringLiteral("%1 (%2 is not a camera of the product.)").arg(notFound, named));
    }
    if (cameras.size() > 1) {
        QStringList nodes;
        for (const SvCameraDevice &candidate : cameras)
            nodes.append(nodeOf(candidate));
        QJsonArray list;
        for (const QString &node : nodes)
            list.append(node);
        m_result.insert(QStringLiteral("cameras"), list);
        // --device picks a camera to look at; a flash needs the only one.
        const bool flashing = m_options.command == QLatin1String("update")
            || m_options.command == QLatin1String("factory-reset");
        if (flashing) {
            return fail(CliExitCode::MultipleCameras,
                        QStringLiteral("%1 (A flash needs exactly one camera of the product attached: %2.)")
                            .arg(severalCamerasText(), nodes.join(QStringLiteral(", "))));
        }
        return fail(CliExitCode::MultipleCameras,
                    QStringLiteral("%1 (Or pick one with --device: %2.)")
                        .arg(severalCamerasText(), nodes.join(QStringLiteral(", "))));
    }
    if (cameras.isEmpty())
        return required ? fail(CliExitCode::NoCamera, notFound) : CliExitCode::Ok;
    *camera = cameras.constFirst();
    return CliExitCode::Ok;
}

// --- the online check and the download -------------------------------------

QString CliCommand::storedFilePath()
{
    m_ota->checkDownloadfile();
    if (m_ota->downloadFile().isEmpty())
        return {};
    return QDir(m_ota->downloadFolder().toLocalFile()).filePath(m_ota->downloadFile());
}

CliExitCode CliCommand::runCheck()
{
    // The stored file's version goes with the query, as in the window.
    m_ota->checkDownloadfile();
    QMetaObject::Connection connection =
        connect(m_ota, &HalvoAppUpdate::stateChanged, this, [this] {
            if (m_ota->state() != HalvoAppUpdate::StateChecking)
                finishWith(CliExitCode::Ok);
        });
    m_onStop = nullptr;
    m_ota->checkUpdate();
    const CliExitCode code = wait();
    disconnect(connection);
    if (code != CliExitCode::Ok)
        return code;

    switch (m_ota->status()) {
    case HalvoAppUpdate::StatusNewVersionAvailable:
        // Not reachable, the update object offers the stored file instead:
        // the check itself failed.
        return m_ota->offersStoredFileOnly() ? fail(CliExitCode::NetworkError, networkText()) : CliExitCode::Ok;
    case HalvoAppUpdate::StatusUpToDate:
        return CliExitCode::Ok;
    case HalvoAppUpdate::StatusNetworkError:
        return fail(CliExitCode::NetworkError, networkText());
    default:
        return fail(CliExitCode::ServiceError,
                    QStringLiteral("The update service refused the query or gave no usable answer."));
    }
}

// --- flashing --------------------------------------------------------------

CliExitCode CliCommand::refuseIfBusy()
{
    // The window's own single-instance lock tells whether it runs: probed,
    // never taken, so a window starting meanwhile is not turned away.
    if (SingleInstanceGuard::isRunning(cliApplicationName())) {
        return fail(CliExitCode::Busy, QStringLiteral("The %1 window is running; close it before flashing "
                                                      "from the command line.").arg(cliApplicationName()));
    }
    if (SvActiveJob::instance()->isRunningAnywhere())
        return fail(CliExitCode::Busy, QString::fromLatin1(anotherFlash));
    return CliExitCode::Ok;
}

CliExitCode CliCommand::loadImageFile(const QString &path, SvFirmwareImage *image, const QString &shownAs)
{
    const QString name = shownAs.isEmpty() ? path : shownAs;
    // Read once: what is checked here is what the tool checks again and
    // flashes.
    QString why = refusalOf(path, name);
    if (why.isEmpty()) {
        *image = SvFirmwareImage::loadPath(path);
        if (image->isNull())
            why = QFileInfo(path).size() == 0 ? noVersionText(name) : QStringLiteral("%1 cannot be read.").arg(name);
        else if (!image->hasVersionCode())
            why = noVersionText(name);
    }
    if (why.isEmpty()) {
        const SvFirmwareStore::RecordCheck record =
            SvFirmwareStore(m_ota->downloadFolder().toLocalFile()).checkRecord(*image);
        if (record == SvFirmwareStore::RecordCheck::NoRecord)
            why = QStringLiteral("%1 is in the firmware store without a record of its content; run "
                                 "\"vistrel-fwupdate download\" again.").arg(name);
        else if (record == SvFirmwareStore::RecordCheck::Differs)
            why = QStringLiteral("%1 is not the file that was stored: its content differs from its record.").arg(name);
    }
    return why.isEmpty() ? CliExitCode::Ok : fail(CliExitCode::RefusedFile, why);
}
