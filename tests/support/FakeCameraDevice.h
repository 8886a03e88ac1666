// Camera values for tests that run without any camera backend, made the way
// the program makes them from the system's device list (SvCameraDeviceValue).
// A test must verify layoutMatches() before use.
#pragma once

#include "SvCameraDeviceValue.h"

namespace FakeCameraDevice {

inline QCameraDevice make(const QByteArray &id, const QString &description,
                          QCameraDevice::Position position = QCameraDevice::UnspecifiedPosition,
                          const QList<QSize> &photoResolutions = {})
{
    return SvCameraDeviceValue::make(id, description, position, photoResolutions);
}

inline bool layoutMatches()
{
    return SvCameraDeviceValue::layoutMatches();
}

} // namespace FakeCameraDevice
