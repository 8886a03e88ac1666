#!/bin/sh
# Renders the product picture of the welcome page from its SVG source into
# the module's image folder: 480 x 228, 8-bit RGBA, transparent background.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source="$here/product-picture/vistrel.svg"
target="$here/../qml/VistrelFWUpdate/image/vistrel.png"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

rsvg-convert --width 480 --height 228 --format png --output "$work/render.png" "$source"
# PNG32 keeps colour type 6 (RGBA, 8 bits a channel) even where ImageMagick
# would otherwise pick a palette; -strip drops time stamps, so the same
# source always gives the same bytes.
convert "$work/render.png" -strip -define png:exclude-chunks=date,time PNG32:"$target"
echo "$target"
