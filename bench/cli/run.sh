#!/bin/sh
# The command line's `list` against `v4l2-ctl --list-devices`, one simulated
# camera plugged in:  bench/cli/run.sh [BUILD] [bench_list.py options…]
set -eu
BUILD=${1:-build}
[ $# -gt 0 ] && shift
cmake --build "$BUILD" --target vistrel-fwupdate vfu-camera-sim-tools
exec "$BUILD/camera-sim/vfu-sim-run" --plug -- python3 "$(dirname "$0")/bench_list.py" "$BUILD/vistrel-fwupdate" "$@"
