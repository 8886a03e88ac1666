#!/bin/sh
# The window's flash against the library called directly, in the camera
# sandbox under a private X server:
#   bench/flash/run-window.sh [BUILD] [bench_window.py options…]
set -eu
BUILD=${1:-build}
[ $# -gt 0 ] && shift
cmake --build "$BUILD" --target VistrelFWUpdate bench_flash_direct vfu-camera-sim-tools
exec "$BUILD/camera-sim/vfu-sim-run" -- xvfb-run -a -s "-screen 0 1024x768x24" \
    python3 "$(dirname "$0")/bench_window.py" "$BUILD" "$@"
