#!/bin/sh
# Builds and runs the download benchmark:
#   bench/download/run.sh [BUILD] [PAIRS] [SIZES_MIB]   e.g. build 5 1,16,64,256
set -eu
BUILD=${1:-build}
PAIRS=${2:-5}
SIZES=${3:-1,16,64,256}
cmake --build "$BUILD" --target bench_download
exec "$BUILD/bench/download/bench_download" "$PAIRS" "$SIZES"
