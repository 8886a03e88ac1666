#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraFirmwareUpdateToolPrivate.h"

#include "SvMediaDevices.h"

#include <HS.h>

#include "SvActiveJob.h"
#include "SvFirmwareStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <thread>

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
const char *const kMultipleDevices = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "more than one device");
const char *const kNotProven = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "update not proven");
const char *const kDeviceBusy = QT_TRANSLATE_NOOP("SvCameraFirmwareUpdateToolPrivate", "device busy");

QString message(const char *sourceText)
{
    return QCoreApplication::translate(kContext, sourceText);
}

// Unless set, how long a flash waits for the camera to come back after its
// reset; how soon a camera listed again but not yet answering is asked
// again; and how long a camera that seems never to have left is taken for
// the written enumeration (a backend may fold a quick replug at the same
// place into one rebuild) before it is read all the same.
constexpr int kVerifyTimeoutMs = 30000;
constexpr int kVerifyRetryMs = 200;
constexpr int kLeaveGraceMs = 3000;

// What tells one enumeration of a device node from the next when its name
// and ids stay the same: a replugged camera's node is made anew. Empty for
// an id that is no node of this machine.
QByteArray nodeStamp(const SvCameraDevice &device)
{
#ifdef Q_OS_UNIX
    const QByteArray id = device.id();
    if (!id.startsWith("/dev/"))
        return {};
    struct stat st;
    if (::lstat(id.constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
#else
    Q_UNUSED(device);
    return {};
#endif
}

// Where a camera is attached, whatever mode it is in: its identity text
// without the USB ids (on Linux what is left names its device node).
QString placeOf(const QString &identity)
{
    static const QRegularExpression ids(QStringLiteral("vid_[0-9A-Za-z]{4}&pid_[0-9A-Za-z]{4}"));
    return QString(identity).remove(ids);
}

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

// The private object is a child and goes with the tool.
SvCameraFirmwareUpdateTool::~SvCameraFirmwareUpdateTool() = default;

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

void SvCameraFirmwareUpdateTool::setCameraDevice(const SvCameraDevice &device)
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
    assign(m_isCameraBusy, info.value(QStringLiteral("busy")).toBool(),
           &SvCameraFirmwareUpdateTool::isCameraBusyChanged);
}

void SvCameraFirmwareUpdateTool::resetCameraDevice()
{
    setCameraDevice(SvCameraDevice());
}

void SvCameraFirmwareUpdateTool::startUpdate(SvCameraFirmwareUpdateTool::updateType type)
{
    const QUrl url = type == TypeUpdate ? m_updateFirmwareFile : m_resetFirmwareFile;
    d->imageRefused = false;
    d->startUpdate(m_cameraDevice, url, type == TypeUpdate ? TypeUpdate : TypeReset);
}

void SvCameraFirmwareUpdateTool::startUpdateWith(SvCameraFirmwareUpdateTool::updateType type, const SvFirmwareImage &image)
{
    d->imageRefused = false;
    d->startWithImage(m_cameraDevice, type, image);
}

QMap<QString, QVariant> SvCameraFirmwareUpdateTool::deviceInfo(const SvCameraDevice &device)
{
    QMap<QString, QVariant> info;
    if (device.isNull())
        return info;
    const QString id = SvMediaDevices::deviceIdString(device);
    const QString vid = mediaDevices->vid(id);
    const QString pid = mediaDevices->pid(id);
    info.insert(QStringLiteral("vid"), vid);
    info.insert(QStringLiteral("pid"), pid);
    int code = 0;
    const auto read = d->controller->readFirmwareVersion(vid, pid, &code);
    info.insert(QStringLiteral("deviceFirmwareVersion"), code);
    if (read == SvCameraFirmwareController::VersionRead::Busy)
        info.insert(QStringLiteral("busy"), true);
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

bool SvCameraFirmwareUpdateTool::lastRunRefusedImage() const
{
    return d->imageRefused;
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
    // The job's reset and close are done: the check after the reset may read.
    controller->setIdleHandler([this] {
        endJobIfDone();
        if (verifying)
            verifyStep();
    });
    mediaDevices = SvMediaDevices::instance();
    connect(mediaDevices, &SvMediaDevices::filteredVideoInputsChanged, this,
            &SvCameraFirmwareUpdateToolPrivate::onFilteredVideoInputsChanged);
    loadTimer.setInterval(2);
    loadTimer.setTimerType(Qt::PreciseTimer);
    connect(&loadTimer, &QTimer::timeout, this, &SvCameraFirmwareUpdateToolPrivate::takeLoadedImage);
    verifyDeadline.setSingleShot(true);
    connect(&verifyDeadline, &QTimer::timeout, this, [this] {
        if (verifying)
            finishRun(SvCameraFirmwareUpdateTool::ErrorDevieseMissing, kDeviceMissing);
    });
    verifyRetry.setSingleShot(true);
    verifyRetry.setInterval(kVerifyRetryMs);
    connect(&verifyRetry, &QTimer::timeout, this, &SvCameraFirmwareUpdateToolPrivate::verifyStep);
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

void SvCameraFirmwareUpdateToolPrivate::refuseStart(int error, const char *text, bool finished)
{
    Q_EMIT q->updateFinished(error, message(text));
    if (finished)
        q->setStatus(SvCameraFirmwareUpdateTool::StatusFinished);
}

void SvCameraFirmwareUpdateToolPrivate::startUpdate(const SvCameraDevice &device, const QUrl &url,
                                                    SvCameraFirmwareUpdateTool::updateType type)
{
    using Tool = SvCameraFirmwareUpdateTool;
    if (refusesStart(device, type))
        return;
    // What can be told without reading the image is told now; the image
    // itself is read once for this job, on a worker (a large file must not
    // hold up the interface), and checked again as the value it is read
    // into before its bytes go to the controller.
    const QString path = url.isEmpty() ? QString() : HS::resolveLocalFile(url);
    if (!acceptsHeader(type, path, SvFirmwareImage::probePath(path))) {
        imageRefused = true;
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
        imageRefused = true;
        finishRun(SvCameraFirmwareUpdateTool::ErrorUpdateFail, kBinFileError);
        return;
    }
    // The camera list may have changed while the image was read: the job
    // still needs exactly the camera it was started for.
    if (mediaDevices->filteredVideoInputs().size() > 1) {
        finishRun(SvCameraFirmwareUpdateTool::ErrorMultipleDevices, kMultipleDevices);
        return;
    }
    if (!flashedCameraIsListed()) {
        finishRun(SvCameraFirmwareUpdateTool::ErrorDevieseMissing, kDeviceMissing);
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

void SvCameraFirmwareUpdateToolPrivate::startWithImage(const SvCameraDevice &device,
                                                       SvCameraFirmwareUpdateTool::updateType type,
                                                       const SvFirmwareImage &image)
{
    if (refusesStart(device, type))
        return;
    if (!acceptsImage(type, image)) {
        imageRefused = true;
        refuse(kBinFileError);
        return;
    }
    if (!beginJob(device, image.path()))
        return;
    launch(image);
    q->setProgress(0);
    q->setStatus(SvCameraFirmwareUpdateTool::StatusNone);
}

bool SvCameraFirmwareUpdateToolPrivate::refusesStart(const SvCameraDevice &device,
                                                     SvCameraFirmwareUpdateTool::updateType type)
{
    using Tool = SvCameraFirmwareUpdateTool;
    if (device.isNull()) {
        refuseStart(Tool::ErrorDeviceNotFound, kDeviceNotFound, false);
        return true;
    }
    // A job abandoned when its camera went missing may still be inside the
    // library; a second job must not enter it, and its late report must not
    // end the new run. Nor may a start overtake one whose image is read.
    if (outstandingJobs.contains(true) || loadingImage) {
        refuse(kUpdateFail);
        return true;
    }
    // The library opens a camera by its USB ids alone, so a flash is only
    // safe, and its result only true, with exactly one camera of the
    // product attached: this one.
    const QList<SvCameraDevice> cameras = mediaDevices->filteredVideoInputs();
    if (cameras.size() > 1) {
        refuseStart(Tool::ErrorMultipleDevices, kMultipleDevices, false);
        return true;
    }
    const qsizetype index = cameras.indexOf(device);
    if (index < 0) {
        refuseStart(Tool::ErrorDeviceNotFound, kDeviceNotFound, false);
        return true;
    }
    const QString identity = mediaDevices->filteredDeviceIds().value(index);
    // A camera in download mode was left half-written: only the factory
    // image may go on it.
    if (type == Tool::TypeUpdate && mediaDevices->isDownloadMode(mediaDevices->vid(identity), mediaDevices->pid(identity))) {
        refuse(kUpdateFail);
        return true;
    }
    pendingIdentity = identity;
    return false;
}

void SvCameraFirmwareUpdateToolPrivate::refuse(const char *text)
{
    refuseStart(SvCameraFirmwareUpdateTool::ErrorUpdateFail, text, true);
}

bool SvCameraFirmwareUpdateToolPrivate::beginJob(const SvCameraDevice &device, const QString &imagePath)
{
    // One flashing job at a time for the product, across programs and users.
    if (!SvActiveJob::instance()->begin(QStringLiteral("flash of ") + QFileInfo(imagePath).fileName())) {
        // The window then says that another program is at the camera.
        q->assign(q->m_isCameraBusy, SvActiveJob::instance()->refusal() == SvActiveJob::RefusedBusy,
                  &SvCameraFirmwareUpdateTool::isCameraBusyChanged);
        refuseStart(SvCameraFirmwareUpdateTool::ErrorDeviceBusy, kDeviceBusy, true);
        return false;
    }
    jobHeld = true;
    runOpen = true;
    verifying = false;
    verifyDeadline.stop();
    verifyRetry.stop();
    flashingDevice = device;
    flashingIdentity = pendingIdentity;
    flashingStamp = nodeStamp(device);
    return true;
}

void SvCameraFirmwareUpdateToolPrivate::launch(const SvFirmwareImage &image)
{
    expectedVersion = image.versionCode();
    outstandingJobs.append(false);
    // Exactly the bytes that were checked.
    controller->start(mediaDevices->vid(flashingIdentity), mediaDevices->pid(flashingIdentity), image.bytes(),
                      image.size());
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
    verifyDeadline.stop();
    verifyRetry.stop();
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
    return verificationTimeoutMs >= 0 ? verificationTimeoutMs : kVerifyTimeoutMs;
}

void SvCameraFirmwareUpdateToolPrivate::beginVerification()
{
    // The camera resets and re-enumerates: the progress page stays at 100 %
    // while the check follows the camera list until the camera is back.
    verifying = true;
    sawCameraLeave = false;
    q->setProgress(100);
    q->setStatus(SvCameraFirmwareUpdateTool::StatusUpdating);
    verifyClock.start();
    verifyDeadline.start(effectiveVerificationTimeout());
    verifyStep();
}

void SvCameraFirmwareUpdateToolPrivate::verifyStep()
{
    using Tool = SvCameraFirmwareUpdateTool;
    if (!verifying)
        return;
    const QList<SvCameraDevice> cameras = mediaDevices->filteredVideoInputs();
    const QStringList ids = mediaDevices->filteredDeviceIds();
    // With a second camera of the product the library might answer for
    // either: neither a success nor a failure can be told. A camera at
    // another place than the flashed one counts as another camera, even if
    // it might be the flashed one come back elsewhere.
    const QString place = placeOf(flashingIdentity);
    if (cameras.size() > 1
        || std::any_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return placeOf(id) != place; })) {
        finishRun(Tool::ErrorNotProven, kNotProven);
        return;
    }
    if (cameras.isEmpty()) {
        sawCameraLeave = true;
        return;
    }
    // The job's reset and close may still be running on its worker; its
    // end calls this again.
    if (controller->isBusy())
        return;

    // The list may lag behind the camera: read its node and ids afresh.
    const QByteArray stamp = nodeStamp(cameras.constFirst());
    if (stamp.isEmpty() && !flashingStamp.isEmpty()) {
        sawCameraLeave = true; // the node is gone; the list will follow
        return;
    }
    const QString identity = SvMediaDevices::deviceIdString(cameras.constFirst());
    if (identity != flashingIdentity || stamp != flashingStamp)
        sawCameraLeave = true;
    if (!sawCameraLeave) {
        // Still the enumeration that was written, before its reset shows.
        if (verifyClock.elapsed() < kLeaveGraceMs) {
            verifyRetry.start();
            return;
        }
    }

    const QString vid = mediaDevices->vid(identity);
    const QString pid = mediaDevices->pid(identity);
    // Back in download mode: the image did not take.
    if (mediaDevices->isDownloadMode(vid, pid)) {
        finishRun(Tool::ErrorUpdateFail, kUpdateFail);
        return;
    }
    int version = 0;
    switch (controller->readFirmwareVersion(vid, pid, &version)) {
    case SvCameraFirmwareController::VersionRead::Read:
        // Version 0 is no firmware that runs.
        if (version != 0 && version == expectedVersion)
            finishRun(Tool::ErrorNone, kCompleted);
        else
            finishRun(Tool::ErrorUpdateFail, kUpdateFail);
        return;
    case SvCameraFirmwareController::VersionRead::InUse:
    case SvCameraFirmwareController::VersionRead::Busy:
    case SvCameraFirmwareController::VersionRead::NotOpened:
    case SvCameraFirmwareController::VersionRead::Failed:
        // Listed, not answering yet: ask again soon, within the bound.
        verifyRetry.start();
        return;
    }
}

bool SvCameraFirmwareUpdateToolPrivate::flashedCameraIsListed() const
{
    // Gone, or at the same place but another enumeration (other ids, or a
    // node made anew): a write would no longer reach the camera the job
    // began on.
    const qsizetype index = mediaDevices->filteredVideoInputs().indexOf(flashingDevice);
    return index >= 0 && mediaDevices->filteredDeviceIds().value(index) == flashingIdentity
        && nodeStamp(flashingDevice) == flashingStamp;
}

void SvCameraFirmwareUpdateToolPrivate::onFilteredVideoInputsChanged()
{
    using Tool = SvCameraFirmwareUpdateTool;
    cameraStale = true;
    if (verifying) {
        verifyStep();
        return;
    }
    if (q->m_status != Tool::StatusUpdating)
        return;
    if (flashingDevice.isNull())
        return;
    if (flashedCameraIsListed())
        return;

    // Every job still outstanding belongs to the vanished camera. Marked
    // first, so a start made from a handler of updateFinished is refused.
    for (bool &abandoned : outstandingJobs)
        abandoned = true;

    finishRun(Tool::ErrorDevieseMissing, kDeviceMissing);
    controller->finish(false);
}
