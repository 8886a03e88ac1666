#!/bin/sh
# Builds and runs the download benchmark: bench/download/run.sh [BUILD] [PAIRS]
set -eu
BUILD=${1:-build}
PAIRS=${2:-7}
cmake --build "$BUILD" --target bench_download
exec "$BUILD/bench/download/bench_download" "$PAIRS"
