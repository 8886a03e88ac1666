/*
 * Passes the arguments to vfuRunCommandLine() and returns its exit code.
 */
#include "CliStartup.h"

int main(int argc, char *argv[])
{
    return vfuRunCommandLine(argc, argv);
}
