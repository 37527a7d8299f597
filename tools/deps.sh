#!/bin/sh
# Installs the Debian packages vokterra needs, skipping the package manager
# entirely when everything is already there.
#   tools/deps.sh run    what building and running the program needs
#   tools/deps.sh test   that, and what the tests, the benchmarks, the
#                        sanitizer and fuzz builds, the package and the
#                        page (web) need (the default)
#   tools/deps.sh web    what building the page (tools/web.sh) and its
#                        browser tests need
#   tools/deps.sh list   the packages of all of them, one a line, installing
#                        nothing (tools/check_deps.py reads them)
set -e
# python3-pil reads the screenshot tools/run.sh takes without a display (and
# the end-to-end tests' screenshots).
RUN="build-essential cmake pkg-config
libsdl1.2-dev libsdl-image1.2-dev libsdl-mixer1.2-dev
libgl-dev libgl1-mesa-dri libpng-dev libx11-dev
xvfb xdotool imagemagick python3 python3-pil"
# libsdl1.2-compat: the second SDL 1.2 the end-to-end tests run on;
# pulseaudio-utils has parec, which records the sound server's output;
# pipewire, pipewire-pulse and wireplumber under dbus make a PipeWire
# session (pipewire-audio-client-libraries and pipewire-alsa would remove
# pulseaudio); weston is a Wayland compositor; x11-utils has xprop;
# openbox is the window manager of the test of the click that takes the
# focus; x11-apps has xlogo, the window the end-to-end tests cover the
# program with or give the focus to.
TEST="googletest libgtest-dev libbenchmark-dev
clang clang-format libclang-rt-14-dev golly desktop-file-utils
libsdl1.2-compat pulseaudio pulseaudio-utils
pipewire pipewire-pulse wireplumber dbus dbus-user-session weston x11-utils
openbox x11-apps
dpkg-dev debhelper lintian appstream git"

# emscripten builds the page (its SDL 1.2, OpenGL emulation and system
# libraries come prebuilt; its compiler runs on nodejs); chromium runs the
# page headless for the browser tests, which drive it over the DevTools
# protocol through python3-websocket.
WEB="emscripten nodejs chromium python3 python3-websocket python3-pil"

case "${1:-test}" in
  run) PACKAGES="$RUN" ;;
  test) PACKAGES="$RUN $TEST $WEB" ;;
  web) PACKAGES="$WEB" ;;
  list) printf '%s\n' $RUN $TEST $WEB; exit 0 ;;
  *) echo "usage: tools/deps.sh [run|test|web|list]" >&2; exit 2 ;;
esac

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
