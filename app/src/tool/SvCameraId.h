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
// ("/dev/video0"); the node is expanded through sysfs (VFU_SYSFS_ROOT,
// default /sys) into "usb#vid_XXXX&pid_YYYY#/dev/video0", and a node that is
// not a USB device, or whose sysfs entries cannot be read, stays as it is.
QString identityText(const QByteArray &id);

inline QString identityText(const SvCameraDevice &device)
{
    return identityText(device.id());
}

} // namespace SvCameraId
