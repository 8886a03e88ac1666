#!/bin/sh
# Builds and runs the flash benchmark inside the camera sandbox:
# bench/flash/run.sh [BUILD] [PAIRS] [STEPS] [FLASH_MS]
set -eu
BUILD=${1:-build}
PAIRS=${2:-5}
STEPS=${3:-100000}
FLASH_MS=${4:-2000}
cmake --build "$BUILD" --target bench_flash
exec "$BUILD/camera-sim/vfu-sim-run" "$BUILD/bench/flash/bench_flash" "$PAIRS" "$STEPS" "$FLASH_MS"
