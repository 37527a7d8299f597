// wrapper_web_image: pictures decoded by Emscripten's stb_image
// (-sSTB_IMAGE=1) straight into RGBA bytes. SDL_image there goes through a
// 2-D canvas, which keeps no colour under a fully transparent pixel.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "log.h"
#include "wrapper.h"

extern "C" {
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y,
                                     int* channels_in_file, int desired_channels);
const char* stbi_failure_reason();
void stbi_image_free(void* data);
}

// Returns a malloc'd block of w * h * 4 bytes that passes to the caller, or null after logging
// why. The sizes are written only on success, and either pointer may be null.
unsigned char* wrapper_load_rgba(const char* filename, int* wp, int* hp) {
  if (!filename) {
    vok_log("image load failed: no file name\n");
    return nullptr;
  }
  const char* why = nullptr;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0, channels = 0;
  if (FILE* f = file_open_read_unlogged(filename)) {
    unsigned char* bytes = nullptr;
    size_t n = 0, size = 0;
    for (;;) {
      // The buffer doubles whenever it is full, so fread is never asked for 0 bytes: a 70000-byte
      // file fills 65536, grows to 131072, takes the other 4464, and the next read returns 0.
      if (n == size) {
        size = size ? size * 2 : 65536;
        unsigned char* more = static_cast<unsigned char*>(realloc(bytes, size));
        if (!more) break;
        bytes = more;
      }
      const size_t got = fread(bytes + n, 1, size - n, f);
      if (got == 0) break;
      n += got;
    }
    // fread returns 0 at the end and on an error alike; ferror tells them apart and has to be
    // asked before fclose.
    const bool read = bytes && !ferror(f);
    fclose(f);
    // The final 4 makes the decoder return RGBA whatever the file holds; channels receives the
    // file's own count and goes unused.
    pixels =
        read ? stbi_load_from_memory(bytes, static_cast<int>(n), &w, &h, &channels, 4) : nullptr;
    if (!read)
      why = strerror(errno);
    else if (!pixels)
      why = stbi_failure_reason();
    free(bytes);
  } else {
    why = file_not_regular_error(errno) ? "not a regular file" : strerror(errno);
  }
  if (!pixels) {
    vok_log("image '%s' load failed\n", filename);
    vok_log("image '%s': %s\n", filename, why ? why : "cannot be decoded");
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  // The copy lets the decoder's block go back through stbi_image_free.
  unsigned char* rgba = static_cast<unsigned char*>(malloc(bytes ? bytes : 1));
  if (!rgba) {
    vok_log("image '%s' %dx%d: out of memory\n", filename, w, h);
    stbi_image_free(pixels);
    return nullptr;
  }
  memcpy(rgba, pixels, bytes);
  stbi_image_free(pixels);
  if (wp) *wp = w;
  if (hp) *hp = h;
  vok_log("image '%s' %dx%d (%d bytes)\n", filename, w, h, static_cast<int>(bytes));
  return rgba;
}
