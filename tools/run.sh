#!/bin/sh
# Installs what running needs when it is missing, builds the program alone
# (no tests, no benchmarks) in build-run/, and runs it from the repository
# root (it reads gfx/ from its working directory). Without a display it runs
# the program inside Xvfb for about five seconds and saves a screenshot.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
tools/deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_TESTS=OFF -DVOK_BENCH=OFF \
  >/dev/null
cmake --build build-run --target vokterra -j"$(nproc)"

if [ -n "$DISPLAY" ]; then
  exec build-run/vokterra
fi

SHOT="$ROOT/build-run/screenshot.png"
exec /usr/bin/python3 "$ROOT/tests/e2e/harness.py" --screenshot "$SHOT" --seconds 5 --binary "$ROOT/build-run/vokterra"
