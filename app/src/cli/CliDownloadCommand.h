#pragma once

#include "CliCommand.h"

// vistrel-fwupdate download: the offered firmware, fetched, verified and put into the store.
class CliDownloadCommand final : public CliCommand
{
    Q_OBJECT

public:
    explicit CliDownloadCommand(const CliOptions &options)
        : CliCommand(options)
    {
    }

protected:
    CliExitCode execute() override;
};
