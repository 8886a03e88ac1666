#!/bin/sh
# Starts the tool from the build folder given as the first argument.
set -eu
BUILD=${1:-build}
exec "$BUILD/VistrelFWUpdate"
