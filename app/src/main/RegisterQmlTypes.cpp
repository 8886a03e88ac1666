/*
 * Registers the C++ classes that the QML documents import, each as version 1.0 of its module.
 * Classes registered as plain types are created by the documents themselves, while the singletons
 * come from provider functions that hand out the process's shared instance.
 */
#include "RegisterQmlTypes.h"

#include "SvCameraFirmwareOTAUpdate.h"
#include "SvCameraFirmwareUpdateTool.h"
#include "SvCameraUpdateContext.h"
#include "SvMediaDevices.h"

#include <HalvoRectShape.h>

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
    return SvMediaDevices::instance();
}

} // namespace

void registerQmlTypes()
{
    qmlRegisterType<SvCameraFirmwareUpdateTool>("SvCameraFirmwareUpdateTool", 1, 0,
                                                "SvCameraFirmwareUpdateTool");
    // The provider returns the instance as a plain QObject, so documents find the members of
    // SvCameraUpdateContext only if HalvoContext::instance() really is one.
    qmlRegisterSingletonType<SvCameraUpdateContext>("SvCameraUpdateContext", 1, 0,
                                                    "SvCameraUpdateContext", contextProvider);
    // Documents know this class as VFURectShape, not by its C++ name.
    qmlRegisterType<HalvoRectShape>("SvCameraUpdate.Controls", 1, 0, "VFURectShape");
    qmlRegisterSingletonType<SvMediaDevices>("SvMediaDevices", 1, 0, "SvMediaDevices",
                                             mediaDevicesProvider);
    qmlRegisterType<SvCameraFirmwareOTAUpdate>("SvCameraFirmwareOTAUpdate", 1, 0,
                                               "SvCameraFirmwareOTAUpdate");
}
