#pragma once

#include "CliCommand.h"

// vistrel-fwupdate update and factory-reset: one flash of the camera, with
// the stored firmware (or --file), or with the factory image.
class CliFlashCommand final : public CliCommand
{
    Q_OBJECT

public:
    CliFlashCommand(const CliOptions &options, bool factoryReset)
        : CliCommand(options)
        , m_factoryReset(factoryReset)
    {
    }

protected:
    CliExitCode execute() override;
    // The flash watches its camera go and come back.
    bool followsCameraChanges() const override { return true; }

private:
    const bool m_factoryReset;
};
