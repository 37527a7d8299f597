#!/bin/sh
# Builds the Debian package: installs its build dependencies (those of
# debian/control) when some are missing, builds a copy of the source tree in
# the output folder (build-deb/ by default) with dpkg-buildpackage, and
# prints the path of the .deb, which lands in that folder.
#   tools/deb.sh [output folder]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "${1:-$ROOT/build-deb}" && cd "${1:-$ROOT/build-deb}" && pwd)
cd "$ROOT"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! command -v dpkg-checkbuilddeps >/dev/null || ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "installing the build dependencies of debian/control"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq ./
fi

# A copy of the tracked files (and new ones not yet ignored), so that build
# folders and local leftovers never reach the package.
VERSION=$(dpkg-parsechangelog -S Version)
SRC="$OUT/vokterra-$VERSION"
rm -rf "$SRC"
mkdir -p "$SRC"
if git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$ROOT" ls-files -z --cached --others --exclude-standard |
    (cd "$ROOT" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$ROOT" --null -T - -cf - | tar -C "$SRC" -xf -
else
  tar -C "$ROOT" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$SRC" -xf -
fi
rm -f "$OUT"/vokterra_"$VERSION"_*.deb "$OUT"/vokterra-dbgsym_"$VERSION"_*.deb
(cd "$SRC" && dpkg-buildpackage -us -uc -b -jauto)
rm -rf "$SRC"
ls "$OUT"/vokterra_"$VERSION"_*.deb
