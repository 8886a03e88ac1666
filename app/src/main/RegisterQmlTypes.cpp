#include "RegisterQmlTypes.h"

#include "SvCameraFirmwareOTAUpdate.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraLibrary.h"
#include "SvCameraUpdateContext.h"
#include "SvMediaDevices.h"
#include "SvMultimediaCameras.h"

#include <HalvoRectShape.h>

#include <QJSEngine>
#include <QQmlEngine>

namespace {

QObject *contextProvider(QQmlEngine *, QJSEngine *)
{
    // The framework owns the context; HS::initSingleton marked it C++-owned.
    return HalvoContext::instance();
}

QObject *mediaDevicesProvider(QQmlEngine *, QJSEngine *)
{
    // Process-wide; HS::initSingleton marked it C++-owned, so no engine deletes it.
    // The documents see the cameras of Qt's multimedia backend.
    SvMediaDevices *devices = SvMediaDevices::instance();
    SvMultimediaCameras::install(devices);
    return devices;
}

// Whether the camera library can flash at all (false: the vendor's library
// is not installed), as the documents ask it.
QJSValue cameraLibraryProvider(QQmlEngine *, QJSEngine *engine)
{
    QJSValue library = engine->newObject();
    library.setProperty(QStringLiteral("isAvailable"), SvCameraLibrary::instance()->isAvailable());
    return library;
}

} // namespace

void registerQmlTypes()
{
    qmlRegisterType<SvCameraFirmwareUpdateTool>("SvCameraFirmwareUpdateTool", 1, 0,
                                                "SvCameraFirmwareUpdateTool");
    qmlRegisterSingletonType<SvCameraUpdateContext>("SvCameraUpdateContext", 1, 0,
                                                    "SvCameraUpdateContext", contextProvider);
    qmlRegisterType<HalvoRectShape>("SvCameraUpdate.Controls", 1, 0, "VFURectShape");
    qmlRegisterSingletonType<SvMediaDevices>("SvMediaDevices", 1, 0, "SvMediaDevices",
                                             mediaDevicesProvider);
    qmlRegisterType<SvCameraFirmwareOTAUpdate>("SvCameraFirmwareOTAUpdate", 1, 0,
                                               "SvCameraFirmwareOTAUpdate");
    qmlRegisterSingletonType("SvCameraLibrary", 1, 0, "SvCameraLibrary", cameraLibraryProvider);
}
