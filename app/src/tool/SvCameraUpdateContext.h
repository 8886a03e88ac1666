#pragma once

#include <HalvoContext.h>

#include <QUrl>

// This program's application context: adds the folder of downloaded firmware.
class SvCameraUpdateContext : public HalvoContext
{
    Q_OBJECT

public:
    static HalvoContext *create();

    // Makes the framework create this class as its context. Only the first call counts.
    static void installFactory();

    // The local-file URL of the framework's data folder, as it is.
    Q_INVOKABLE QUrl productionFirmwareResourceFolder();

private:
    SvCameraUpdateContext();
};
