#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang and the address and
# undefined-behaviour sanitizers in build-fuzz, and runs each for a bounded
# time from its seed corpus: tools/fuzz.sh [seconds per target, default 20]
# [target names...]. What a run finds is written to build-fuzz/findings/;
# new inputs it finds go to build-fuzz/corpus/, never into the committed
# seeds. An input that runs longer than 25 s is a finding (libFuzzer's alarm
# checks every 13 s). Fails when any target reports a finding.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
SECONDS_EACH=${1:-20}
[ $# -gt 0 ] && shift
JOBS=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_WERROR=ON \
  -DVOK_FUZZ=ON -DVOK_TESTS=OFF -DVOK_BENCH=OFF >/dev/null
TARGETS=${*:-$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')}
cmake --build build-fuzz -j"$JOBS" --target $TARGETS

mkdir -p build-fuzz/findings
failed=""
for target in $TARGETS; do
  name=${target%_fuzz}
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  echo "== $target for ${SECONDS_EACH}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$name-" "$work" "fuzz/corpus/$name" \
      >"build-fuzz/$target.log" 2>&1; then
    failed="$failed $target"
    tail -40 "build-fuzz/$target.log"
  fi
  awk '/^stat::(number_of_executed_units|peak_rss_mb)/ && !seen[$1]++' "build-fuzz/$target.log"
done
if [ -n "$failed" ]; then
  echo "findings in:$failed (inputs under build-fuzz/findings/)"
  exit 1
fi
