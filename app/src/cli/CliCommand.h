#pragma once

#include "CliExitCode.h"
#include "SvCameraDevice.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class SvCameraFirmwareOTAUpdate;
class SvFirmwareImage;
class SvCameraFirmwareUpdateTool;

namespace CliOutput {
class Progress;
}

// The window's names: the command line shares its settings (the language),
// its data folder and its firmware store.
inline QString cliApplicationName() { return QStringLiteral("VistrelFWUpdate"); }
inline QString cliApplicationVersion() { return QStringLiteral(VFU_VERSION); }

struct CliOptions
{
    QString command;
    QString device; // --device NODE, empty for none
    QString file;   // update --file PATH
    QByteArray fileBytes; // the same path as it came in argv
    bool json = false;
    bool yes = false;
    bool quiet = false; // no progress on standard error
};

// One run of one command. The work is done by the program's own objects
// (the camera list, the online update object, the update tool); a command
// only picks the camera, drives them, waits for their signals and reports
// the outcome in words (or one JSON object) and as an exit code.
//
// This class is the shared core (start, stop, choosing the camera, the
// online check, the job-lock probe, the outcome); each command is a class
// and a unit of its own over it: CliListCommand, CliCheckCommand,
// CliDownloadCommand, CliFlashCommand (update and reset). The texts and
// file checks they share are in CliSupport.
class CliCommand : public QObject
{
    Q_OBJECT

public:
    // The command that options.command names; null for none.
    static std::unique_ptr<CliCommand> create(const CliOptions &options);
    ~CliCommand() override;

    CliExitCode run();

    // A stop request (Ctrl+C, SIGTERM, SIGHUP): cancels before a flash,
    // with 128 + the signal's number; during one it says so and lets the
    // flash finish.
    void stop(int signalNumber);

protected:
    explicit CliCommand(const CliOptions &options, QObject *parent = nullptr);

    // The command's own work, after the core has made the objects.
    virtual CliExitCode execute() = 0;
    // Whether the camera list must follow plugs and unplugs while the
    // command runs (a flash watches its camera); else it is read once.
    virtual bool followsCameraChanges() const { return false; }

    // The camera to work on: the one at --device, else the only one. With
    // `required` false, no camera is not an error (the result stays null).
    CliExitCode selectCamera(bool required, SvCameraDevice *camera);
    QJsonObject describeCamera(const SvCameraDevice &camera);
    // Whether another attached camera has the same vendor and product ids.
    bool sharesUsbIds(const SvCameraDevice &camera) const;
    // Any listed camera of the product in normal mode.
    bool hasNormalModeCamera() const;

    // Runs the online check: Ok when it ended with an offer from the service
    // or up to date (the status tells which), else the failure, reported.
    CliExitCode runCheck();
    // The stored file (path, or empty) after a rescan of the store.
    QString storedFilePath();

    CliExitCode refuseIfBusy();
    CliExitCode loadImageFile(const QString &path, SvFirmwareImage *image, const QString &shownAs = {});

    // Runs the event loop until finishWith() (or a stop) decides the step.
    CliExitCode wait();
    void finishWith(CliExitCode code);
    CliExitCode fail(CliExitCode code, const QString &message);
    CliExitCode succeed(CliExitCode code, const QString &message);

    // For a command's own stop of its running step, run by stop() after the
    // result is decided.
    std::function<void()> m_onStop;

    CliOptions m_options;
    QJsonObject m_result;
    QEventLoop m_loop;
    bool m_finished = false;
    CliExitCode m_code = CliExitCode::Ok;
    bool m_flashing = false;
    bool m_stopNoticeGiven = false;
    SvCameraFirmwareOTAUpdate *m_ota = nullptr;
    SvCameraFirmwareUpdateTool *m_tool = nullptr;
    std::unique_ptr<CliOutput::Progress> m_progress;
};
