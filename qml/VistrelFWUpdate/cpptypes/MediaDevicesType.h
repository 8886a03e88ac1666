#pragma once

// The program registers this type at run time (RegisterQmlTypes.cpp); this
// declaration only describes it, so that qmllint and the tooling know it.
#include <QtQml/qqml.h>

#include <SvCameraDevice.h>
#include <SvMediaDevices.h>

struct MediaDevicesType
{
    Q_GADGET
    QML_FOREIGN(SvMediaDevices)
    QML_NAMED_ELEMENT(SvMediaDevices)
    QML_SINGLETON
};

// The list's (and the tool's) camera value: read by the documents, never made there.
struct CameraDeviceType
{
    Q_GADGET
    QML_FOREIGN(SvCameraDevice)
    QML_ANONYMOUS
};
