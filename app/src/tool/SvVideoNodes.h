#pragma once

#include "SvMediaDevices.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>

// The video inputs as the system itself lists them, without Qt's multimedia
// backend (its plugin, FFmpeg and their libraries): on Linux the /dev/video
// nodes that answer VIDIOC_QUERYCAP as video capture devices, described by
// their card name and identified through sysfs (SvCameraId), as Qt's FFmpeg
// backend lists them. changed() follows /dev as that backend does. Elsewhere
// isAvailable() is false.
class SvVideoNodes : public QObject
{
    Q_OBJECT

public:
    // With `watch` false, changed() never comes: for a list read once. The
    // watch costs its owner's end a wait of the system's (closing an inotify
    // descriptor takes 10-20 ms on Linux).
    explicit SvVideoNodes(QObject *parent = nullptr, bool watch = true);

    static bool isAvailable();

    // The current capture nodes, in the order of their names.
    QList<SvMediaDevices::VideoInput> videoInputs() const;

Q_SIGNALS:
    void changed();

private:
    QFileSystemWatcher *m_watcher = nullptr;
};
