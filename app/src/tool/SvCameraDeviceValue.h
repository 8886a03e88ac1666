// Camera values made outside Qt's multimedia backends: Qt makes QCameraDevice
// values only inside its backends, and its private header is not installed
// with Qt, so this declares Qt 6.4's private data class with the same
// members (QCameraDevice names it its friend) and builds values through it.
// layoutMatches() checks, through the public accessors, that the library
// reads back what was written; callers must not make values when it fails
// (another Qt), and use the backend instead.
#pragma once

#include <QByteArray>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>

// The members below are those of Qt 6.4's QCameraDevicePrivate. Another Qt
// may order or name them differently: check its qcameradevice_p.h before
// widening this range.
static_assert(QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0),
              "SvCameraDeviceValue declares Qt 6.4's private QCameraDevice layout");

QT_BEGIN_NAMESPACE
class QCameraDevicePrivate : public QSharedData
{
public:
    QByteArray id;
    QString description;
    bool isDefault = false;
    QCameraDevice::Position position = QCameraDevice::UnspecifiedPosition;
    int orientation = 0;
    QList<QSize> photoResolutions;
    QList<QCameraFormat> videoFormats;

    QCameraDevice create() { return QCameraDevice(this); }
};
QT_END_NAMESPACE

namespace SvCameraDeviceValue {

inline QCameraDevice make(const QByteArray &id, const QString &description,
                          QCameraDevice::Position position = QCameraDevice::UnspecifiedPosition,
                          const QList<QSize> &photoResolutions = {}, bool isDefault = false)
{
    auto *d = new QCameraDevicePrivate;
    d->id = id;
    d->description = description;
    d->isDefault = isDefault;
    d->position = position;
    d->photoResolutions = photoResolutions;
    return d->create();
}

inline bool layoutMatches()
{
    const QList<QSize> sizes{QSize(640, 480), QSize(1280, 720)};
    const QCameraDevice device = make("probe-id", QStringLiteral("probe"), QCameraDevice::FrontFace, sizes);
    return device.id() == "probe-id" && device.description() == QLatin1String("probe") && !device.isDefault()
        && device.position() == QCameraDevice::FrontFace && device.photoResolutions() == sizes
        && device.videoFormats().isEmpty()
        && make("probe-id", QStringLiteral("probe"), QCameraDevice::BackFace, {}, true).isDefault()
        && device == make("probe-id", QStringLiteral("probe"), QCameraDevice::FrontFace, sizes)
        && device != make("other-id", QStringLiteral("probe"), QCameraDevice::FrontFace, sizes);
}

} // namespace SvCameraDeviceValue
