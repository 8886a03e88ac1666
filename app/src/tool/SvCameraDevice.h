#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

// One camera as the camera list holds it: the id its source names it by (a
// device node on Linux, the system's device path on Windows) and the text to
// show for it. A value of our own, not Qt Multimedia's SvCameraDevice, so the
// list, the update tool and the command line need no multimedia library;
// the window's backend adapter copies the two fields from Qt's values. The
// documents read `id` and `description` as they did on Qt's type.
class SvCameraDevice
{
    Q_GADGET
    Q_PROPERTY(QByteArray id READ id CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)

public:
    SvCameraDevice() = default;
    SvCameraDevice(const QByteArray &id, const QString &description)
        : m_id(id)
        , m_description(description)
    {
    }

    QByteArray id() const { return m_id; }
    QString description() const { return m_description; }
    // No camera: what a default value and an unplugged selection hold.
    bool isNull() const { return m_id.isEmpty(); }

    friend bool operator==(const SvCameraDevice &a, const SvCameraDevice &b)
    {
        return a.m_id == b.m_id && a.m_description == b.m_description;
    }
    friend bool operator!=(const SvCameraDevice &a, const SvCameraDevice &b) { return !(a == b); }

private:
    QByteArray m_id;
    QString m_description;
};

Q_DECLARE_METATYPE(SvCameraDevice)
