#!/bin/sh
# Builds and runs the start-up benchmark under a private X server:
# bench/startup/run.sh [BUILD] [PAIRS] [--no-callgrind]
set -eu
BUILD=${1:-build}
PAIRS=${2:-7}
shift 2 2>/dev/null || true
cmake --build "$BUILD" --target VistrelFWUpdate bench_bare_window
exec xvfb-run -a -s "-screen 0 1024x768x24" python3 "$(dirname "$0")/bench_startup.py" \
    "$BUILD/VistrelFWUpdate" "$BUILD/bench/startup/bench_bare_window" "$PAIRS" "$@"
