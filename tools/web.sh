#!/bin/sh
# Builds vokterra for the browser into build-web/ (index.html is the page),
# with Debian's Emscripten; installs what it needs through tools/deps.sh.
#   tools/web.sh          build the page
#   tools/web.sh serve    build it and serve build-web/ on 127.0.0.1
#                         (PORT, 8080 by default) for a local try
set -e
cd "$(dirname "$0")/.."
tools/deps.sh web
# Node does not look in Debian's own JavaScript modules (acorn) by itself.
export NODE_PATH=/usr/share/nodejs
OUT=build-web
OBJ=$OUT/obj
mkdir -p "$OBJ"

SOURCES="$(ls framework/core/*.cpp voktoolkit/*.cpp src/*.cpp framework/platforms/web/*.cpp)
framework/platforms/sdl/wrapper_keys.cpp
framework/platforms/sdl/wrapper_host.cpp
framework/platforms/sdl/wrapper_file.cpp"
# -msimd128: the grid's step and the synthesizer's vectors as WebAssembly SIMD.
CXXFLAGS="-std=c++20 -O2 -DNDEBUG -msimd128 -Wall -Wextra
-Iframework/core -Iframework/platforms/sdl -Ivoktoolkit -Isrc"

# Each object again when its source or any header is newer.
newest_header=$(ls -t framework/core/*.h framework/platforms/sdl/*.h voktoolkit/*.h src/*.h | head -n 1)
for src in $SOURCES; do
  obj="$OBJ/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    echo "$src $obj"
  fi
done | xargs -r -P 8 -n 2 sh -c 'echo "em++ $0"; em++ '"$(echo $CXXFLAGS)"' -c "$0" -o "$1"'

# ASYNCIFY lets the run loop's sleeps hand the page back to the browser; the
# sleep is reached through the clock's function pointer, so indirect calls
# must stay instrumented. The pictures are packed into vokterra.data at /gfx.
em++ $OBJ/*.o -o $OUT/vokterra.js -O2 -msimd128 \
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 \
  -sLEGACY_GL_EMULATION=1 -lGL -lSDL -lidbfs.js -sSTB_IMAGE=1 \
  -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=0 \
  --preload-file gfx@/gfx
cp framework/platforms/web/shell.html $OUT/index.html
echo "built $OUT/index.html"

if [ "${1:-}" = serve ]; then
  echo "serving on http://127.0.0.1:${PORT:-8080}/"
  exec python3 -m http.server --bind 127.0.0.1 --directory "$OUT" "${PORT:-8080}"
fi
