#pragma once

#include "CliCommand.h"

// vistrel-fwupdate list: the attached cameras of the product, each with its firmware version.
class CliListCommand final : public CliCommand
{
    Q_OBJECT

public:
    explicit CliListCommand(const CliOptions &options)
        : CliCommand(options)
    {
    }

protected:
    CliExitCode execute() override;
};
