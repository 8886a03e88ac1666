#include "SvMediaDevices.h"

#include "HS.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>

Q_LOGGING_CATEGORY(lcCameraList, "vfu.camera.list", QtInfoMsg)

namespace {

const QString productVistrel = QStringLiteral("SorvaneVistrel");
const QString normalVid = QStringLiteral("7e51");
const QString normalPid = QStringLiteral("b000");
const QString downloadVid = QStringLiteral("1bcf");
const QString downloadPid = QStringLiteral("0b12");

SvMediaDevices *storedInstance = nullptr;

QMutex &instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

// One line of a sysfs attribute file, or empty.
QString readAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(64)).trimmed();
}

bool isUsbId(const QString &id)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{4}$"));
    return hex.match(id).hasMatch();
}

} // namespace

SvMediaDevices::SvMediaDevices()
    : QMediaDevices(nullptr)
{
    // The base constructor has already created the multimedia backend, so a
    // change signal can no longer fire from inside its creation into a slot
    // that asks the backend for the list again.
    connect(this, &QMediaDevices::videoInputsChanged, this, &SvMediaDevices::updateFilteredVideoInputs);
}

SvMediaDevices::~SvMediaDevices() = default;

SvMediaDevices *SvMediaDevices::instance()
{
    QMutexLocker lock(&instanceMutex());
    if (!storedInstance) {
        storedInstance = new SvMediaDevices;
        // The list is rebuilt on the user interface thread, whoever asked first.
        if (QCoreApplication *app = QCoreApplication::instance(); app && storedInstance->thread() != app->thread())
            storedInstance->moveToThread(app->thread());
        HS::initSingleton(storedInstance, [] {
            QMutexLocker cleanupLock(&instanceMutex());
            if (storedInstance) {
                delete storedInstance;
                storedInstance = nullptr;
            }
        });
    }
    return storedInstance;
}

QString SvMediaDevices::filterProductName() const
{
    return m_filterProductName;
}

void SvMediaDevices::setFilterProductName(const QString &productName)
{
    if (productName == m_filterProductName)
        return;
    m_filterProductName = productName;
    Q_EMIT filterProductNameChanged();
    updateFilteredVideoInputs();
}

QList<QCameraDevice> SvMediaDevices::filteredVideoInputs() const
{
    return m_filteredVideoInputs;
}

QString SvMediaDevices::vid(const QString &deviceId) const
{
    return firstCapture(deviceId, QStringLiteral(".*vid_([0-9A-Za-z]{4}).*$"));
}

QString SvMediaDevices::pid(const QString &deviceId) const
{
    return firstCapture(deviceId, QStringLiteral(".*pid_([0-9A-Za-z]{4}).*$"));
}

QString SvMediaDevices::productName(const QString &vid, const QString &pid) const
{
    if (vid == normalVid && pid == normalPid)
        return productVistrel;
    if (vid == downloadVid && pid == downloadPid)
        return productVistrel;
    return {};
}

bool SvMediaDevices::isDownloadMode(const QString &vid, const QString &pid) const
{
    return productName(vid, pid) == productVistrel && vid == downloadVid && pid == downloadPid;
}

QString SvMediaDevices::deviceIdString(const QCameraDevice &device)
{
    return deviceIdString(device.id());
}

QString SvMediaDevices::deviceIdString(const QByteArray &id)
{
    const QString text = QString::fromUtf8(id);
    static const QRegularExpression node(QStringLiteral("^/dev/(video[0-9]+)$"));
    const QRegularExpressionMatch match = node.match(text);
    if (!match.hasMatch())
        return text;
    QString root = qEnvironmentVariable("VFU_SYSFS_ROOT");
    if (root.isEmpty())
        root = QStringLiteral("/sys");
    // videoN/device is the USB interface; its parent is the USB device.
    const QString interfacePath =
        QFileInfo(root + QStringLiteral("/class/video4linux/") + match.captured(1) + QStringLiteral("/device"))
            .canonicalFilePath();
    if (interfacePath.isEmpty())
        return text;
    const QString usbDevice = QFileInfo(interfacePath).absolutePath();
    const QString vendor = readAttribute(usbDevice + QStringLiteral("/idVendor")).toLower();
    const QString product = readAttribute(usbDevice + QStringLiteral("/idProduct")).toLower();
    if (!isUsbId(vendor) || !isUsbId(product))
        return text;
    return QStringLiteral("usb#vid_%1&pid_%2#%3").arg(vendor, product, text);
}

void SvMediaDevices::updateFilteredVideoInputs()
{
    m_filteredVideoInputs.clear();
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    for (const QCameraDevice &input : inputs) {
        if (m_filterProductName.isEmpty())
            continue;
        const QString deviceId = deviceIdString(input);
        if (productName(vid(deviceId), pid(deviceId)) == m_filterProductName)
            m_filteredVideoInputs.append(input);
    }
    qCDebug(lcCameraList) << "camera list rebuilt:" << m_filteredVideoInputs.size() << "of" << inputs.size()
                          << "video inputs pass the filter" << m_filterProductName;
    Q_EMIT filteredVideoInputsChanged();
}

QString SvMediaDevices::firstCapture(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(pattern);
    QString result;
    if (text.isEmpty())
        return result;
    const QRegularExpressionMatch match = expression.match(text, 0);
    if (match.hasMatch())
        result = match.captured(1);
    return result;
}
