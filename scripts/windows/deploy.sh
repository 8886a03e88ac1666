#!/bin/sh
# Lays out the Windows programs to run: BUILD_DIR/bin holds the two
# executables, the stand-in libraries, the Windows tests, every DLL they
# import (Qt's and MinGW's run-time libraries, found by reading the import
# tables), Qt's plugins and QML modules, and a qt.conf that points Qt there.
# Usage: scripts/windows/deploy.sh BUILD_DIR QT_PREFIX
set -eu

BUILD_DIR=$1
QT_PREFIX=$2
OUT="$BUILD_DIR/bin"
TRIPLE=x86_64-w64-mingw32
OBJDUMP=$TRIPLE-objdump

rm -rf "$OUT"
mkdir -p "$OUT"
for f in "$BUILD_DIR"/*.exe "$BUILD_DIR"/*.dll; do
    [ -f "$f" ] && cp "$f" "$OUT/"
done

# The plugins a window of the tool needs: the Windows platform, the styles,
# the picture formats, Media Foundation, TLS and the network information.
for d in platforms styles imageformats multimedia tls networkinformation iconengines; do
    if [ -d "$QT_PREFIX/plugins/$d" ]; then
        mkdir -p "$OUT/plugins"
        cp -r "$QT_PREFIX/plugins/$d" "$OUT/plugins/"
    fi
done
cp -r "$QT_PREFIX/qml" "$OUT/qml"
# Debug-information-free copies only; the import libraries are not needed.
find "$OUT/plugins" "$OUT/qml" -name '*.a' -delete 2>/dev/null || true

cat > "$OUT/qt.conf" <<'CONF'
[Paths]
Prefix = .
Plugins = plugins
QmlImports = qml
Qml2Imports = qml
CONF

# Where the imported DLLs come from: the cross-built Qt, then MinGW's
# run-time folders (libstdc++, libgcc, winpthread, zlib).
GCC_DIR=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
SEARCH="$QT_PREFIX/bin $GCC_DIR /usr/$TRIPLE/lib /usr/lib/gcc/$TRIPLE"
find_dll() {
    for d in $SEARCH; do
        [ -d "$d" ] || continue
        hit=$(find "$d" -maxdepth 2 -iname "$1" -type f 2>/dev/null | head -n 1)
        if [ -n "$hit" ]; then echo "$hit"; return 0; fi
    done
    return 1
}

# Until no file of OUT imports a DLL that is neither there nor Windows' own.
changed=1
while [ "$changed" = 1 ]; do
    changed=0
    for f in $(find "$OUT" -iname '*.dll' -o -iname '*.exe'); do
        for dll in $($OBJDUMP -p "$f" 2>/dev/null | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'); do
            [ -e "$OUT/$dll" ] && continue
            if src=$(find_dll "$dll"); then
                cp "$src" "$OUT/$dll"
                changed=1
            fi
        done
    done
done
echo "deployed: $OUT ($(du -sh "$OUT" | cut -f1))"
