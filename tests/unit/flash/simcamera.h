// Drives the simulated camera of the sandbox the test runs in, through the
// control command in $VFU_CAMERA_SIM, and reads its state.
#pragma once

#include <CameraSim.h>

#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace SimCamera {

// Runs `vfu-camera-sim ARGS…`; true on success.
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
    return !qEnvironmentVariableIsEmpty("VFU_CAMERA_SIM") && !camsim::stateDir().empty();
}

// Camera 0 plugged in afresh: no faults, the given version and mode, and a
// short download of `steps` progress reports.
inline bool plugFresh(int version = 8231, bool downloadMode = false, int flashMs = 300, int steps = 20)
{
    camsim::Camera c;
    if (camsim::load(0, c) && (c.attached || c.reenumerating) && !run({QStringLiteral("unplug")}))
        return false;
    QStringList plug{QStringLiteral("plug"), QStringLiteral("--version"), QString::number(version)};
    if (downloadMode)
        plug << QStringLiteral("--download-mode");
    return run(plug) && run({QStringLiteral("clear")})
        && run({QStringLiteral("set"), QStringLiteral("flash_ms"), QString::number(flashMs)})
        && run({QStringLiteral("set"), QStringLiteral("progress_steps"), QString::number(steps)})
        && run({QStringLiteral("set"), QStringLiteral("reenumerate_ms"), QStringLiteral("50")})
        && run({QStringLiteral("set"), QStringLiteral("callback_thread"), QStringLiteral("caller")});
}

inline camsim::Camera state()
{
    camsim::Camera c;
    camsim::load(0, c);
    return c;
}

} // namespace SimCamera
