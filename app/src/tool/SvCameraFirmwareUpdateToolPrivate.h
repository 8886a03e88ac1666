#pragma once

#include "SvCameraFirmwareController.h"

#include <QCameraDevice>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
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

    void startUpdate(const QCameraDevice &device, const QUrl &url);
    void onStateUpdated(SvCameraFirmwareController::State state, int progress);
    void onFilteredVideoInputsChanged();

    SvCameraFirmwareUpdateTool *q = nullptr;
    SvCameraFirmwareController *controller = nullptr;
    QCameraDevice flashingDevice;
    SvMediaDevices *mediaDevices = nullptr;

private:
    // One entry per started job whose final report has not arrived yet, in
    // start order (reports arrive in that order too); true for a job that was
    // abandoned because its camera went missing. Reports of abandoned jobs are
    // consumed here, so they neither end nor disturb a later run.
    QList<bool> outstandingJobs;
};
