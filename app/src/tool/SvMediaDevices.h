#pragma once

#include <QCameraDevice>
#include <QList>
#include <QMediaDevices>
#include <QString>
#include <QStringList>

#include <functional>

// The attached cameras of our product: QMediaDevices with a product-name
// filter, plus the rules that read a camera's USB ids from its device id.
// One instance per process (instance()), owned by C++ and destroyed by the
// framework's singleton clean-up after the QML engine is gone.
//
// Qt's multimedia backend (plugin, codec tables, device scan) is not started
// by constructing this object but by the first list it is asked for. The
// program's start-up holds that back (deferBackendStart) until its window
// has shown the first page and then calls startBackend; until then the
// list is empty, as with no camera attached.
class SvMediaDevices : public QMediaDevices
{
    Q_OBJECT
    Q_PROPERTY(QString filterProductName READ filterProductName WRITE setFilterProductName NOTIFY filterProductNameChanged)
    Q_PROPERTY(QList<QCameraDevice> filteredVideoInputs READ filteredVideoInputs NOTIFY filteredVideoInputsChanged)

public:
    ~SvMediaDevices() override;

    static SvMediaDevices *instance();

    QString filterProductName() const;
    void setFilterProductName(const QString &productName);
    QList<QCameraDevice> filteredVideoInputs() const;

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
    static QString deviceIdString(const QCameraDevice &device);
    static QString deviceIdString(const QByteArray &id);

    // One video input as the list rules see it: the camera and its identity text.
    struct VideoInput
    {
        QCameraDevice device;
        QString deviceId;
    };
    using VideoInputSource = std::function<QList<VideoInput>()>;

    // Where the rebuild takes the video inputs from: Qt's backend (through
    // SvCameraId) unless another source is set; an empty function restores
    // it. A new source counts as not started yet.
    void setVideoInputSource(VideoInputSource source);

    // Takes the video inputs from the system's own device list (SvVideoNodes)
    // and rebuilds on its changes, so Qt's multimedia backend is never
    // started: for the command line. False, and nothing changed, where the
    // system has no such list.
    bool useSystemDeviceList();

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

private Q_SLOTS:
    void updateFilteredVideoInputs();

private:
    SvMediaDevices();

    static QString firstCapture(const QString &text, const QString &pattern);

    enum BackendState { BackendNotStarted, BackendDeferred, BackendStarting, BackendStarted };

    QString m_filterProductName;
    QList<QCameraDevice> m_filteredVideoInputs;
    QStringList m_filteredDeviceIds;
    VideoInputSource m_source;
    BackendState m_backend = BackendNotStarted;
};
