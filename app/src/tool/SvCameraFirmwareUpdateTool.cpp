#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraFirmwareUpdateToolPrivate.h"

#include "SvMediaDevices.h"

#include <HS.h>

#include "SvFirmwareStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Source texts of updateFinished's messages, looked up in the catalogs under
// this context.
const char *const kContext = "SvCameraFirmwareUpdateToolPrivate";
const char *const kDeviceNotFound = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "device not found");
const char *const kBinFileError = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "update bin file error");
const char *const kCompleted = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "update completed");
const char *const kUpdateFail = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "update fail");
const char *const kDeviceMissing = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "device missing");

QString message(const char *sourceText)
{
    return QCoreApplication::translate(kContext, sourceText);
}

// Offsets of the image's 16-bit little-endian version code.
constexpr qsizetype kVersionLow = 22578;
constexpr qsizetype kVersionHigh = 22579;

} // namespace

// --- SvCameraFirmwareUpdateTool -------------------------------------------

SvCameraFirmwareUpdateTool::SvCameraFirmwareUpdateTool(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SvCameraFirmwareUpdateTool::ToolStatus>();
    qRegisterMetaType<SvCameraFirmwareUpdateTool::updateType>();
    d = new SvCameraFirmwareUpdateToolPrivate(this);
    mediaDevices = SvMediaDevices::instance();
}

SvCameraFirmwareUpdateTool::~SvCameraFirmwareUpdateTool()
{
    // A child of this object, so it goes with it in any case.
    d->deleteLater();
}

void SvCameraFirmwareUpdateTool::setUpdateFirmwareFile(const QUrl &url)
{
    if (url == m_updateFirmwareFile)
        return;
    m_updateFirmwareFile = url;
    Q_EMIT updateFirmwareFileChanged();

    const QMap<QString, QVariant> image = SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url);
    if (image.isEmpty())
        return;
    const int version = image.value(QStringLiteral("version")).toInt();
    if (version != m_updateFirmwareVersion) {
        m_updateFirmwareVersion = version;
        Q_EMIT updateFirmwareVersionChanged();
    }
}

void SvCameraFirmwareUpdateTool::setResetFirmwareFile(const QUrl &url)
{
    if (url == m_resetFirmwareFile)
        return;
    m_resetFirmwareFile = url;
    Q_EMIT resetFirmwareFileChanged();
}

void SvCameraFirmwareUpdateTool::setCameraDevice(const QCameraDevice &device)
{
    if (device == m_cameraDevice)
        return;
    m_cameraDevice = device;
    Q_EMIT cameraDeviceChanged();

    const QMap<QString, QVariant> info = deviceInfo(device);
    if (info.isEmpty())
        return;

    const QString vid = info.value(QStringLiteral("vid")).toString();
    const QString pid = info.value(QStringLiteral("pid")).toString();

    const QString name = mediaDevices->productName(vid, pid);
    if (name != m_deviceProductionName) {
        m_deviceProductionName = name;
        Q_EMIT deviceProductionNameChanged();
    }

    const int version = info.value(QStringLiteral("deviceFirmwareVersion")).toInt();
    if (version != m_deviceFirmwareVersion) {
        m_deviceFirmwareVersion = version;
        Q_EMIT deviceFirmwareVersionChanged();
    }

    const bool downloadMode = mediaDevices->isDownloadMode(vid, pid);
    if (downloadMode != m_isInDownloadMode) {
        m_isInDownloadMode = downloadMode;
        Q_EMIT isInDownloadModeChanged();
    }
}

void SvCameraFirmwareUpdateTool::resetCameraDevice()
{
    setCameraDevice(QCameraDevice());
}

void SvCameraFirmwareUpdateTool::startUpdate(SvCameraFirmwareUpdateTool::updateType type)
{
    const QUrl url = type == TypeUpdate ? m_updateFirmwareFile : m_resetFirmwareFile;
    d->startUpdate(m_cameraDevice, url);
}

QMap<QString, QVariant> SvCameraFirmwareUpdateTool::deviceInfo(const QCameraDevice &device)
{
    QMap<QString, QVariant> info;
    if (device.isNull())
        return info;
    const QString id = SvMediaDevices::deviceIdString(device);
    const QString vid = mediaDevices->vid(id);
    const QString pid = mediaDevices->pid(id);
    info.insert(QStringLiteral("vid"), vid);
    info.insert(QStringLiteral("pid"), pid);
    info.insert(QStringLiteral("deviceFirmwareVersion"), d->controller->firmwareVersion(vid, pid));
    return info;
}

void SvCameraFirmwareUpdateTool::setProgress(int progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void SvCameraFirmwareUpdateTool::setStatus(ToolStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT stateChanged();
}

// --- SvCameraFirmwareUpdateToolPrivate ------------------------------------

SvCameraFirmwareUpdateToolPrivate::SvCameraFirmwareUpdateToolPrivate(SvCameraFirmwareUpdateTool *tool)
    : QObject(tool)
    , q(tool)
{
    controller = new SvCameraFirmwareController;
    // Reports are emitted on the worker thread and arrive here queued.
    connect(controller, &SvCameraFirmwareController::stateUpdated, this,
            &SvCameraFirmwareUpdateToolPrivate::onStateUpdated);
    mediaDevices = SvMediaDevices::instance();
    connect(mediaDevices, &SvMediaDevices::filteredVideoInputsChanged, this,
            &SvCameraFirmwareUpdateToolPrivate::onFilteredVideoInputsChanged);
}

SvCameraFirmwareUpdateToolPrivate::~SvCameraFirmwareUpdateToolPrivate()
{
    // Deleted here, not deferred: the tool goes when the documents are torn
    // down after the event loop has ended, where a deferred deletion would
    // never run, and the controller's destruction is what waits for a job
    // still inside the library (one abandoned after its camera went missing)
    // before the process exits. The controller receives no queued calls.
    delete controller;
}

QByteArray SvCameraFirmwareUpdateToolPrivate::readImageFile(const QString &path)
{
    // Only a regular file is ever opened (a FIFO would block this thread, a
    // device never ends), and one over the cap is refused by its size alone.
    if (!SvFirmwareStore::isRegularFile(path))
        return {};
    const QFileInfo info(path);
    if (info.size() > SvFirmwareStore::maxImageSize)
        return {};

    QFile file(path);
#ifdef Q_OS_UNIX
    if (path.startsWith(QLatin1Char(':'))) {
        if (!file.open(QIODevice::ReadOnly))
            return {};
    } else {
        // The entry may have been swapped since the check: open without
        // blocking and look again at what was opened.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > SvFirmwareStore::maxImageSize
            || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return {};
        }
    }
#else
    if (!file.open(QIODevice::ReadOnly))
        return {};
#endif
    // Bounded even if the file grows while it is read.
    QByteArray bytes = file.read(SvFirmwareStore::maxImageSize + 1);
    if (bytes.size() > SvFirmwareStore::maxImageSize)
        return {};
    return bytes;
}

QMap<QString, QVariant> SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(const QUrl &url)
{
    const QByteArray bytes = readImageFile(HS::resolveLocalFile(url));
    QMap<QString, QVariant> image;
    if (bytes.isEmpty())
        return image;

    int version = 0;
    if (bytes.size() > kVersionHigh) {
        version = int(quint8(bytes.at(kVersionHigh))) * 256 + int(quint8(bytes.at(kVersionLow)));
    }
    image.insert(QStringLiteral("data"), bytes);
    image.insert(QStringLiteral("version"), version);
    image.insert(QStringLiteral("size"), qint64(bytes.size()));
    return image;
}

void SvCameraFirmwareUpdateToolPrivate::startUpdate(const QCameraDevice &device, const QUrl &url)
{
    if (device.isNull()) {
        Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorDeviceNotFound, message(kDeviceNotFound));
        return;
    }

    // A job abandoned when its camera went missing may still be inside the
    // library; a second job must not enter it, and its late report must not
    // end the new run.
    if (outstandingJobs.contains(true)) {
        Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorUpdateFail, message(kUpdateFail));
        q->setStatus(SvCameraFirmwareUpdateTool::StatusFinished);
        return;
    }

    const QMap<QString, QVariant> image = loadFirmwareFile(url);
    const QByteArray bytes = image.value(QStringLiteral("data")).toByteArray();
    const qint64 size = image.value(QStringLiteral("size")).toLongLong();

    const QString id = SvMediaDevices::deviceIdString(device);
    const QString vid = mediaDevices->vid(id);
    const QString pid = mediaDevices->pid(id);

    if (bytes.isEmpty()) {
        Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorUpdateFail, message(kBinFileError));
        q->setStatus(SvCameraFirmwareUpdateTool::StatusFinished);
        return;
    }

    flashingDevice = device;
    outstandingJobs.append(false);
    controller->start(vid, pid, bytes, size);

    q->setProgress(0);
    q->setStatus(SvCameraFirmwareUpdateTool::StatusNone);
}

void SvCameraFirmwareUpdateToolPrivate::onStateUpdated(SvCameraFirmwareController::State state, int progress)
{
    const bool isFinal = state != SvCameraFirmwareController::StateOnProcessing;
    const bool abandoned = !outstandingJobs.isEmpty() && outstandingJobs.constFirst();
    if (isFinal && !outstandingJobs.isEmpty())
        outstandingJobs.removeFirst();
    if (abandoned)
        return; // already reported as ErrorDevieseMissing

    SvCameraFirmwareUpdateTool::ToolStatus status = SvCameraFirmwareUpdateTool::StatusUpdating;
    switch (state) {
    case SvCameraFirmwareController::StateOnProcessing:
        q->setProgress(progress);
        break;
    case SvCameraFirmwareController::StateCompleted:
        q->setProgress(progress);
        Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorNone, message(kCompleted));
        status = SvCameraFirmwareUpdateTool::StatusFinished;
        break;
    case SvCameraFirmwareController::StateFailed:
        Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorUpdateFail, message(kUpdateFail));
        status = SvCameraFirmwareUpdateTool::StatusFinished;
        break;
    }
    q->setStatus(status);
}

void SvCameraFirmwareUpdateToolPrivate::onFilteredVideoInputsChanged()
{
    if (q->m_status != SvCameraFirmwareUpdateTool::StatusUpdating)
        return;
    if (flashingDevice.isNull())
        return;
    if (mediaDevices->filteredVideoInputs().contains(flashingDevice))
        return;

    // Every job still outstanding belongs to the vanished camera. Marked
    // first, so a start made from a handler of updateFinished is refused.
    for (bool &abandoned : outstandingJobs)
        abandoned = true;

    Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorDevieseMissing, message(kDeviceMissing));
    q->setStatus(SvCameraFirmwareUpdateTool::StatusFinished);
    controller->finish(false);
}
