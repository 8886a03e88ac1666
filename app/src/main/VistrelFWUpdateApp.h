#pragma once

// The whole start-up, event loop and tear-down of the tool; returns the exit code.
int vfuRunApplication(int &argc, char **argv);
