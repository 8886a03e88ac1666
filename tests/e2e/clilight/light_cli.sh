#!/bin/sh
# The command line is a light program: it links Qt Core and Network (and DBus)
# only, neither Gui, Qml, Quick, Widgets nor Multimedia (nor anything that
# brings them in), and `list` finds a camera without loading Qt's multimedia
# plugin.
#   light_cli.sh links CLI          the libraries it loads
#   light_cli.sh list CLI           inside the camera sandbox
set -u
mode=$1
cli=$2
fail() { echo "FAIL: $*"; exit 1; }

case $mode in
links)
    libs=$(ldd "$cli") || fail "ldd $cli failed"
    echo "$libs" | grep -q "libQt6Core" || fail "ldd shows no Qt at all: $libs"
    for lib in libQt6Gui libQt6Qml libQt6Quick libQt6Widgets libQt6Multimedia libQt6OpenGL libEGL libGL; do
        if echo "$libs" | grep -q "$lib"; then
            fail "vistrel-fwupdate loads $lib"
        fi
    done
    # Its own NEEDED entries, and those of the libraries of the build it names:
    # Qt Core, Network and DBus are the only Qt libraries among them.
    dir=$(dirname "$cli")
    for file in "$cli" $(readelf -d "$cli" | sed -n 's/.*(NEEDED).*\[\(lib[^]]*\)\].*/\1/p' | while read -r name; do
            [ -e "$dir/$name" ] && echo "$dir/$name"; done); do
        needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(libQt6[^]]*\)\].*/\1/p')
        [ -n "$needed" ] || fail "readelf shows no Qt library needed by $file"
        for name in $needed; do
            case $name in
            libQt6Core.so*|libQt6Network.so*|libQt6DBus.so*) ;;
            *) fail "$(basename "$file") needs $name" ;;
            esac
        done
    done
    echo "PASS: Qt Core, Network and DBus only"
    ;;
list)
    "$VFU_CAMERA_SIM" plug >/dev/null || fail "no simulated camera"
    trace=$(mktemp)
    LD_DEBUG=files LD_DEBUG_OUTPUT="$trace" "$cli" list >"$trace.out" 2>&1
    rc=$?
    cat "$trace.out"
    [ $rc -eq 0 ] || fail "list ended with $rc"
    grep -q "^/dev/video0 .*7e51:b000 .*normal" "$trace.out" || fail "list did not show the camera"
    loaded=$(cat "$trace".* 2>/dev/null | grep "file=.*\[0\];  needed by\|file=.*\[0\];  dynamically loaded" | sed 's/.*file=\([^ ]*\).*/\1/' | sort -u)
    rm -f "$trace" "$trace".*
    echo "$loaded" | grep -q "libQt6Core" || fail "the loader trace shows no library"
    if echo "$loaded" | grep -qi "mediaplugin\|libavcodec\|libavformat\|libgst"; then
        fail "list loaded the multimedia backend: $(echo "$loaded" | grep -i "mediaplugin\|libav\|libgst" | tr '\n' ' ')"
    fi
    "$VFU_CAMERA_SIM" unplug >/dev/null
    LD_DEBUG_OUTPUT= "$cli" list --json > "$trace.json" 2>/dev/null
    rc=$?
    grep -q '"cameras":\[\]' "$trace.json" || { cat "$trace.json"; rm -f "$trace.json"; fail "an unplugged camera is still listed (exit $rc)"; }
    rm -f "$trace.json"
    echo "PASS: list found the camera without the multimedia backend, and no camera once unplugged"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
