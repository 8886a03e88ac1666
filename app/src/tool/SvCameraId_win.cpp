#include "SvCameraId.h"

// The Windows camera enumeration names a camera by its device interface
// path, which carries the USB vendor and product ids already.
QString SvCameraId::identityText(const QByteArray &id)
{
    return QString::fromUtf8(id);
}
