/*
 * Follows a V4L2 node's sysfs link to the USB device behind it and builds the identity text from
 * that device's two id attributes. A step that fails returns the id unchanged, so the result
 * carries USB ids or is the id itself.
 */
#include "SvCameraId.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// One line of a sysfs attribute file, or empty.
QString readAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(64)).trimmed();
}

// Built on first use, so it is ready even for callers running during static initialization.
QString &sysfsRoot()
{
    static QString root;
    return root;
}

bool isUsbId(const QString &id)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{4}$"));
    return hex.match(id).hasMatch();
}

} // namespace

void SvCameraId::setSysfsRoot(const QString &root)
{
    sysfsRoot() = root;
}

QString SvCameraId::identityText(const QByteArray &id)
{
    const QString text = QString::fromUtf8(id);
    static const QRegularExpression node(QStringLiteral("^/dev/(video[0-9]+)$"));
    const QRegularExpressionMatch match = node.match(text);
    if (!match.hasMatch())
        return text;
    QString root = sysfsRoot();
    if (root.isEmpty())
        root = QStringLiteral("/sys");
    // videoN/device is the USB interface; its parent is the USB device.
    const QString interfacePath =
        QFileInfo(root + QStringLiteral("/class/video4linux/") + match.captured(1) + QStringLiteral("/device"))
            .canonicalFilePath();
    if (interfacePath.isEmpty())
        return text;
    // Drops the last path component: ".../1-2/1-2:1.0" (the interface) becomes ".../1-2", where
    // the id files are.
    const QString usbDevice = QFileInfo(interfacePath).absolutePath();
    const QString vendor = readAttribute(usbDevice + QStringLiteral("/idVendor")).toLower();
    const QString product = readAttribute(usbDevice + QStringLiteral("/idProduct")).toLower();
    // A parent that is no USB device has no such files; both read as empty and fail here.
    if (!isUsbId(vendor) || !isUsbId(product))
        return text;
    return QStringLiteral("usb#vid_%1&pid_%2#%3").arg(vendor, product, text);
}
