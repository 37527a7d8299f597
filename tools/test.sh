#!/bin/sh
# Installs what is missing, checks that every program the tests and tools
# start comes from a package it installs, checks the formatting, builds, and
# runs every test: the unit tests, the end-to-end tests under their own Xvfb
# (on the classic SDL 1.2, then again on libsdl1.2-compat), the package
# build, the page in the browser, and the sanitizer builds.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
tools/deps.sh test
JOBS=$(nproc)

echo "== every program the tests, the tools and CI start comes from tools/deps.sh"
# Checked on what is installed, before anything is built: a package
# installed by hand on this machine would be missing on a fresh one.
/usr/bin/python3 tools/check_deps.py

echo "== formatting (.clang-format)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== includes: each folder's own files, and SDL and Xlib only in the platforms"
# A file includes a header by its name alone, found through the include path
# of its library or test; a path ("../tests/...", "core/...") would
# reach into a folder the build does not give it.
if git grep -n '#include "[^"]*/' -- '*.cpp' '*.h'; then
  echo "include these by name, through the target's include path" >&2
  exit 1
fi
# <SDL/SDL.h> and <X11/Xlib.h> are found in /usr/include by every file.
if git grep -nE '#include <(SDL|X11)[/.]' -- ':!framework/platforms/sdl' ':!framework/platforms/web' ':!tests/sdl' ':!tools'; then
  echo "only the platforms (framework/platforms/sdl and web, and their tests) include SDL or Xlib" >&2
  exit 1
fi

echo "== build and test (warnings are errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_WERROR=ON -DVOK_TESTS=ON -DVOK_BENCH=ON \
  >/dev/null
cmake --build build -j"$JOBS"
(cd build && ctest --output-on-failure -j"$JOBS" -L 'unit|tools' --timeout 600)

echo "== end-to-end tests under Xvfb"
# A few at a time: each test waits for what the program does rather than
# for a time, so a loaded machine only makes them slower, but every program
# renders in software over all cores.
(cd build && ctest --output-on-failure -j3 -L e2e --timeout 900)

echo "== end-to-end tests again on libsdl1.2-compat (SDL 2 underneath)"
(cd build && ctest --output-on-failure -j3 -L compat --no-tests=error --timeout 900)

echo "== the page (tools/web.sh) in headless Chromium"
tools/web.sh
(cd build && ctest --output-on-failure -j3 -L web --no-tests=error --timeout 900)

echo "== the Debian package: built from a fresh clone, installed, played, removed, rebuilt"
# It installs into this system, so it runs only as root and skips itself
# otherwise.
(cd build && ctest --output-on-failure -L package --no-tests=error --timeout 1800)

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVOK_WERROR=ON -DVOK_BENCH=OFF \
  -DVOK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$JOBS"
GL_DRIVER=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n 1)
(cd build-asan && \
  VOK_GL_PRELOAD="$GL_DRIVER" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
  LSAN_OPTIONS=suppressions="$ROOT/tests/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$JOBS" -L unit --timeout 600)

echo "== the audio threads under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVOK_WERROR=ON -DVOK_BENCH=OFF \
  -DVOK_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$JOBS" --target core_audio_threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/core_audio_threads_test

echo "== fuzzing, a bounded run of every target (tools/fuzz.sh 600 runs longer)"
tools/fuzz.sh 15
