#!/bin/sh
# The download as a user does it (whole processes, the command line and the
# window) against curl | tee | md5sum; sync, in the camera sandbox under a
# private X server:
#   bench/download/run-process.sh [BUILD] [bench_process.py options…]
set -eu
BUILD=${1:-build}
[ $# -gt 0 ] && shift
cmake --build "$BUILD" --target VistrelFWUpdate vistrel-fwupdate bench_wm_ping vfu-camera-sim-tools
exec "$BUILD/camera-sim/vfu-sim-run" -- xvfb-run -a -s "-screen 0 1024x768x24" \
    python3 "$(dirname "$0")/bench_process.py" "$BUILD" "$@"
