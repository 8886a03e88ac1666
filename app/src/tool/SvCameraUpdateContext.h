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

    // The tool document reports each page it has shown; the start-up holds
    // the camera backend back until the first one.
    Q_INVOKABLE void notePageShown();
    bool isPageShown() const { return m_pageShown; }

Q_SIGNALS:
    // Once, at the first notePageShown().
    void firstPageShown();

private:
    SvCameraUpdateContext();

    bool m_pageShown = false;
};
