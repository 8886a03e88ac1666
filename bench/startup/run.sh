#!/bin/sh
# Builds and runs the start-up benchmark under a private X server:
#   bench/startup/run.sh [BUILD] [bench_startup.py options…]
# With --cameras N or --growth it needs the camera sandbox: run it as
#   <build>/camera-sim/vfu-sim-run bench/startup/run.sh BUILD --growth
set -eu
BUILD=${1:-build}
[ $# -gt 0 ] && shift
cmake --build "$BUILD" --target VistrelFWUpdate bench_bare_window bench_first_frame
exec xvfb-run -a -s "-screen 0 1024x768x24" python3 "$(dirname "$0")/bench_startup.py" \
    "$BUILD/VistrelFWUpdate" "$BUILD/bench/startup/bench_bare_window" "$BUILD/bench/startup/plugins" "$@"
