#!/bin/sh
# Installs the Debian packages vokterra needs to build, run and test,
# skipping the package manager entirely when everything is already there.
set -e
PACKAGES="build-essential cmake pkg-config
libsdl1.2-dev libsdl-image1.2-dev libsdl-mixer1.2-dev libsdl1.2-compat
libgl-dev libgl1-mesa-dri libpng-dev
googletest libgtest-dev libbenchmark-dev
xvfb xauth xdotool x11-apps x11-utils imagemagick python3
clang libclang-rt-14-dev golly desktop-file-utils"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
