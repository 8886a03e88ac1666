#!/bin/sh
# Runs COMMAND [ARG...] with DISPLAY set to a private Xvfb server, which is
# stopped afterwards. Xvfb picks a free display number itself (-displayfd),
# so parallel tests never share or race for a display.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/vfu-xvfb.XXXXXX") || exit 1
fifo="$dir/display"
mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
# The display number arrives on the fifo once the server accepts clients.
display=$(timeout 20 head -n 1 "$fifo")
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
"$@"
