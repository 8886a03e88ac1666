#!/bin/sh
# -DVFU_VENDOR_LIBRARY as a deployer gives it: the development link of a
# library with a SONAME and debug information (libX.so -> libX.so.2 ->
# libX.so.2.0.1). The package must hold the file itself, under its SONAME,
# stripped, and nothing else; the programs load it by that name.
# Usage: check_vendor_install.sh SOURCE_DIR
set -u
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vfu-vendor.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "vendor install: FAILED: $*"; exit 1; }

mkdir "$work/vendor"
cc -shared -fPIC -g -o "$work/vendor/libSunplusCamera.so.2.0.1" "$source/tests/e2e/package/fake_vendor.c" \
    -Wl,-soname,libSunplusCamera.so.2 || fail "cannot build the fixture library"
ln -s libSunplusCamera.so.2.0.1 "$work/vendor/libSunplusCamera.so.2"
ln -s libSunplusCamera.so.2 "$work/vendor/libSunplusCamera.so"
readelf -S "$work/vendor/libSunplusCamera.so.2.0.1" | grep -q '\.debug_info' || fail "the fixture has no debug information"

cmake -S "$source/tests/e2e/package/vendor_install" -B "$work/build" \
    -DVFU_PACKAGING_DIR="$source/packaging" -DVFU_VENDOR_LIBRARY="$work/vendor/libSunplusCamera.so" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --install "$work/build" --prefix "$work/stage" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "install"; }

name=$(cat "$work/build/vendor-name.txt")
[ "$name" = "libSunplusCamera.so.2" ] || fail "load name \"$name\", not the SONAME libSunplusCamera.so.2"
installed=$(cd "$work/stage" && find . ! -type d | sort)
[ "$installed" = "./lib/vistrelfwupdate/libSunplusCamera.so.2" ] || fail "installed: $installed"
file="$work/stage/lib/vistrelfwupdate/libSunplusCamera.so.2"
[ -L "$file" ] && fail "installed a link: $(readlink "$file")"
[ -f "$file" ] || fail "not a regular file"
cmp -s "$file" "$work/vendor/libSunplusCamera.so.2.0.1" && fail "installed unstripped"
readelf -S "$file" | grep -q -e '\.debug_' -e '\.symtab' -e '\.comment' && fail "debug information, symbols or notes left"
readelf -d "$file" | grep -q 'Library soname: \[libSunplusCamera.so.2\]' || fail "SONAME lost"
for symbol in SunplusCam_Init_ID SunplusCam_UnInit GetFWVersion Get_FlashType Download_FW_Verbose Reset; do
    nm -D --defined-only "$file" | grep -q " T $symbol\$" || fail "exports no $symbol"
done
echo "vendor install: libSunplusCamera.so -> libSunplusCamera.so.2.0.1 installed as $name, stripped"

# Without a SONAME the given file name is the name to load.
cc -shared -fPIC -o "$work/vendor/libplain.so.1" "$source/tests/e2e/package/fake_vendor.c" -Wl,--no-undefined \
    -Wl,-soname, 2>/dev/null || cc -shared -fPIC -o "$work/vendor/libplain.so.1" "$source/tests/e2e/package/fake_vendor.c"
if ! readelf -d "$work/vendor/libplain.so.1" | grep -q SONAME; then
    cmake -S "$source/tests/e2e/package/vendor_install" -B "$work/plain" \
        -DVFU_PACKAGING_DIR="$source/packaging" -DVFU_VENDOR_LIBRARY="$work/vendor/libplain.so.1" \
        >/dev/null 2>&1 || fail "configure without a SONAME"
    [ "$(cat "$work/plain/vendor-name.txt")" = "libplain.so.1" ] || fail "name without a SONAME"
fi
# Not a library at all: the configure step says so.
printf 'not a library' >"$work/vendor/libbroken.so"
if cmake -S "$source/tests/e2e/package/vendor_install" -B "$work/broken" -DVFU_PACKAGING_DIR="$source/packaging" \
    -DVFU_VENDOR_LIBRARY="$work/vendor/libbroken.so" >"$work/broken.log" 2>&1; then
    fail "a file that is no library was accepted"
fi
tr -s " \n" "  " <"$work/broken.log" | grep -q "is not a shared library" || { cat "$work/broken.log"; fail "no clear message"; }
echo "vendor install: checks passed"
