#pragma once

#include "SvCameraDevice.h"
#include "SvCameraFirmwareController.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvFirmwareImage.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <mutex>

class SvCameraFirmwareUpdateTool;
class SvMediaDevices;

// The update tool's implementation: owns the flash controller, receives its
// reports and watches the camera list during an update.
class SvCameraFirmwareUpdateToolPrivate : public QObject
{
public:
    explicit SvCameraFirmwareUpdateToolPrivate(SvCameraFirmwareUpdateTool *tool);
    ~SvCameraFirmwareUpdateToolPrivate() override;

    // The documents' view of an image: {"data", "size", "version"}; empty
    // when the file gives no bytes. The version code sits at offsets 22578
    // (low byte) and 22579 (high byte); a shorter image gets version 0.
    static QMap<QString, QVariant> loadFirmwareFile(const QUrl &url);

    // Reads the image at `url` once, off this thread, then goes on as
    // startWithImage.
    void startUpdate(const SvCameraDevice &device, const QUrl &url, SvCameraFirmwareUpdateTool::updateType type);
    // Checks the image (version code, record, newer than the camera for an
    // update) and flashes exactly its bytes.
    void startWithImage(const SvCameraDevice &device, SvCameraFirmwareUpdateTool::updateType type,
                        const SvFirmwareImage &image);
    bool acceptsImage(SvCameraFirmwareUpdateTool::updateType type, const SvFirmwareImage &image) const;
    // The same checks on what the file shows without being read whole.
    bool acceptsHeader(SvCameraFirmwareUpdateTool::updateType type, const QString &path,
                       const SvFirmwareImage::Header &header) const;
    void onStateUpdated(SvCameraFirmwareController::State state, int progress);
    void onFilteredVideoInputsChanged();

    SvCameraFirmwareUpdateTool *q = nullptr;
    SvCameraFirmwareController *controller = nullptr;
    SvCameraDevice flashingDevice;
    SvMediaDevices *mediaDevices = nullptr;

    // A run is between its accepted start and its updateFinished.
    bool runOpen = false;
    // The job's image is being read on a thread of its own.
    bool loadingImage = false;
    // The camera list was rebuilt since the camera's values were read.
    bool cameraStale = false;
    int verificationTimeoutMs = -1;
    // The last run's image was refused (see lastRunRefusedImage()).
    bool imageRefused = false;

private:
    // Refuses (reported) a start without exactly this one camera of the
    // product, of an update onto a camera in download mode, or while another
    // start is pending.
    bool refusesStart(const SvCameraDevice &device, SvCameraFirmwareUpdateTool::updateType type);
    // Ends a start that was refused before it reached the controller.
    void refuse(const char *text);
    // Takes the product's job lock for a run on `device`; false (reported)
    // when another program holds it or it cannot be taken.
    bool beginJob(const SvCameraDevice &device, const QString &imagePath);
    // Hands the image's bytes to the controller.
    void launch(const SvFirmwareImage &image);
    // Goes on with the job once its image has been read.
    void takeLoadedImage();
    // The camera of this job is listed as the enumeration it began on.
    bool flashedCameraIsListed() const;

    // What the reading thread hands over, under the mutex.
    struct ImageLoad {
        std::mutex mutex;
        SvFirmwareImage image;
        bool done = false;
    };
    std::shared_ptr<ImageLoad> pendingLoad;
    SvCameraFirmwareUpdateTool::updateType pendingType = SvCameraFirmwareUpdateTool::TypeReset;
    // The identity text of the camera a start was accepted for.
    QString pendingIdentity;
    QTimer loadTimer;
    // Reports the run's result and ends it; the process-wide job ends too
    // once no worker is inside the library any more.
    void finishRun(int error, const char *text);
    void endJobIfDone();
    // After a successful download and reset: waits, bounded, for the camera
    // to come back in normal mode and compares its version with the image's.
    void beginVerification();
    void verifyStep();
    int effectiveVerificationTimeout() const;
    // Refuses a start: the report, and StatusFinished when `finished`.
    void refuseStart(int error, const char *text, bool finished);

    // The process-wide job (SvActiveJob) was begun for the latest run.
    bool jobHeld = false;
    bool verifying = false;
    int expectedVersion = 0;
    // What the flashed camera was when its job started: the identity text
    // and the node's stamp (a node made anew by a replug has another one).
    QString flashingIdentity;
    QByteArray flashingStamp;
    // After the reset: the camera was seen to leave or to re-enumerate, so
    // what answers now is no longer the enumeration that was written.
    bool sawCameraLeave = false;
    // The bound of the wait after the reset, and a short retry for a camera
    // that is listed again but does not open yet.
    QTimer verifyDeadline;
    QTimer verifyRetry;
    QElapsedTimer verifyClock;

    // One entry per started job whose final report has not arrived yet, in
    // start order (reports arrive in that order too); true for a job that was
    // abandoned because its camera went missing. Reports of abandoned jobs are
    // consumed here, so they neither end nor disturb a later run.
    QList<bool> outstandingJobs;
};
