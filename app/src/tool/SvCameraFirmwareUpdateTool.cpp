#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraFirmwareUpdateToolPrivate.h"

#include "SvMediaDevices.h"

#include <HS.h>

#include "SvActiveJob.h"
#include "SvFirmwareStore.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <thread>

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

    // Only the version bytes: the whole image is read for a flash alone, off
    // this thread.
    const SvFirmwareImage::Header header = SvFirmwareImage::probe(url);
    if (!header.ok)
        return;
    assign(m_updateFirmwareVersion, header.versionCode, &SvCameraFirmwareUpdateTool::updateFirmwareVersionChanged);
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
    d->startUpdate(m_cameraDevice, url, type == TypeUpdate ? TypeUpdate : TypeReset);
}

void SvCameraFirmwareUpdateTool::startUpdateWith(SvCameraFirmwareUpdateTool::updateType type, const SvFirmwareImage &image)
{
    d->startWithImage(m_cameraDevice, type, image);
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
    loadTimer.setInterval(2);
    loadTimer.setTimerType(Qt::PreciseTimer);
    connect(&loadTimer, &QTimer::timeout, this, &SvCameraFirmwareUpdateToolPrivate::takeLoadedImage);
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

QMap<QString, QVariant> SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(const QUrl &url)
{
    return SvFirmwareImage::load(url).toMap();
}

void SvCameraFirmwareUpdateToolPrivate::startUpdate(const QCameraDevice &device, const QUrl &url,
                                                    SvCameraFirmwareUpdateTool::updateType type)
{
    using Tool = SvCameraFirmwareUpdateTool;
    if (refusesStart(device))
        return;
    // What can be told without reading the image is told now; the image
    // itself is read once for this job, on a worker (a large file must not
    // hold up the interface), and checked again as the value it is read
    // into before its bytes go to the controller.
    const QString path = url.isEmpty() ? QString() : HS::resolveLocalFile(url);
    if (!acceptsHeader(type, path, SvFirmwareImage::probePath(path))) {
        refuse(kBinFileError);
        return;
    }
    if (!beginJob(device, path))
        return;
    loadingImage = true;
    pendingType = type;
    // The reading thread and this one share nothing but the load, under its
    // mutex; this thread looks for the result on a short timer (a reading
    // takes a few dozen milliseconds at most).
    pendingLoad = std::make_shared<ImageLoad>();
    std::thread([load = pendingLoad, path] {
        SvFirmwareImage image = SvFirmwareImage::loadPath(path);
        const std::lock_guard<std::mutex> lock(load->mutex);
        load->image = std::move(image);
        load->done = true;
    }).detach();
    loadTimer.start();
    q->setProgress(0);
    q->setStatus(Tool::StatusNone);
}

void SvCameraFirmwareUpdateToolPrivate::takeLoadedImage()
{
    if (!pendingLoad) {
        loadTimer.stop();
        return;
    }
    SvFirmwareImage image;
    {
        const std::lock_guard<std::mutex> lock(pendingLoad->mutex);
        if (!pendingLoad->done)
            return;
        image = std::move(pendingLoad->image);
    }
    loadTimer.stop();
    pendingLoad.reset();
    loadingImage = false;
    if (!runOpen)
        return;
    if (!acceptsImage(pendingType, image)) {
        finishRun(SvCameraFirmwareUpdateTool::ErrorUpdateFail, kBinFileError);
        return;
    }
    launch(image);
}

bool SvCameraFirmwareUpdateToolPrivate::acceptsHeader(SvCameraFirmwareUpdateTool::updateType type, const QString &path,
                                                      const SvFirmwareImage::Header &header) const
{
    if (!header.ok || header.size < SvFirmwareImage::minSize || header.versionCode <= 0)
        return false;
    const SvFirmwareStore store(SvFirmwareStore::defaultFolder());
    if (store.contains(path) && !store.hasValidRecord(QFileInfo(path).fileName()))
        return false;
    return type != SvCameraFirmwareUpdateTool::TypeUpdate || q->m_deviceFirmwareVersion <= 0
        || header.versionCode > q->m_deviceFirmwareVersion;
}

bool SvCameraFirmwareUpdateToolPrivate::acceptsImage(SvCameraFirmwareUpdateTool::updateType type,
                                                     const SvFirmwareImage &image) const
{
    // An image without its version code would leave the camera at version
    // 0, one the vendor could not have built.
    if (image.isNull() || !image.hasVersionCode())
        return false;
    // A file of the store counts only through its record, checked on the
    // very bytes that are flashed; a record never speaks for a file
    // elsewhere.
    const SvFirmwareStore::RecordCheck record = SvFirmwareStore(SvFirmwareStore::defaultFolder()).checkRecord(image);
    if (record != SvFirmwareStore::RecordCheck::NotInStore && record != SvFirmwareStore::RecordCheck::Matches)
        return false;
    // An update only ever moves the camera forward (the factory reset may
    // go back): the rule of the Update button, on the bytes themselves.
    if (type == SvCameraFirmwareUpdateTool::TypeUpdate && q->m_deviceFirmwareVersion > 0
        && image.versionCode() <= q->m_deviceFirmwareVersion)
        return false;
    return true;
}

void SvCameraFirmwareUpdateToolPrivate::startWithImage(const QCameraDevice &device,
                                                       SvCameraFirmwareUpdateTool::updateType type,
                                                       const SvFirmwareImage &image)
{
    if (refusesStart(device))
        return;
    if (!acceptsImage(type, image)) {
        refuse(kBinFileError);
        return;
    }
    if (!beginJob(device, image.path()))
        return;
    launch(image);
    q->setProgress(0);
    q->setStatus(SvCameraFirmwareUpdateTool::StatusNone);
}

bool SvCameraFirmwareUpdateToolPrivate::refusesStart(const QCameraDevice &device)
{
    if (device.isNull()) {
        Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorDeviceNotFound, message(kDeviceNotFound));
        return true;
    }
    // A job abandoned when its camera went missing may still be inside the
    // library; a second job must not enter it, and its late report must not
    // end the new run. Nor may a start overtake one whose image is read.
    if (outstandingJobs.contains(true) || loadingImage) {
        refuse(kUpdateFail);
        return true;
    }
    return false;
}

void SvCameraFirmwareUpdateToolPrivate::refuse(const char *text)
{
    Q_EMIT q->updateFinished(SvCameraFirmwareUpdateTool::ErrorUpdateFail, message(text));
    q->setStatus(SvCameraFirmwareUpdateTool::StatusFinished);
}

bool SvCameraFirmwareUpdateToolPrivate::beginJob(const QCameraDevice &device, const QString &imagePath)
{
    // One flashing job at a time for this user, across the window and the
    // command line.
    if (!SvActiveJob::instance()->begin(QStringLiteral("flash of ") + QFileInfo(imagePath).fileName())) {
        refuse(kUpdateFail);
        return false;
    }
    jobHeld = true;
    runOpen = true;
    verifying = false;
    verifyTimer.stop();
    flashingDevice = device;
    return true;
}

void SvCameraFirmwareUpdateToolPrivate::launch(const SvFirmwareImage &image)
{
    const QString id = SvMediaDevices::deviceIdString(flashingDevice);
    expectedVersion = image.versionCode();
    outstandingJobs.append(false);
    // Exactly the bytes that were checked.
    controller->start(mediaDevices->vid(id), mediaDevices->pid(id), image.bytes(), image.size());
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
