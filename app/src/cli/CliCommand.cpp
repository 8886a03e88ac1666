#include "CliCommand.h"

#include "CliOutput.h"
#include "TerminationSignals.h"

#include "SingleInstance.h"
#include "SvActiveJob.h"
#include "SvCameraFirmwareOTAUpdate.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraLibrary.h"
#include "SvCameraUpdateContext.h"
#include "SvFirmwareImage.h"
#include "SvFirmwareStore.h"
#include "SvMediaDevices.h"
#include "SvProductRules.h"

#include <HNetworkCall.h>
#include <HalvoContext.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

#if defined(Q_OS_LINUX)
#  include <fcntl.h>
#endif

namespace {

using SvProductRules::versionText;

// A text of the catalogs, in the context of the page that shows it.
QString catalog(const char *context, const char *sourceText)
{
    return QCoreApplication::translate(context, sourceText);
}

QString noCameraText()
{
    return catalog("DeviceDetectedPage", "Unable to find the device. Please unplug and replug your camera and try again.");
}

QString vendorLibraryMissingText()
{
    return catalog("DeviceDetectedPage",
                   "The camera vendor's library is not installed: updating and resetting the camera are unavailable.");
}

// False when the camera vendor's library is not installed, so no camera can
// be read or flashed.
bool vendorLibraryAvailable()
{
    return SvCameraLibrary::instance()->isAvailable();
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

QString deviceAnomalyText()
{
    return catalog("DeviceDetectedPage", "Device anomaly detected, please reset the camera to factory settings first.");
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

bool inDownloadMode(const QCameraDevice &camera)
{
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString id = SvMediaDevices::deviceIdString(camera);
    return devices->isDownloadMode(devices->vid(id), devices->pid(id));
}

// --device as a script may spell it: a bare name is one under /dev; any
// other path is resolved (symlinks such as /dev/v4l/by-id/..., ".", "..",
// repeated slashes, relative to the working folder) to the node it names.
QString resolvedDevicePath(const QString &given)
{
    const QFileInfo info(given.contains(QLatin1Char('/')) ? given : QStringLiteral("/dev/") + given);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// A local path for the --file argument. A name whose bytes are not valid in
// the locale's encoding cannot be carried in a QString: it is opened by its
// bytes (a path-only handle, which neither reads nor blocks on a FIFO) and
// reached through the handle's /proc entry, which opens the same file.
// Empty when no file of that name exists.
QString localFilePath(const QString &given, const QByteArray &bytes)
{
    if (bytes.isEmpty() || QFile::encodeName(given) == bytes)
        return QFileInfo(given).absoluteFilePath();
#if defined(Q_OS_LINUX)
    const int fd = ::open(bytes.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Kept open for the rest of the run: the tool opens the path later.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
#else
    return QFileInfo(given).absoluteFilePath();
#endif
}

// Why the image at `path` is refused before its version code is read (a
// regular file, no larger than a download may be); empty when it may be.
// `name` is the path as the user gave it.
QString refusalOf(const QString &path, const QString &name)
{
    if (!SvFirmwareStore::isRegularFile(path))
        return QStringLiteral("%1 is not a regular file.").arg(name);
    if (QFileInfo(path).size() > SvFirmwareStore::maxImageSize)
        return QStringLiteral("%1 is larger than %2 MiB.").arg(name).arg(SvFirmwareStore::maxImageSize / (1024 * 1024));
    return {};
}

QString noVersionText(const QString &name)
{
    return QStringLiteral("%1 is not a firmware image: it holds no version code.").arg(name);
}

// The version code of the image at `path`, from its two version bytes
// alone; 0 with *why set when the file is refused or holds no version code.
int checkedImageCode(const QString &path, QString *why, const QString &shownAs = {})
{
    const QString name = shownAs.isEmpty() ? path : shownAs;
    *why = refusalOf(path, name);
    if (!why->isEmpty())
        return 0;
    const SvFirmwareImage::Header header = SvFirmwareImage::probePath(path);
    const int code = header.ok && header.size >= SvFirmwareImage::minSize ? header.versionCode : 0;
    if (code <= 0)
        *why = noVersionText(name);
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
    // The system's own device list, not Qt's multimedia backend: a script
    // tool starts in a few milliseconds and loads no codec library.
    SvMediaDevices::instance()->useSystemDeviceList();
    // As the window's tool document does: the list holds our cameras only.
    SvMediaDevices::instance()->setFilterProductName(SvProductRules::productName());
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
        const QString wanted = resolvedDevicePath(m_options.device);
        for (const QCameraDevice &candidate : cameras) {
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

CliExitCode CliCommand::download()
{
    // The camera (the one at --device, or the only one) decides as in check
    // and update: in download mode it takes only the factory image. Without
    // a camera, or among several, the download goes ahead.
    CliExitCode code = CliExitCode::Ok;
    if (!m_options.device.isEmpty() || SvMediaDevices::instance()->filteredVideoInputs().size() == 1) {
        QCameraDevice camera;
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
    // As for the query: what the service answered wrongly is its error.
    if (m_ota->isServiceFailure())
        return fail(CliExitCode::ServiceError, QStringLiteral("The update service refused the download: %1").arg(reason));
    if (failure == HNetworkCall::ErrorInvalid || failure == HNetworkCall::ErrorLimit)
        return fail(CliExitCode::RefusedFile, QStringLiteral("The offered file was refused: %1").arg(reason));
    return fail(CliExitCode::Error, QStringLiteral("The download failed: %1").arg(reason));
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

CliExitCode CliCommand::flash(bool factoryReset)
{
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
            return succeed(CliExitCode::Ok,
                           QStringLiteral("%1 Not flashed: the camera already has %2; the firmware file holds %3.")
                               .arg(upToDateText(), versionWords(m_tool->deviceFirmwareVersion()),
                                    versionWords(imageCode)));
        }
    } else {
        m_tool->setResetFirmwareFile(SvProductRules::factoryImageUrl());
        image = SvFirmwareImage::load(SvProductRules::factoryImageUrl());
    }

    code = refuseIfBusy();
    if (code != CliExitCode::Ok)
        return code;
    // A stop asked for before this point cancels; from here on the flash runs to its end.
    if (TerminationSignals::anyReceived()) {
        CliOutput::err(QStringLiteral("Cancelled."));
        return cliExitCodeForSignal(TerminationSignals::firstReceived());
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

    if (!m_options.json && !m_options.quiet) {
        CliOutput::err(factoryReset
                           ? catalog("UpdatePage", "Please wait for a few minutes while the device is being reset. "
                                                   "Kindly avoid unplugging it to prevent any potential damage.")
                           : catalog("UpdatePage", "The device is updating now. Please do not uplug the device in "
                                                   "case of any potential damage."));
    }
    m_progress = std::make_unique<CliOutput::Progress>(
        factoryReset ? catalog("UpdatePage", "Resetting...") : catalog("UpdatePage", "Updating..."));
    m_flashing = true;
    m_tool->startUpdateWith(factoryReset ? SvCameraFirmwareUpdateTool::TypeReset : SvCameraFirmwareUpdateTool::TypeUpdate,
                            image);
    const bool refusedAtStart = m_finished;
    m_result.insert(QStringLiteral("flashed"), !refusedAtStart);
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
    if (refusedAtStart && m_tool->lastRunRefusedImage())
        return fail(CliExitCode::RefusedFile, message);
    // Refused before any library call because another job took the lock
    // after the check above.
    if (refusedAtStart && SvActiveJob::instance()->isRunningAnywhere())
        return fail(CliExitCode::Busy, QString::fromLatin1(anotherFlash));
    return fail(CliExitCode::FlashFailed,
                message + QStringLiteral(": ") + deviceProblemText());
}
