// The camera a flashing test works on: the simulated camera of the sandbox
// when the test runs inside one (the vendor stand-in, end to end), otherwise
// the scripted fake library. Either way the recording layer (LibraryTrace)
// sits in front, so both give the same trace.
#pragma once

#include "FakeCameraLibrary.h"
#include "SvActiveJob.h"
#include "LibraryTrace.h"
#include "SimCamera.h"

#include <QTemporaryDir>

namespace TestCamera {

inline bool sandbox()
{
    return SimCamera::inSandbox();
}

inline FakeCameraLibrary &fake()
{
    static FakeCameraLibrary library;
    return library;
}

// Call once, before the first controller is made.
inline void install()
{
    // The flashing lock of this test alone (the sandbox has a /run/lock of
    // its own; outside one, the machine's must stay untouched).
    if (!sandbox()) {
        static QTemporaryDir lockFolder;
        SvActiveJob::setLockFolder(lockFolder.path());
    }
    if (sandbox())
        LibraryTrace::install();
    else
        LibraryTrace::install(&fake());
}

// Camera 0 plugged in afresh: no faults, the given version and mode, and a
// short download of 20 progress steps.
inline bool plugFresh(int version = 8231, bool downloadMode = false, int flashMs = 300)
{
    if (sandbox())
        return SimCamera::plugFresh(version, downloadMode, flashMs, 20);
    fake().plug(version, downloadMode);
    fake().setStepDelayMs(flashMs / 20);
    return true;
}

inline bool unplug()
{
    if (sandbox())
        return SimCamera::unplug();
    fake().unplug();
    return true;
}

inline bool failOpen()
{
    if (sandbox())
        return SimCamera::failOpen();
    fake().failOpen(true);
    return true;
}

inline bool failWriteAt(int percent)
{
    if (sandbox())
        return SimCamera::failWriteAt(percent);
    fake().failWriteAt(percent);
    return true;
}

inline int version()
{
    return sandbox() ? int(SimCamera::state().version) : int(fake().camera().version);
}

inline bool downloadMode()
{
    return sandbox() ? SimCamera::state().downloadMode : fake().camera().downloadMode;
}

} // namespace TestCamera
