// Drives the simulated camera of the sandbox the test runs in and reads its
// state, in this process through the simulator's state code (the same steps
// as vfu-camera-sim): a test program that forks while it has threads leaves
// ThreadSanitizer blind, so the control command is not run from here.
#pragma once

#include <CameraSim.h>

#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace SimCamera {

// Runs the control command, `vfu-camera-sim ARGS…`; true on success. It
// forks: the functions below do the same in this process.
inline bool run(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qEnvironmentVariable("VFU_CAMERA_SIM"), args);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        qWarning() << "vfu-camera-sim" << args << "did not finish";
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "vfu-camera-sim" << args.join(QLatin1Char(' ')) << "failed:" << process.readAll();
        return false;
    }
    return true;
}

inline bool inSandbox()
{
    return !camsim::stateDir().empty();
}

inline camsim::Camera state(int index = 0)
{
    camsim::Camera c;
    camsim::load(index, c);
    return c;
}

// Applies one change to camera `index` under the state folder's lock, as
// the control command does; false (with a warning) when it cannot.
template<typename Change>
bool change(int index, Change &&apply)
{
    camsim::Lock lock;
    if (!lock.ok()) {
        qWarning() << "cannot lock the camera state folder";
        return false;
    }
    camsim::Camera c;
    camsim::load(index, c);
    c.index = index;
    std::string error;
    if (!apply(c, error) || !camsim::save(c, &error)) {
        qWarning() << "camera" << index << ":" << QString::fromStdString(error);
        return false;
    }
    return true;
}

inline bool plug(int index = 0, int version = 8231, bool downloadMode = false)
{
    return change(index, [&](camsim::Camera &c, std::string &error) {
        if (c.attached) {
            error = "already plugged in";
            return false;
        }
        c.version = version;
        c.downloadMode = downloadMode;
        c.reenumerating = false;
        return camsim::plugNode(c, &error);
    });
}

// Unplugs the camera if it is in (or about to come back); cancels a pending
// re-enumeration like the control command does.
inline bool unplug(int index = 0)
{
    camsim::Camera known;
    if (!camsim::load(index, known))
        return true; // never plugged in
    return change(index, [](camsim::Camera &c, std::string &) {
        if (c.attached)
            camsim::unplugNode(c);
        c.reenumerating = false;
        return true;
    });
}

// In one step camera 0 is back at its node in the given mode and version
// (vfu-camera-sim reenumerate).
inline bool reenumerate(bool downloadMode, int version)
{
    return change(0, [&](camsim::Camera &c, std::string &error) {
        c.downloadMode = downloadMode;
        c.version = version;
        c.reenumerating = false;
        return camsim::reenumerateInPlace(c, &error);
    });
}

inline bool failOpen()
{
    return change(0, [](camsim::Camera &c, std::string &) { return c.failOpen = true; });
}

inline bool failWriteAt(int percent)
{
    return change(0, [percent](camsim::Camera &c, std::string &) {
        c.failWriteAt = percent;
        return true;
    });
}

inline bool clearFaults()
{
    return change(0, [](camsim::Camera &c, std::string &) {
        c.failOpen = false;
        c.failWriteAt = -1;
        c.unplugAt = -1;
        return true;
    });
}

inline bool setFlashMs(int ms)
{
    return change(0, [ms](camsim::Camera &c, std::string &) {
        c.flashMs = ms;
        return true;
    });
}

// Camera 0 plugged in afresh: no faults, the given version and mode, and a
// short download of `steps` progress reports.
inline bool plugFresh(int version = 8231, bool downloadMode = false, int flashMs = 300, int steps = 20)
{
    return unplug(0) && change(0, [&](camsim::Camera &c, std::string &) {
               c.failOpen = false;
               c.failWriteAt = -1;
               c.unplugAt = -1;
               c.flashMs = flashMs;
               c.progressSteps = steps;
               c.reenumerateMs = 50;
               c.callbackThread = "caller";
               return true;
           }) && plug(0, version, downloadMode);
}

} // namespace SimCamera
