#pragma once

// Start-up, the command and tear-down of vistrel-fwupdate; the process's exit code.
int vfuRunCommandLine(int &argc, char **argv);
