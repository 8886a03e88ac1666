#include "StartupPlatform.h"

#include <QByteArray>
#include <QtGlobal>

void vfuInitializeProcess()
{
#if defined(Q_OS_LINUX)
    // Qt 6.4's GStreamer backend numbers cameras ("0", "1", …) and so hides
    // their USB ids; the FFmpeg backend lists /dev/video nodes, which sysfs
    // maps to the ids (SvCameraId). A user's own choice stays in force.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
}
