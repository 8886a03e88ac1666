#pragma once

#include "SvCameraFirmwareController.h"

#include <QCameraDevice>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

class SvCameraFirmwareUpdateTool;
class SvMediaDevices;

// The update tool's implementation: owns the flash controller, receives its
// reports and watches the camera list during an update.
class SvCameraFirmwareUpdateToolPrivate : public QObject
{
public:
    explicit SvCameraFirmwareUpdateToolPrivate(SvCameraFirmwareUpdateTool *tool);
    ~SvCameraFirmwareUpdateToolPrivate() override;

    // Reads an image into {"data", "size", "version"}; empty when the file
    // gives no bytes. The version code sits at offsets 22578 (low byte) and
    // 22579 (high byte); a shorter image gets version 0.
    static QMap<QString, QVariant> loadFirmwareFile(const QUrl &url);
    // The bytes of a regular file (or resource) of at most the store's
    // size cap; empty for anything else, which is never opened.
    static QByteArray readImageFile(const QString &path);

    // `update`: the update image, which a camera in download mode must not
    // get (only a factory reset brings it back).
    void startUpdate(const QCameraDevice &device, const QUrl &url, bool update = false);
    void onStateUpdated(SvCameraFirmwareController::State state, int progress);
    void onFilteredVideoInputsChanged();

    SvCameraFirmwareUpdateTool *q = nullptr;
    SvCameraFirmwareController *controller = nullptr;
    QCameraDevice flashingDevice;
    SvMediaDevices *mediaDevices = nullptr;

    // A run is between its accepted start and its updateFinished.
    bool runOpen = false;
    // The camera list was rebuilt since the camera's values were read.
    bool cameraStale = false;
    int verificationTimeoutMs = -1;

private:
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
