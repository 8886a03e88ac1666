#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

class SvCameraFirmwareController;

// One flashing job: made by SvCameraFirmwareController::start, runs the
// library calls in run() on its own thread and deletes itself when finished.
class SvCameraFirmwareControllerPrivate : public QThread
{
public:
    SvCameraFirmwareControllerPrivate() = default;
    ~SvCameraFirmwareControllerPrivate() override;

    SvCameraFirmwareController *controller = nullptr;
    QByteArray data;
    qint64 size = 0;
    QString vid;
    QString pid;

protected:
    void run() override;
};
