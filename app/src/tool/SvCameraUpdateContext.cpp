/*
 * Registers this class as the framework's context factory and turns repeated page reports into one
 * signal.
 */
#include "SvCameraUpdateContext.h"

#include <HEnvironment.h>

SvCameraUpdateContext::SvCameraUpdateContext()
    : HalvoContext(nullptr)
{
}

HalvoContext *SvCameraUpdateContext::create()
{
    return new SvCameraUpdateContext;
}

void SvCameraUpdateContext::installFactory()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    setFactory(create);
}

QUrl SvCameraUpdateContext::productionFirmwareResourceFolder()
{
    return QUrl::fromLocalFile(HEnvironment::dataDirPath());
}

void SvCameraUpdateContext::notePageShown()
{
    if (m_pageShown)
        return;
    // Set before emitting, so slots read isPageShown() as true and a nested report returns early.
    m_pageShown = true;
    Q_EMIT firstPageShown();
}
