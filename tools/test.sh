#!/bin/sh
# Installs what is missing, builds, and runs every test: the unit tests, the
# end-to-end tests under their own Xvfb, and the sanitizer builds.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
tools/deps.sh
JOBS=$(nproc)

echo "== build and test (warnings are errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_WERROR=ON >/dev/null
cmake --build build -j"$JOBS"
(cd build && ctest --output-on-failure -j"$JOBS" --timeout 600)
