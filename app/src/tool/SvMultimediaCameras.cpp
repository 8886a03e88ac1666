#include "SvMultimediaCameras.h"

#include "SvCameraId.h"
#include "SvMediaDevices.h"

#include <QCameraDevice>
#include <QMediaDevices>

void SvMultimediaCameras::install(SvMediaDevices *devices)
{
    if (devices->findChild<QMediaDevices *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // Constructing QMediaDevices does not create the backend: the first
    // videoInputs() call does. A backend may report a change while it is
    // being created (GStreamer's does); the list ignores a rebuild asked for
    // from inside its own source call, or it would re-enter the creation
    // (under Qt's lock: a deadlock).
    auto *backend = new QMediaDevices(devices);
    devices->setVideoInputSource([] {
        QList<SvMediaDevices::VideoInput> inputs;
        const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
        for (const QCameraDevice &camera : cameras) {
            const SvCameraDevice device(camera.id(), camera.description());
            inputs.append({device, SvCameraId::identityText(device)});
        }
        return inputs;
    });
    QObject::connect(backend, &QMediaDevices::videoInputsChanged, devices, &SvMediaDevices::updateVideoInputs);
}
