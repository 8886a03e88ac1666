#pragma once

#include "SvCameraDevice.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The attached cameras of our product: the video inputs of a source, with a
// product-name filter, plus the rules that read a camera's USB ids from its
// device id. One instance per process (instance()), owned by C++ and
// destroyed by the framework's singleton clean-up after the QML engine is
// gone.
//
// The inputs come through one seam (setVideoInputSource): by default the
// system's own device list (SvVideoNodes), which the command line uses; the
// window feeds it from Qt's multimedia backend (SvMultimediaCameras, in the
// window's library, which links Qt Multimedia on top of this one). Either
// way the same identity rules below decide which inputs are ours.
//
// A source is not asked (for the backend: not started) by constructing this
// object but by the first list it is asked for. The window's start-up holds
// that back (deferBackendStart) until it has shown the first page and then
// calls startBackend; until then the list is empty, as with no camera
// attached.
class SvMediaDevices : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString filterProductName READ filterProductName WRITE setFilterProductName NOTIFY filterProductNameChanged)
    Q_PROPERTY(QList<SvCameraDevice> filteredVideoInputs READ filteredVideoInputs NOTIFY filteredVideoInputsChanged)

public:
    ~SvMediaDevices() override;

    static SvMediaDevices *instance();

    QString filterProductName() const;
    void setFilterProductName(const QString &productName);
    QList<SvCameraDevice> filteredVideoInputs() const;

    // Identity of a camera from its device id text (see deviceIdString).
    QString vid(const QString &deviceId) const;
    QString pid(const QString &deviceId) const;
    QString productName(const QString &vid, const QString &pid) const;
    bool isDownloadMode(const QString &vid, const QString &pid) const;
    // The product's ids in normal mode, where a camera comes back after a reset.
    static QString normalModeVid();
    static QString normalModePid();

    // The text that vid() and pid() read for a camera (SvCameraId): its id
    // as UTF-8, a Linux device node expanded through sysfs.
    static QString deviceIdString(const SvCameraDevice &device);
    static QString deviceIdString(const QByteArray &id);

    // One video input as the list rules see it: the camera and its identity text.
    struct VideoInput
    {
        SvCameraDevice device;
        QString deviceId;
    };
    using VideoInputSource = std::function<QList<VideoInput>()>;

    // Where the rebuild takes the video inputs from; an empty function
    // restores the system's device list. A new source counts as not started
    // yet. Whoever sets a source also calls updateVideoInputs() when its
    // inputs change.
    void setVideoInputSource(VideoInputSource source);

    // Takes the video inputs from the system's own device list (SvVideoNodes)
    // and, with followChanges, rebuilds on its changes: the default. Without,
    // the list is read when it is asked for (setFilterProductName,
    // startBackend, updateVideoInputs), for a program that reads it once.
    // False, and nothing changed, where the system has no such list.
    bool useSystemDeviceList(bool followChanges = true);

    // The identity texts of filteredVideoInputs(), index for index.
    QStringList filteredDeviceIds() const;

    // Until startBackend(), rebuilds leave the backend alone and list nothing.
    void deferBackendStart();
    // Starts the backend (once) and rebuilds the list. User interface thread.
    void startBackend();
    bool isBackendStarted() const;

Q_SIGNALS:
    void filterProductNameChanged();
    void filteredVideoInputsChanged();

public Q_SLOTS:
    // The source's inputs changed: rebuilds the list (once the source is started).
    void updateVideoInputs() { updateFilteredVideoInputs(); }

private Q_SLOTS:
    void updateFilteredVideoInputs();

private:
    SvMediaDevices();

    static QString firstCapture(const QString &text, const QString &pattern);

    enum BackendState { BackendNotStarted, BackendDeferred, BackendStarting, BackendStarted };

    QString m_filterProductName;
    QList<SvCameraDevice> m_filteredVideoInputs;
    QStringList m_filteredDeviceIds;
    VideoInputSource m_source;
    class SvVideoNodes *m_systemList = nullptr;
    BackendState m_backend = BackendNotStarted;
};
