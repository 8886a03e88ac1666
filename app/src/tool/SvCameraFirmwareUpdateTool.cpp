#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraFirmwareUpdateToolPrivate.h"

#include "SvMediaDevices.h"

#include <HS.h>

#include "SvActiveJob.h"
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

// How often and, unless set, how long a flash waits for the camera to come
// back after its reset.
constexpr int kVerifyPollMs = 200;
constexpr int kVerifyTimeoutMs = 30000;

constexpr qsizetype kVersionLow = SvFirmwareStore::versionLowOffset;
constexpr qsizetype kVersionHigh = SvFirmwareStore::versionHighOffset;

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

template<typename T>
bool SvCameraFirmwareUpdateTool::assign(T &member, const T &value, void (SvCameraFirmwareUpdateTool::*notify)())
{
    if (member == value)
        return false;
    member = value;
    Q_EMIT(this->*notify)();
    return true;
}

void SvCameraFirmwareUpdateTool::setUpdateFirmwareFile(const QUrl &url)
{
    if (!assign(m_updateFirmwareFile, url, &SvCameraFirmwareUpdateTool::updateFirmwareFileChanged))
        return;

    const QMap<QString, QVariant> image = SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url);
    if (image.isEmpty())
        return;
    assign(m_updateFirmwareVersion, image.value(QStringLiteral("version")).toInt(),
           &SvCameraFirmwareUpdateTool::updateFirmwareVersionChanged);
}

void SvCameraFirmwareUpdateTool::setResetFirmwareFile(const QUrl &url)
{
    assign(m_resetFirmwareFile, url, &SvCameraFirmwareUpdateTool::resetFirmwareFileChanged);
}

void SvCameraFirmwareUpdateTool::setCameraDevice(const QCameraDevice &device)
{
    const QString identity = device.isNull() ? QString() : SvMediaDevices::deviceIdString(device);
    if (device == m_cameraDevice) {
        // The same value may stand for a camera that re-enumerated at the
        // same node in another mode or with another version: read it again
        // when its identity text changed or the list was rebuilt meanwhile,
        // but never while a run holds the camera.
        const bool busy = d->runOpen || d->controller->isBusy();
        if (device.isNull() || busy || (identity == m_cameraIdentity && !d->cameraStale))
            return;
        m_cameraIdentity = identity;
        readCameraInfo();
        return;
    }
    m_cameraDevice = device;
    m_cameraIdentity = identity;
    Q_EMIT cameraDeviceChanged();
    readCameraInfo();
}

void SvCameraFirmwareUpdateTool::readCameraInfo()
{
    d->cameraStale = false;
    const QMap<QString, QVariant> info = deviceInfo(m_cameraDevice);
    if (info.isEmpty())
        return;

    const QString vid = info.value(QStringLiteral("vid")).toString();
    const QString pid = info.value(QStringLiteral("pid")).toString();
    assign(m_deviceProductionName, mediaDevices->productName(vid, pid),
           &SvCameraFirmwareUpdateTool::deviceProductionNameChanged);
    assign(m_deviceFirmwareVersion, info.value(QStringLiteral("deviceFirmwareVersion")).toInt(),
           &SvCameraFirmwareUpdateTool::deviceFirmwareVersionChanged);
    assign(m_isInDownloadMode, mediaDevices->isDownloadMode(vid, pid),
           &SvCameraFirmwareUpdateTool::isInDownloadModeChanged);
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

void SvCameraFirmwareUpdateTool::setVerificationTimeout(int ms)
{
    d->verificationTimeoutMs = ms;
}

int SvCameraFirmwareUpdateTool::verificationTimeout() const
{
    return d->verificationTimeoutMs;
}

void SvCameraFirmwareUpdateTool::setProgress(int progress)
{
    assign(m_progress, progress, &SvCameraFirmwareUpdateTool::progressChanged);
}

void SvCameraFirmwareUpdateTool::setStatus(ToolStatus status)
{
    assign(m_status, status, &SvCameraFirmwareUpdateTool::stateChanged);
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
    controller->setIdleHandler([this] { endJobIfDone(); });
    mediaDevices = SvMediaDevices::instance();
    connect(mediaDevices, &SvMediaDevices::filteredVideoInputsChanged, this,
            &SvCameraFirmwareUpdateToolPrivate::onFilteredVideoInputsChanged);
    verifyTimer.setInterval(kVerifyPollMs);
    connect(&verifyTimer, &QTimer::timeout, this, &SvCameraFirmwareUpdateToolPrivate::verifyStep);
}

SvCameraFirmwareUpdateToolPrivate::~SvCameraFirmwareUpdateToolPrivate()
{
    // Deleted here, not deferred: the tool goes when the documents are torn
    // down after the event loop has ended, where a deferred deletion would
    // never run, and the controller's destruction is what waits for a job
    // still inside the library (one abandoned after its camera went missing)
    // before the process exits. The controller receives no queued calls.
    delete controller;
    controller = nullptr;
    // No worker is left inside the library: the job, if any, is over.
    if (jobHeld) {
        jobHeld = false;
        SvActiveJob::instance()->end();
    }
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
    using Tool = SvCameraFirmwareUpdateTool;
    if (device.isNull()) {
        Q_EMIT q->updateFinished(Tool::ErrorDeviceNotFound, message(kDeviceNotFound));
        return;
    }

    // A job abandoned when its camera went missing may still be inside the
    // library; a second job must not enter it, and its late report must not
    // end the new run.
    if (outstandingJobs.contains(true)) {
        Q_EMIT q->updateFinished(Tool::ErrorUpdateFail, message(kUpdateFail));
        q->setStatus(Tool::StatusFinished);
        return;
    }

    const QMap<QString, QVariant> image = loadFirmwareFile(url);
    const QByteArray bytes = image.value(QStringLiteral("data")).toByteArray();
    const qint64 size = image.value(QStringLiteral("size")).toLongLong();

    const QString id = SvMediaDevices::deviceIdString(device);
    const QString vid = mediaDevices->vid(id);
    const QString pid = mediaDevices->pid(id);

    // A stored file whose recorded checksum (taken when its download was
    // verified) no longer matches was cut or replaced: never flashed. A
    // file with no record (put there by hand, an earlier build) is.
    const bool differs = !bytes.isEmpty()
        && SvFirmwareStore::checkRecord(HS::resolveLocalFile(url), bytes) == SvFirmwareStore::RecordCheck::Differs;
    if (bytes.isEmpty() || differs) {
        Q_EMIT q->updateFinished(Tool::ErrorUpdateFail, message(kBinFileError));
        q->setStatus(Tool::StatusFinished);
        return;
    }

    // One flashing job at a time for this user, across the window and the
    // command line.
    if (!SvActiveJob::instance()->begin(QStringLiteral("flash of ") + url.fileName())) {
        Q_EMIT q->updateFinished(Tool::ErrorUpdateFail, message(kUpdateFail));
        q->setStatus(Tool::StatusFinished);
        return;
    }
    jobHeld = true;
    runOpen = true;
    verifying = false;
    verifyTimer.stop();
    expectedVersion = image.value(QStringLiteral("version")).toInt();

    flashingDevice = device;
    outstandingJobs.append(false);
    controller->start(vid, pid, bytes, size);

    q->setProgress(0);
    q->setStatus(Tool::StatusNone);
}

void SvCameraFirmwareUpdateToolPrivate::onStateUpdated(SvCameraFirmwareController::State state, int progress)
{
    using Tool = SvCameraFirmwareUpdateTool;
    const bool isFinal = state != SvCameraFirmwareController::StateOnProcessing;
    const bool abandoned = !outstandingJobs.isEmpty() && outstandingJobs.constFirst();
    if (isFinal && !outstandingJobs.isEmpty())
        outstandingJobs.removeFirst();
    if (abandoned)
        return; // already reported as ErrorDevieseMissing

    switch (state) {
    case SvCameraFirmwareController::StateOnProcessing:
        q->setProgress(progress);
        q->setStatus(Tool::StatusUpdating);
        break;
    case SvCameraFirmwareController::StateCompleted:
        q->setProgress(progress);
        beginVerification();
        break;
    case SvCameraFirmwareController::StateFailed:
        finishRun(Tool::ErrorUpdateFail, kUpdateFail);
        break;
    }
}

void SvCameraFirmwareUpdateToolPrivate::finishRun(int error, const char *text)
{
    verifying = false;
    verifyTimer.stop();
    runOpen = false;
    Q_EMIT q->updateFinished(error, message(text));
    q->setStatus(SvCameraFirmwareUpdateTool::StatusFinished);
    endJobIfDone();
}

void SvCameraFirmwareUpdateToolPrivate::endJobIfDone()
{
    if (!jobHeld || runOpen || !controller || controller->isBusy())
        return;
    jobHeld = false;
    SvActiveJob::instance()->end();
}

int SvCameraFirmwareUpdateToolPrivate::effectiveVerificationTimeout() const
{
    if (verificationTimeoutMs >= 0)
        return verificationTimeoutMs;
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("VFU_FLASH_VERIFY_TIMEOUT_MS", &ok);
    return ok && fromEnvironment >= 0 ? fromEnvironment : kVerifyTimeoutMs;
}

void SvCameraFirmwareUpdateToolPrivate::beginVerification()
{
    // The camera resets and re-enumerates: the progress page stays at 100 %
    // and the camera watch is off until the camera is back.
    verifying = true;
    q->setProgress(100);
    q->setStatus(SvCameraFirmwareUpdateTool::StatusUpdating);
    verifyClock.start();
    verifyTimer.start();
}

void SvCameraFirmwareUpdateToolPrivate::verifyStep()
{
    using Tool = SvCameraFirmwareUpdateTool;
    // The job's reset and close may still be running on its worker.
    if (!controller->isBusy()) {
        const int version = controller->firmwareVersion(SvMediaDevices::normalModeVid(), SvMediaDevices::normalModePid());
        if (version != 0) {
            if (version == expectedVersion)
                finishRun(Tool::ErrorNone, kCompleted);
            else
                finishRun(Tool::ErrorUpdateFail, kUpdateFail);
            return;
        }
    }
    if (verifyClock.elapsed() >= effectiveVerificationTimeout())
        finishRun(Tool::ErrorDevieseMissing, kDeviceMissing);
}

void SvCameraFirmwareUpdateToolPrivate::onFilteredVideoInputsChanged()
{
    cameraStale = true;
    if (verifying)
        return;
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

    finishRun(SvCameraFirmwareUpdateTool::ErrorDevieseMissing, kDeviceMissing);
    controller->finish(false);
}
