#!/bin/sh
# Runs one test with its own HOME, XDG folders and private runtime folder,
# removed afterwards. Usage: isolated.sh COMMAND [ARG...]
set -u
root=$(mktemp -d /tmp/vfu-test.XXXXXX) || exit 1
chmod 700 "$root"
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/run" "$root/tmp"
chmod 700 "$root/run"
trap 'rm -rf "$root"' EXIT INT TERM
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp" \
       VFU_TEST_ROOT="$root"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
