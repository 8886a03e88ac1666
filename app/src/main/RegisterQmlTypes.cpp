#include "RegisterQmlTypes.h"

#include "SvCameraFirmwareOTAUpdate.h"
#include "SvCameraUpdateContext.h"

#include <HalvoRectShape.h>

#include <QQmlEngine>

namespace {

QObject *contextProvider(QQmlEngine *, QJSEngine *)
{
    // The framework owns the context; HS::initSingleton marked it C++-owned.
    return HalvoContext::instance();
}

} // namespace

void registerQmlTypes()
{
    qmlRegisterSingletonType<SvCameraUpdateContext>("SvCameraUpdateContext", 1, 0,
                                                    "SvCameraUpdateContext", contextProvider);
    qmlRegisterType<HalvoRectShape>("SvCameraUpdate.Controls", 1, 0, "VFURectShape");
    qmlRegisterType<SvCameraFirmwareOTAUpdate>("SvCameraFirmwareOTAUpdate", 1, 0,
                                               "SvCameraFirmwareOTAUpdate");
}
