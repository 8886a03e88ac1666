#pragma once

#include "CliCommand.h"

// vistrel-fwupdate check: the camera, the online offer and the stored file, and whether an
// update is available for the camera.
class CliCheckCommand final : public CliCommand
{
    Q_OBJECT

public:
    explicit CliCheckCommand(const CliOptions &options)
        : CliCommand(options)
    {
    }

protected:
    CliExitCode execute() override;
};
