#!/bin/sh
# Installs the Debian 12 packages the build, the tool and the tests need,
# only those that are missing. Uses sudo when not run as root.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config python3 curl
qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev libqt6svg6
qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
qml6-module-qtquick-shapes qml6-module-qt-labs-platform qml6-module-qtmultimedia qml6-module-qttest
libgl1-mesa-dri xvfb xauth x11-utils imagemagick librsvg2-bin
util-linux
"
EXTRA_FILE="$(dirname "$0")/extra-packages.txt"
if [ -f "$EXTRA_FILE" ]; then
    PACKAGES="$PACKAGES $(grep -v '^#' "$EXTRA_FILE" | tr '\n' ' ')"
fi
# What the installed programs need at run time: the package's own list.
RUNTIME_FILE="$(dirname "$0")/../packaging/runtime-packages.txt"
if [ -f "$RUNTIME_FILE" ]; then
    PACKAGES="$PACKAGES $(sed -n 's/^\([a-z0-9][a-z0-9.+-]*\).*/\1/p' "$RUNTIME_FILE" | tr '\n' ' ')"
fi

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
