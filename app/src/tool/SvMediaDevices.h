#pragma once

#include <QCameraDevice>
#include <QList>
#include <QMediaDevices>
#include <QString>

// The attached cameras of our product: QMediaDevices with a product-name
// filter, plus the rules that read a camera's USB ids from its device id.
// One instance per process (instance()), owned by C++ and destroyed by the
// framework's singleton clean-up after the QML engine is gone.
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

    // The text that vid() and pid() read for a camera: its id as UTF-8. A
    // Linux device node ("/dev/video0", as the FFmpeg backend names cameras)
    // is expanded through sysfs (VFU_SYSFS_ROOT, default /sys) into
    // "usb#vid_XXXX&pid_YYYY#/dev/video0"; a node that is not a USB device,
    // or whose sysfs entries cannot be read, stays as it is.
    static QString deviceIdString(const QCameraDevice &device);
    static QString deviceIdString(const QByteArray &id);

Q_SIGNALS:
    void filterProductNameChanged();
    void filteredVideoInputsChanged();

private Q_SLOTS:
    void updateFilteredVideoInputs();

private:
    SvMediaDevices();

    static QString firstCapture(const QString &text, const QString &pattern);

    QString m_filterProductName;
    QList<QCameraDevice> m_filteredVideoInputs;
};
