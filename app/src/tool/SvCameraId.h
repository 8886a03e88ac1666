#pragma once

#include "SvCameraDevice.h"

#include <QByteArray>
#include <QString>

// The text a camera's USB ids are read from (SvMediaDevices::vid and pid):
// one function, one file per system beside this header.
namespace SvCameraId {

// The identity text of a camera id. On Windows the id already holds the USB
// ids ("\\?\usb#vid_7e51&pid_b000&mi_00#…") and is returned as it is. On
// Linux, Qt's FFmpeg backend names a camera by its device node
// ("/dev/video0"); the node is expanded through /sys into
// "usb#vid_XXXX&pid_YYYY#/dev/video0", and a node that is not a USB device,
// or whose sysfs entries cannot be read, stays as it is. (The camera
// sandbox lays its fake entries over /sys/class/video4linux.)
QString identityText(const QByteArray &id);

// For the tests: the folder that stands for /sys (empty: /sys again). Set it
// before cameras are listed; it is not guarded against other threads.
// Windows reads no sysfs: there it does nothing.
#if defined(Q_OS_WIN)
inline void setSysfsRoot(const QString &) {}
#else
void setSysfsRoot(const QString &root);
#endif

inline QString identityText(const SvCameraDevice &device)
{
    return identityText(device.id());
}

} // namespace SvCameraId
