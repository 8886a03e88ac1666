#!/bin/sh
# The demo behind `make run`: the tool from the build folder given as the
# first argument, inside a camera sandbox with one simulated camera plugged
# in, talking to the local update service, which offers a newer firmware.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "make run: no display (DISPLAY is not set). Run it in a desktop session, or e.g. 'xvfb-run -a make run'." >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vfu-demo.XXXXXX")
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The offer: the factory image re-stamped with version code 8235 (V1.4),
# as version 1.0.0.10, with its MD5.
python3 "$HERE/tools/update-service/update_service.py" --port 0 --port-file "$work/port" \
    --log "$work/requests.jsonl" --factory-version 8235 --version-name 1.0.0.10 \
    --lifetime 86400 --watch-pid $$ >"$work/service.log" 2>&1 &
service_pid=$!
i=0
while [ ! -s "$work/port" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$service_pid" 2>/dev/null; then
        echo "make run: the local update service did not start:" >&2
        cat "$work/service.log" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(cat "$work/port")

cat >"$work/demo.env" <<ENV
<?xml version="1.0" encoding="UTF-8"?>
<environment>
    <option key="server.location">test</option>
    <option key="appupdate.api.test">http://127.0.0.1:$port/tvservice_api/api/response.php</option>
</environment>
ENV

cat <<MSG
VistrelFWUpdate demo: a simulated camera with firmware V1.2 is plugged in;
the local update service (127.0.0.1:$port) offers V1.4.
From another terminal you can unplug or replug the camera, or inject faults:
    $BUILD/camera-sim/vfu-camera-sim unplug
    $BUILD/camera-sim/vfu-camera-sim plug
    $BUILD/camera-sim/vfu-camera-sim fail write 40%
MSG

"$BUILD/camera-sim/vfu-sim-run" --plug -- \
    env VISTRELFWUPDATE_ENV="$work/demo.env" "$BUILD/VistrelFWUpdate"
