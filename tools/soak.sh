#!/bin/sh
# Soaks the game screen: RUN on at speed 60, Glow on, the pointer drawing now
# and then, under Xvfb with the disk audio driver, for the given number of
# seconds (10 minutes by default). Fails on memory growth after settling, on
# anything error-like in the log, on stalled logic ticks, or on a bad exit.
#   tools/soak.sh [seconds] [more options of tools/soak.py]
# The program is VOK_BINARY, else build/vokterra (built first when missing).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-600}
[ $# -gt 0 ] && shift
if [ -z "$VOK_BINARY" ]; then
  if [ ! -x "$ROOT/build/vokterra" ]; then
    cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$ROOT/build" --target vokterra -j"$(nproc)"
  fi
  VOK_BINARY="$ROOT/build/vokterra"
fi
exec /usr/bin/python3 "$ROOT/tools/soak.py" --seconds "$SECONDS_TO_RUN" --binary "$VOK_BINARY" "$@"
