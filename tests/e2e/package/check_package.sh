#!/bin/sh
# The validators over the built .deb: desktop-file-validate on its desktop
# entry, appstreamcli on its metainfo (no network), and lintian, which must
# report no error, warning or pedantic tag, and no informational tag beyond
# those named in the allowed list.
# Then what makes the package reproducible: every file dated
# SOURCE_DATE_EPOCH, the changelog and the metainfo release of that day, and
# no path of the build machine (source or build folder) in any file.
# Usage: check_package.sh DEB ALLOWED_TAGS SOURCE_DATE_EPOCH SOURCE_DIR BINARY_DIR
set -u
deb=$1
allowed=$2
epoch=$3
source_dir=$4
binary_dir=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/vfu-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
status=0

dpkg-deb -x "$deb" "$work/root" || exit 1

desktop=$(find "$work/root/usr/share/applications" -name '*.desktop')
[ -n "$desktop" ] || { echo "no desktop entry in the package"; exit 1; }
for f in $desktop; do
    desktop-file-validate "$f" || { echo "desktop-file-validate: $f rejected"; status=1; }
done

metainfo=$(find "$work/root/usr/share/metainfo" -name '*.metainfo.xml')
[ -n "$metainfo" ] || { echo "no metainfo in the package"; exit 1; }
for f in $metainfo; do
    appstreamcli validate --no-net --no-color "$f" || { echo "appstreamcli: $f rejected"; status=1; }
    for id in usb:v7E51pB000d usb:v1BCFp0B12d; do
        grep -q "<modalias>$id\*</modalias>" "$f" || { echo "metainfo: no modalias $id*"; status=1; }
    done
done

# lintian exits non-zero on an error tag and when it cannot check the package.
lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
rc=$?
cat "$work/lintian.txt"
if [ $rc -ne 0 ] || grep -q '^[EWP]: ' "$work/lintian.txt"; then
    grep -v 'root privileges' "$work/lintian.err"
    echo "lintian failed (exit $rc) or reports errors, warnings or pedantic tags"
    status=1
fi
for tag in $(sed -n 's/^I: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
    if ! grep -q "^$tag " "$allowed"; then
        echo "lintian tag $tag is not in $(basename "$allowed") with a reason"
        status=1
    fi
done
if [ -n "$epoch" ]; then
    stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
    others=$(dpkg-deb -c "$deb" | awk -v s="$stamp" '$4 " " $5 != s' | head -5)
    [ -z "$others" ] || { echo "files not dated $stamp (SOURCE_DATE_EPOCH):"; echo "$others"; status=1; }
    day=$(date -u -d "@$epoch" '+%Y-%m-%d')
    grep -q "<release version=\"[^\"]*\" date=\"$day\"/>" "$work"/root/usr/share/metainfo/*.metainfo.xml \
        || { echo "metainfo release not dated $day"; status=1; }
    changelog_day=$(date -u -d "@$epoch" '+%d %b %Y')
    zcat "$work"/root/usr/share/doc/*/changelog.gz | grep -q "^ -- .*, $changelog_day " \
        || { echo "changelog entry not dated $changelog_day"; status=1; }
fi
for folder in "$source_dir" "$binary_dir"; do
    found=$(grep -rl -F "$folder" "$work/root" 2>/dev/null | head -5)
    [ -z "$found" ] || { echo "files naming $folder:"; echo "$found"; status=1; }
done
[ $status -eq 0 ] && echo "package checks passed"
exit $status
