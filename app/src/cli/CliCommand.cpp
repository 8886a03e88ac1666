#include "CliCommand.h"

#include "CliOutput.h"
#include "TerminationSignals.h"

#include "SingleInstance.h"
#include "SvActiveJob.h"
#include "SvCameraFirmwareOTAUpdate.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraFirmwareUpdateToolPrivate.h"
#include "SvCameraUpdateContext.h"
#include "SvFirmwareStore.h"
#include "SvMediaDevices.h"

#include <HNetworkCall.h>
#include <HalvoContext.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

namespace {

const QString productName = QStringLiteral("SorvaneVistrel");
const QString factoryImage = QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin");
// The code that the window shows as "V1.0"; every two codes are one minor step.
constexpr int baseVersionCode = 8227;

// A text of the catalogs, in the context of the page that shows it.
QString catalog(const char *context, const char *sourceText)
{
    return QCoreApplication::translate(context, sourceText);
}

QString toolMessage(const char *sourceText)
{
    return catalog("SvCameraFirmwareUpdateToolPrivate", sourceText);
}

QString noCameraText()
{
    return catalog("DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.");
}

QString severalCamerasText()
{
    return catalog("DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in.");
}

QString networkText()
{
    return catalog("DeviceDetectedPage", "Unable to check for the latest version due to network issues.");
}

QString upToDateText()
{
    return catalog("DeviceDetectedPage", "This version is up to date.");
}

QString notProvenText()
{
    return catalog("UpdateFailPage",
                   "Another camera was plugged in, so the result of the update cannot be confirmed. Please "
                   "unplug the other camera and check this camera's version.");
}

QString deviceProblemText()
{
    return catalog("UpdateFailPage",
                   "Unable to update due to device problem. Please unplug and replug your camera and try again.");
}

// "V1." + (code - 8227) / 2 in its shortest decimal form; empty below 8227.
QString versionText(int code)
{
    if (code < baseVersionCode)
        return {};
    const qint64 steps = qint64(code) - baseVersionCode;
    return QStringLiteral("V1.") + QString::number(steps / 2) + (steps % 2 ? QStringLiteral(".5") : QString());
}

QString versionWords(int code)
{
    const QString text = versionText(code);
    return text.isEmpty() ? QStringLiteral("version code %1").arg(code)
                          : QStringLiteral("%1 (%2)").arg(text).arg(code);
}

QString nodeOf(const QCameraDevice &camera)
{
    return QString::fromUtf8(camera.id());
}

// The version code of the image at `path`, read only after the store's
// checks (a regular file, no larger than a download may be); 0 with *why
// set when the file is refused or holds no version code.
int checkedImageCode(const QString &path, QString *why)
{
    if (!SvFirmwareStore::isRegularFile(path)) {
        *why = QStringLiteral("%1 is not a regular file.").arg(path);
        return 0;
    }
    if (QFileInfo(path).size() > SvFirmwareStore::maxImageSize) {
        *why = QStringLiteral("%1 is larger than %2 MiB.").arg(path).arg(SvFirmwareStore::maxImageSize / (1024 * 1024));
        return 0;
    }
    const QMap<QString, QVariant> image =
        SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(QUrl::fromLocalFile(path));
    const int code = image.value(QStringLiteral("version")).toInt();
    if (code <= 0)
        *why = QStringLiteral("%1 is not a firmware image: it holds no version code.").arg(path);
    return code;
}

const char *const anotherFlash = "Another program is flashing a camera; try again when it has finished.";

} // namespace

CliCommand::CliCommand(const CliOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_result.insert(QStringLiteral("command"), options.command);
}

CliCommand::~CliCommand()
{
    m_progress.reset();
    // The tool's destruction waits for a job still inside the vendor library.
    delete m_tool;
    delete m_ota;
}

CliExitCode CliCommand::run()
{
    // As the window's tool document does: the list holds our cameras only.
    SvMediaDevices::instance()->setFilterProductName(productName);
    m_tool = new SvCameraFirmwareUpdateTool;
    m_ota = new SvCameraFirmwareOTAUpdate;

    CliExitCode code = CliExitCode::Usage;
    if (m_options.command == QLatin1String("list"))
        code = list();
    else if (m_options.command == QLatin1String("check"))
        code = check();
    else if (m_options.command == QLatin1String("download"))
        code = download();
    else if (m_options.command == QLatin1String("update"))
        code = flash(false);
    else if (m_options.command == QLatin1String("factory-reset"))
        code = flash(true);
    m_progress.reset();

    m_result.insert(QStringLiteral("exitCode"), int(code));
    m_result.insert(QStringLiteral("result"), cliExitCodeName(code));
    if (m_options.json)
        CliOutput::json(m_result);
    return code;
}

void CliCommand::stop()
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
    finishWith(CliExitCode::Cancelled);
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
    m_finished = false;
    return m_code;
}

void CliCommand::finishWith(CliExitCode code)
{
    if (m_finished)
        return;
    m_finished = true;
    m_code = code;
    m_loop.exit();
}

CliExitCode CliCommand::fail(CliExitCode code, const QString &message)
{
    m_result.insert(QStringLiteral("message"), message);
    if (!m_options.json)
        CliOutput::err(message);
    return code;
}

CliExitCode CliCommand::succeed(CliExitCode code, const QString &message)
{
    m_result.insert(QStringLiteral("message"), message);
    if (!m_options.json)
        CliOutput::out(message);
    return code;
}

// --- cameras ---------------------------------------------------------------

QJsonObject CliCommand::describeCamera(const QCameraDevice &camera)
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
    if (sharesUsbIds(camera)) {
        // The vendor library would answer for whichever of them it opens.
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

bool CliCommand::sharesUsbIds(const QCameraDevice &camera) const
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString id = SvMediaDevices::deviceIdString(camera);
    const QString vid = devices->vid(id);
    const QString pid = devices->pid(id);
    for (const QCameraDevice &other : devices->filteredVideoInputs()) {
        const QString otherId = SvMediaDevices::deviceIdString(other);
        if (!(other == camera) && devices->vid(otherId) == vid && devices->pid(otherId) == pid)
            return true;
    }
    return false;
}

bool CliCommand::hasNormalModeCamera() const
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    for (const QCameraDevice &other : devices->filteredVideoInputs()) {
        const QString otherId = SvMediaDevices::deviceIdString(other);
        if (!devices->isDownloadMode(devices->vid(otherId), devices->pid(otherId)))
            return true;
    }
    return false;
}

CliExitCode CliCommand::selectCamera(bool required, QCameraDevice *camera)
{
    const QList<QCameraDevice> cameras = SvMediaDevices::instance()->filteredVideoInputs();
    const QString notFound = noCameraText();
    if (!m_options.device.isEmpty()) {
        for (const QCameraDevice &candidate : cameras) {
            const QString node = nodeOf(candidate);
            if (node != m_options.device && node != QStringLiteral("/dev/") + m_options.device)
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
        return fail(CliExitCode::NoCamera,
                    QStringLiteral("%1 (%2 is not a camera of the product.)").arg(notFound, m_options.device));
    }
    if (cameras.size() > 1) {
        QStringList nodes;
        for (const QCameraDevice &candidate : cameras)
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

// --- list ------------------------------------------------------------------

CliExitCode CliCommand::list()
{
    QList<QCameraDevice> cameras = SvMediaDevices::instance()->filteredVideoInputs();
    if (!m_options.device.isEmpty()) {
        QCameraDevice camera;
        const CliExitCode code = selectCamera(true, &camera);
        if (code != CliExitCode::Ok)
            return code;
        cameras = {camera};
    }
    QJsonArray described;
    for (const QCameraDevice &camera : cameras) {
        const QJsonObject object = describeCamera(camera);
        described.append(object);
        if (!m_options.json) {
            const QJsonValue code = object.value(QStringLiteral("firmwareVersionCode"));
            const QString version = object.value(QStringLiteral("busy")).toBool()
                ? QStringLiteral("busy (another program is updating this camera)")
                : code.isNull() ? QStringLiteral("version unknown (same USB ids as another camera)")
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
    if (cameras.isEmpty()) {
        return fail(CliExitCode::NoCamera, noCameraText());
    }
    return CliExitCode::Ok;
}

// --- the online check and the download -------------------------------------

QString CliCommand::storedFilePath()
{
    m_ota->checkDownloadfile();
    if (m_ota->downloadFile().isEmpty())
        return {};
    auto *context = HalvoContext::instance();
    const QUrl folder = m_ota->downloadFolder();
    return context->urlFolderResolved(folder, m_ota->downloadFile()).toLocalFile();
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
        // Not reachable, the framework offers the stored file instead: the
        // check itself failed.
        return m_ota->downloadUrl().isLocalFile() ? fail(CliExitCode::NetworkError, networkText()) : CliExitCode::Ok;
    case HalvoAppUpdate::StatusUpToDate:
        return CliExitCode::Ok;
    case HalvoAppUpdate::StatusNetworkError:
        return fail(CliExitCode::NetworkError, networkText());
    default:
        return fail(CliExitCode::ServiceError,
                    QStringLiteral("The update service refused the query or gave no usable answer."));
    }
}

CliExitCode CliCommand::check()
{
    QCameraDevice camera;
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
        return QJsonValue(fileCode > cameraCode);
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

CliExitCode CliCommand::download()
{
    CliExitCode code = runCheck();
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
    int failure = HNetworkCall::ErrorNone;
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
    // A stopped download ends in downloadFailed and leaves no file behind.
    m_onStop = [this] { m_ota->abortDownload(); };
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
        const QString stored = storedFilePath();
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
    if (failure == HNetworkCall::ErrorInvalid || failure == HNetworkCall::ErrorLimit)
        return fail(CliExitCode::RefusedFile, QStringLiteral("The offered file was refused: %1").arg(reason));
    return fail(CliExitCode::Error, QStringLiteral("The download failed: %1").arg(reason));
}

// --- flashing --------------------------------------------------------------

CliExitCode CliCommand::refuseIfBusy()
{
    // The window's own single-instance lock tells whether it runs.
    {
        SingleInstanceGuard window(cliApplicationName());
        if (!window.tryLock()) {
            return fail(CliExitCode::Busy, QStringLiteral("The %1 window is running; close it before flashing "
                                                          "from the command line.").arg(cliApplicationName()));
        }
    }
    if (SvActiveJob::instance()->isRunningAnywhere())
        return fail(CliExitCode::Busy, QString::fromLatin1(anotherFlash));
    return CliExitCode::Ok;
}

CliExitCode CliCommand::checkImageFile(const QString &path, int *versionCode)
{
    QString why;
    *versionCode = checkedImageCode(path, &why);
    return *versionCode > 0 ? CliExitCode::Ok : fail(CliExitCode::RefusedFile, why);
}

CliExitCode CliCommand::flash(bool factoryReset)
{
    if (factoryReset && !m_options.yes) {
        return fail(CliExitCode::Usage,
                    catalog("ForceUpdatePage", "Reset factory settings will permanently erase all your personal "
                                               "settings. Are you sure you want to reset?")
                        + QStringLiteral(" Run again with --yes to reset."));
    }
    QCameraDevice camera;
    CliExitCode code = selectCamera(true, &camera);
    if (code != CliExitCode::Ok)
        return code;
    m_tool->setCameraDevice(camera);
    const QJsonObject described = describeCamera(camera);
    m_result.insert(QStringLiteral("camera"), described);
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

    if (!factoryReset) {
        if (m_tool->isInDownloadMode()) {
            return fail(CliExitCode::DownloadMode,
                        catalog("DeviceDetectedPage",
                                "Device anomaly detected, please reset the camera to factory settings first."));
        }
        QString path = m_options.file;
        if (path.isEmpty()) {
            path = storedFilePath();
            if (path.isEmpty()) {
                return fail(CliExitCode::RefusedFile, QStringLiteral("No firmware is stored; run "
                                                                     "\"vistrel-fwupdate download\" or give --file."));
            }
        } else {
            path = QFileInfo(path).absoluteFilePath();
        }
        m_result.insert(QStringLiteral("file"), path);
        int imageCode = 0;
        code = checkImageFile(path, &imageCode);
        if (code != CliExitCode::Ok)
            return code;
        m_tool->setUpdateFirmwareFile(QUrl::fromLocalFile(path));
        m_result.insert(QStringLiteral("imageVersionCode"), imageCode);
        m_result.insert(QStringLiteral("imageVersion"), versionText(imageCode));
        // The window's rule for its Update button: only a newer image.
        if (m_tool->deviceFirmwareVersion() >= imageCode) {
            if (!m_options.json) {
                CliOutput::out(QStringLiteral("Camera %1: %2; firmware file: %3.")
                                   .arg(nodeOf(camera), versionWords(m_tool->deviceFirmwareVersion()),
                                        versionWords(imageCode)));
            }
            return succeed(CliExitCode::Ok, upToDateText());
        }
    } else {
        m_tool->setResetFirmwareFile(QUrl(factoryImage));
    }

    code = refuseIfBusy();
    if (code != CliExitCode::Ok)
        return code;
    // A stop asked for before this point cancels; from here on the flash runs to its end.
    if (TerminationSignals::anyReceived()) {
        CliOutput::err(QStringLiteral("Cancelled."));
        return CliExitCode::Cancelled;
    }

    int errorCode = -1;
    QString message;
    const QMetaObject::Connection finished = connect(
        m_tool, &SvCameraFirmwareUpdateTool::updateFinished, this, [&](int error, const QString &text) {
            // The first report decides; a late one of an abandoned job adds nothing.
            if (errorCode >= 0)
                return;
            errorCode = error;
            message = text;
            finishWith(CliExitCode::Ok);
        });
    const QMetaObject::Connection progress =
        connect(m_tool, &SvCameraFirmwareUpdateTool::progressChanged, this, [this] {
            if (m_progress)
                m_progress->set(m_tool->progress());
        });

    if (!m_options.json) {
        CliOutput::err(factoryReset
                           ? catalog("UpdatePage", "Please wait for a few minutes while the device is being reset. "
                                                   "Kindly avoid unplugging it to prevent any potential damage.")
                           : catalog("UpdatePage", "The device is updating now. Please do not uplug the device in "
                                                   "case of any potential damage."));
    }
    m_progress = std::make_unique<CliOutput::Progress>(
        factoryReset ? catalog("UpdatePage", "Resetting...") : catalog("UpdatePage", "Updating..."));
    m_flashing = true;
    m_tool->startUpdate(factoryReset ? SvCameraFirmwareUpdateTool::TypeReset : SvCameraFirmwareUpdateTool::TypeUpdate);
    const bool refusedAtStart = m_finished;
    wait();
    m_flashing = false;
    disconnect(finished);
    disconnect(progress);
    if (m_progress)
        m_progress->done();
    m_progress.reset();

    m_result.insert(QStringLiteral("toolMessage"), message);
    switch (errorCode) {
    case SvCameraFirmwareUpdateTool::ErrorNone:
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
    case SvCameraFirmwareUpdateTool::ErrorMultipleDevices:
        return fail(CliExitCode::MultipleCameras, severalCamerasText());
    case SvCameraFirmwareUpdateTool::ErrorDeviceBusy: {
        const QString why = SvActiveJob::instance()->refusalText();
        return fail(CliExitCode::Busy, why.isEmpty() ? QString::fromLatin1(anotherFlash) : why);
    }
    default:
        break;
    }
    if (refusedAtStart && message == toolMessage("update bin file error"))
        return fail(CliExitCode::RefusedFile, message);
    // Refused before any library call because another job took the lock
    // after the check above.
    if (refusedAtStart && SvActiveJob::instance()->isRunningAnywhere())
        return fail(CliExitCode::Busy, QString::fromLatin1(anotherFlash));
    return fail(CliExitCode::FlashFailed,
                message + QStringLiteral(": ") + deviceProblemText());
}
