#!/bin/sh
# The Windows build, cross-compiled with MinGW-w64:
#   1. installs the cross compilers, Wine and the build tools (apt-get),
#   2. fetches the Qt 6.4.2 source packages (apt-get source),
#   3. cross-builds that Qt for x86_64-w64-mingw32 against the host Qt, once,
#      into a cache folder (a stamp file per module; later runs reuse it),
#   4. cross-builds the programs, the stand-ins and the Windows tests into
#      build-windows/ and deploys the Qt DLLs and plugins beside the exes.
# Usage: scripts/windows/build.sh [BUILD_DIR]   (default: build-windows)
# Environment: VFU_QT_WIN_CACHE (the cache folder), QT_JOBS (default 8),
# JOBS (the project build, default 4).
set -eu

SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-build-windows}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$SRC_DIR/$BUILD_DIR" ;; esac
CACHE=${VFU_QT_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vistrel-fwupdate/qt-6.4.2-mingw64}
QT_JOBS=${QT_JOBS:-8}
JOBS=${JOBS:-4}
QT_VERSION=6.4.2
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN="$SRC_DIR/scripts/windows/mingw-w64-x86_64.cmake"
PREFIX="$CACHE/qt"
# Debian's host Qt keeps its CMake packages in the multiarch folder.
HOST_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
log() { echo "windows-build: $*"; }

# --- 1. packages -------------------------------------------------------------
PACKAGES="
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
mingw-w64-x86-64-dev mingw-w64-tools libz-mingw-w64-dev libz-mingw-w64
wine wine64 dpkg-dev cmake ninja-build perl python3 pkg-config
qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
qt6-shadertools-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-multimedia-dev qt6-svg-dev
xvfb xauth x11-utils x11-apps xdotool imagemagick librsvg2-bin
"
missing=""
for p in $PACKAGES; do
    case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
if [ -n "$missing" ]; then
    log "installing:$missing"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# --- 2. Qt sources -------------------------------------------------------------
# Each module: source package, folder name in the cache, extra configure options.
MODULES=${VFU_QT_MODULES:-"qtbase qtshadertools qtsvg qtdeclarative qtmultimedia"}
src_package() {
    case "$1" in
        qtbase) echo qt6-base ;;
        qtshadertools) echo qt6-shadertools ;;
        qtsvg) echo qt6-svg ;;
        qtdeclarative) echo qt6-declarative ;;
        qtmultimedia) echo qt6-multimedia ;;
    esac
}

# The machine's apt sources may carry only binary entries: add source entries
# for the same archives (read from the deb entries), for apt-get source only.
ensure_deb_src() {
    if apt-get source --print-uris qt6-base >/dev/null 2>&1; then return 0; fi
    list=/etc/apt/sources.list.d/vistrel-fwupdate-deb-src.sources
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        [ "$f" = "$list" ] && continue
        # deb822 stanzas whose Types hold "deb": the same stanza as deb-src.
        awk 'BEGIN { RS=""; FS="\n" }
             {
               keep = 0
               for (i = 1; i <= NF; i++)
                   if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/ && $i !~ /deb-src/) keep = 1
               if (!keep) next
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^#/) continue
                   if ($i ~ /^Types:/) print "Types: deb-src"; else print $i
               }
               print ""
             }' "$f" >> "$tmp"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # One-line entries: "deb [opts] URI suite comps" -> "deb-src ...".
        sed -n 's/^[ \t]*deb[ \t]\+\(.*\)$/\1/p' "$f" | while read -r rest; do
            echo "# from $f" >> "$tmp.one"
            echo "deb-src $rest" >> "$tmp.one"
        done
    done
    if [ -s "$tmp" ]; then
        log "adding source entries: $list"
        $SUDO cp "$tmp" "$list"
        $SUDO chmod 644 "$list"
    fi
    if [ -s "$tmp.one" ]; then
        $SUDO cp "$tmp.one" /etc/apt/sources.list.d/vistrel-fwupdate-deb-src.list
        $SUDO chmod 644 /etc/apt/sources.list.d/vistrel-fwupdate-deb-src.list
    fi
    rm -f "$tmp" "$tmp.one"
    $SUDO apt-get update
}

fetch_sources() {
    mkdir -p "$CACHE/src"
    need=""
    for m in $MODULES; do
        [ -d "$CACHE/src/$m" ] || [ -f "$CACHE/src/$m.unavailable" ] || need="$need $m"
    done
    [ -z "$need" ] && return 0
    ensure_deb_src
    for m in $need; do
        pkg=$(src_package "$m")
        log "fetching the source of $pkg"
        rm -rf "$CACHE/src/.get-$m"
        mkdir -p "$CACHE/src/.get-$m"
        if ! (cd "$CACHE/src/.get-$m" && apt-get source --only-source "$pkg"); then
            rm -rf "$CACHE/src/.get-$m"
            # Qt SVG only draws the two vector icons; without it the build
            # goes on and the icons come as pictures (see deploy.sh).
            if [ "$m" = qtsvg ]; then
                log "the source of $pkg cannot be fetched: building without Qt SVG"
                date -u > "$CACHE/src/$m.unavailable"
                continue
            fi
            log "the source of $pkg cannot be fetched"
            exit 1
        fi
        dir=$(find "$CACHE/src/.get-$m" -mindepth 1 -maxdepth 1 -type d | head -n 1)
        [ -n "$dir" ] || { log "no source folder for $pkg"; exit 1; }
        case "$(basename "$dir")" in
            *-$QT_VERSION*) ;;
            *) log "$pkg is not $QT_VERSION: $(basename "$dir")"; exit 1 ;;
        esac
        mv "$dir" "$CACHE/src/$m"
        rm -rf "$CACHE/src/.get-$m"
    done
}

# --- 3. Qt for Windows ---------------------------------------------------------
qt_options() {
    case "$1" in
        qtbase)
            # Lean: no OpenGL (Qt Quick draws with its software renderer under
            # Wine), no SQL, printing or D-Bus; zlib from Debian's MinGW package,
            # the other third-party code from what the source package bundles.
            # Debian's source leaves out the Wintab header (its licence), so
            # no tablet events: the tool takes none.
            echo "-DFEATURE_opengl=OFF -DFEATURE_opengles2=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF
                  -DFEATURE_printsupport=OFF -DFEATURE_system_zlib=ON -DFEATURE_zstd=OFF
                  -DFEATURE_brotli=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
                  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=ON
                  -DFEATURE_testlib=ON -DFEATURE_concurrent=ON -DFEATURE_xml=ON
                  -DFEATURE_doubleconversion=ON -DFEATURE_system_doubleconversion=OFF
                  -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
                  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_glib=OFF
                  -DFEATURE_icu=OFF -DFEATURE_fontconfig=OFF -DFEATURE_sqlmodel=OFF -DFEATURE_tabletevent=OFF"
            ;;
        qtdeclarative)
            echo "-DFEATURE_qml_debug=OFF -DFEATURE_quick_particles=OFF -DFEATURE_qml_network=ON"
            ;;
        qtmultimedia)
            # Qt looks for the Media Foundation libraries by their Windows
            # spelling (Mf, Mfplat, Propsys), MinGW names them in lower case.
            lib=/usr/x86_64-w64-mingw32/lib
            echo "-DFEATURE_wmf=ON -DFEATURE_ffmpeg=OFF -DFEATURE_gstreamer=OFF -DFEATURE_spatialaudio=OFF
                  -DWMF_MF_LIBRARY=$lib/libmf.a -DWMF_MFUUID_LIBRARY=$lib/libmfuuid.a
                  -DWMF_MFPLAT_LIBRARY=$lib/libmfplat.a -DWMF_MFCORE_LIBRARY=$lib/libmfcore.a
                  -DWMF_PROPSYS_LIBRARY=$lib/libpropsys.a"
            ;;
        *) echo "" ;;
    esac
}

# Windows sources name system headers as Windows spells them (<Mferror.h>),
# MinGW's headers are in lower case: a folder of links in that spelling.
case_aliases() {
    dir="$CACHE/case-include"
    mkdir -p "$dir"
    grep -rhoE '#[[:space:]]*include[[:space:]]*[<"][A-Za-z0-9_]+\.h[>"]' "$CACHE/src/$1/src" 2>/dev/null \
        | sed -E 's/.*[<"]([^>"]*)[>"].*/\1/' | sort -u | while read -r h; do
            lower=$(echo "$h" | tr 'A-Z' 'a-z')
            [ "$h" = "$lower" ] && continue
            # MinGW's headers, or a Qt header written with capitals (<QUrl.h>).
            for where in "/usr/$TRIPLE/include" "$PREFIX/include/QtCore" "$PREFIX/include/QtGui" \
                         "$PREFIX/include/QtMultimedia"; do
                if [ -f "$where/$lower" ] && [ ! -e "$where/$h" ]; then
                    ln -sf "$where/$lower" "$dir/$h"
                    break
                fi
            done
        done
}

build_qt_module() {
    m=$1
    stamp="$CACHE/stamp-$m"
    [ -f "$stamp" ] && return 0
    [ -d "$CACHE/src/$m" ] || return 0
    case_aliases "$m"
    bdir="$CACHE/build/$m"
    logf="$CACHE/logs/$m.log"
    mkdir -p "$bdir" "$CACHE/logs"
    start=$(date +%s)
    log "building Qt $m (log: $logf)"
    # shellcheck disable=SC2046
    if ! {
        nice -n 10 cmake -G Ninja -S "$CACHE/src/$m" -B "$bdir" \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" \
            -DCMAKE_PREFIX_PATH="$PREFIX" \
            -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE_DIR" \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
            -DQT_BUILD_EXAMPLES_BY_DEFAULT=OFF -DQT_BUILD_TESTS_BY_DEFAULT=OFF \
            -DQT_GENERATE_SBOM=OFF -DBUILD_WITH_PCH=OFF \
            -DCMAKE_C_FLAGS="-idirafter $CACHE/case-include" \
            -DCMAKE_CXX_FLAGS="-idirafter $CACHE/case-include" \
            $(qt_options "$m") &&
        nice -n 10 cmake --build "$bdir" --parallel "$QT_JOBS" &&
        cmake --install "$bdir"
    } > "$logf" 2>&1; then
        log "Qt $m failed; the end of $logf:"
        tail -n 40 "$logf"
        exit 1
    fi
    end=$(date +%s)
    echo "$((end - start)) seconds, $QT_JOBS jobs, $(du -sh "$bdir" | cut -f1) build folder" > "$stamp"
    log "Qt $m: $(cat "$stamp")"
}

fetch_sources
for m in $MODULES; do
    build_qt_module "$m"
done
log "Qt for Windows in $PREFIX ($(du -sh "$CACHE" | cut -f1) cache)"
[ "${VFU_QT_ONLY:-}" = 1 ] && exit 0

# --- 4. the project ----------------------------------------------------------------
cmake -G Ninja -S "$SRC_DIR" -B "$BUILD_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE_DIR" \
    -DVFU_HARDENING=OFF
cmake --build "$BUILD_DIR" --parallel "$JOBS"
sh "$SRC_DIR/scripts/windows/deploy.sh" "$BUILD_DIR" "$PREFIX"
log "done: $BUILD_DIR/bin"
