#pragma once

// The program registers this type at run time (RegisterQmlTypes.cpp); this
// declaration only describes it, so that qmllint and the tooling know it.
#include <QtQml/qqml.h>

#include <SvCameraFirmwareUpdateTool.h>

struct ToolType
{
    Q_GADGET
    QML_FOREIGN(SvCameraFirmwareUpdateTool)
    QML_NAMED_ELEMENT(SvCameraFirmwareUpdateTool)
};
