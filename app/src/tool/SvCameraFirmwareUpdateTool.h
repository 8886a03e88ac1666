#pragma once

#include "SvCameraDevice.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class SvMediaDevices;
class SvCameraFirmwareUpdateToolPrivate;
class SvFirmwareImage;

// What the documents flash the camera through: derives the camera's identity
// and firmware version, the update image's version, and turns the flash
// controller's reports into status, progress and one updateFinished per run.
class SvCameraFirmwareUpdateTool : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl updateFirmwareFile READ updateFirmwareFile WRITE setUpdateFirmwareFile NOTIFY updateFirmwareFileChanged)
    Q_PROPERTY(QUrl resetFirmwareFile READ resetFirmwareFile WRITE setResetFirmwareFile NOTIFY resetFirmwareFileChanged)
    Q_PROPERTY(SvCameraDevice cameraDevice READ cameraDevice WRITE setCameraDevice RESET resetCameraDevice NOTIFY cameraDeviceChanged)
    Q_PROPERTY(ToolStatus status READ status NOTIFY stateChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString deviceProductionName READ deviceProductionName NOTIFY deviceProductionNameChanged)
    Q_PROPERTY(int deviceFirmwareVersion READ deviceFirmwareVersion NOTIFY deviceFirmwareVersionChanged)
    Q_PROPERTY(int updateFirmwareVersion READ updateFirmwareVersion NOTIFY updateFirmwareVersionChanged)
    Q_PROPERTY(int isInDownloadMode READ isInDownloadMode NOTIFY isInDownloadModeChanged)
    // The camera's version could not be read because another program is
    // flashing it.
    Q_PROPERTY(bool isCameraBusy READ isCameraBusy NOTIFY isCameraBusyChanged)

public:
    enum ToolStatus {
        StatusNone = 0,
        StatusUpdating = 1,
        StatusFinished = 2,
    };
    Q_ENUM(ToolStatus)

    enum Error {
        ErrorNone = 0,
        ErrorDeviceNotFound = 1,
        ErrorUpdateFail = 2,
        ErrorDevieseMissing = 3,
        // Refused: more than one camera of the product is attached.
        ErrorMultipleDevices = 4,
        // Flashed and reset, but another camera of the product was attached
        // before the result was known: which camera answered cannot be told.
        ErrorNotProven = 5,
        // Refused: another program is flashing, or no job lock can be had.
        ErrorDeviceBusy = 6,
    };
    Q_ENUM(Error)

    enum updateType {
        TypeReset = 0,
        TypeUpdate = 1,
    };
    Q_ENUM(updateType)

    explicit SvCameraFirmwareUpdateTool(QObject *parent = nullptr);
    ~SvCameraFirmwareUpdateTool() override;

    QUrl updateFirmwareFile() const { return m_updateFirmwareFile; }
    void setUpdateFirmwareFile(const QUrl &url);

    QUrl resetFirmwareFile() const { return m_resetFirmwareFile; }
    void setResetFirmwareFile(const QUrl &url);

    SvCameraDevice cameraDevice() const { return m_cameraDevice; }
    void setCameraDevice(const SvCameraDevice &device);
    void resetCameraDevice();

    ToolStatus status() const { return m_status; }
    int progress() const { return m_progress; }
    QString deviceProductionName() const { return m_deviceProductionName; }
    int deviceFirmwareVersion() const { return m_deviceFirmwareVersion; }
    int updateFirmwareVersion() const { return m_updateFirmwareVersion; }
    int isInDownloadMode() const { return m_isInDownloadMode ? 1 : 0; }
    bool isCameraBusy() const { return m_isCameraBusy; }

    Q_INVOKABLE void startUpdate(SvCameraFirmwareUpdateTool::updateType type);
    // The same with an image the caller has read already (the command line,
    // which shows what it checked): the checks run on that value and its
    // bytes are flashed; nothing is read again.
    void startUpdateWith(SvCameraFirmwareUpdateTool::updateType type, const SvFirmwareImage &image);

    // "vid", "pid" and "deviceFirmwareVersion" of a camera; empty for a null one.
    QMap<QString, QVariant> deviceInfo(const SvCameraDevice &device);

    // How long a flash waits, after the camera's reset, for the camera to
    // come back in normal mode with the image's version. -1 (the default):
    // 30 s.
    void setVerificationTimeout(int ms);
    int verificationTimeout() const;

    // Whether the last run ended (or was refused) because its firmware image
    // is not one for this camera: a fault of the file, not of the camera.
    // Reported with ErrorUpdateFail, which the pages treat as any failure.
    bool lastRunRefusedImage() const;

Q_SIGNALS:
    void updateFinished(int errorCode, QString message);
    void progressChanged();
    void updateFirmwareFileChanged();
    void resetFirmwareFileChanged();
    void cameraDeviceChanged();
    void stateChanged();
    void deviceProductionNameChanged();
    void deviceFirmwareVersionChanged();
    void updateFirmwareVersionChanged();
    void isInDownloadModeChanged();
    void isCameraBusyChanged();

private:
    friend class SvCameraFirmwareUpdateToolPrivate;

    void setProgress(int progress);
    void setStatus(ToolStatus status);
    // Compare, assign, emit: the one way a property member changes.
    template<typename T>
    bool assign(T &member, const T &value, void (SvCameraFirmwareUpdateTool::*notify)());
    // Derives name, version and mode from the current camera.
    void readCameraInfo();

    QUrl m_updateFirmwareFile;
    QUrl m_resetFirmwareFile;
    SvCameraDevice m_cameraDevice;
    // The identity text the derived values were read for: on Linux a camera
    // re-enumerated at the same node compares equal but may carry other ids.
    QString m_cameraIdentity;
    ToolStatus m_status = StatusNone;
    int m_progress = 0;
    QString m_deviceProductionName;
    int m_deviceFirmwareVersion = 0;
    int m_updateFirmwareVersion = 0;
    bool m_isInDownloadMode = false;
    bool m_isCameraBusy = false;
    SvMediaDevices *mediaDevices = nullptr;
    SvCameraFirmwareUpdateToolPrivate *d = nullptr;
};
