#!/bin/sh
# Installs what is missing, builds, and runs vokterra from the repository
# root (it reads gfx/ from its working directory). Without a display it runs
# the program inside Xvfb for about five seconds and saves a screenshot.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vokterra -j"$(nproc)"

if [ -n "$DISPLAY" ]; then
  exec build/vokterra
fi

SHOT="$ROOT/build/screenshot.png"
exec python3 "$ROOT/tests/e2e/harness.py" --screenshot "$SHOT" --seconds 5 --binary "$ROOT/build/vokterra"
