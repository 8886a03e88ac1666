#include "VistrelFWUpdateApp.h"

// On Windows, Qt's entry-point library supplies WinMain: it splits the wide
// command line with CommandLineToArgvW, converts it to the ANSI code page,
// calls main and exits with -1 when the line cannot be split.
int main(int argc, char *argv[])
{
    return vfuRunApplication(argc, argv);
}
