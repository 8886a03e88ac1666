#pragma once

#include "SvMediaDevices.h"

#include <QObject>
#include <QStringList>

// Records the camera list's signals in order while it lives: "filter" for
// filterProductNameChanged, "list:N" (N cameras listed) for filteredVideoInputsChanged.
class CameraListSignals : public QObject
{
public:
    explicit CameraListSignals(SvMediaDevices *devices)
    {
        connect(devices, &SvMediaDevices::filterProductNameChanged, this, [this] { order << QStringLiteral("filter"); });
        connect(devices, &SvMediaDevices::filteredVideoInputsChanged, this, [this, devices] {
            order << QStringLiteral("list:%1").arg(devices->filteredVideoInputs().size());
        });
    }

    QStringList order;
};
