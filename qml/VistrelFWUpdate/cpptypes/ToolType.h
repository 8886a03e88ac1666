#pragma once

// The program registers this type at run time (RegisterQmlTypes.cpp); this
// declaration only describes it, so that qmllint and the tooling know it.
#include <QtQml/qqml.h>

#include <SvCameraDevice.h>
#include <SvCameraFirmwareUpdateTool.h>

struct ToolType
{
    Q_GADGET
    QML_FOREIGN(SvCameraFirmwareUpdateTool)
    QML_NAMED_ELEMENT(SvCameraFirmwareUpdateTool)
};

// The camera of its cameraDevice property (also described with the camera list).
struct ToolCameraDeviceType
{
    Q_GADGET
    QML_FOREIGN(SvCameraDevice)
    QML_ANONYMOUS
};
