// wrapper_image: image files decoded through SDL_image into plain RGBA bytes.
//
// The only code that calls SDL_image. Only regular files are read, and a
// FIFO or a device is refused at once. Conversion goes through the display
// format, so a video mode must be set before images are loaded.
#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "log.h"
#include "wrapper.h"

static uint32_t surface_pixel(const SDL_Surface* s, int x, int y) {
  const Uint8* p =
      static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  switch (s->format->BytesPerPixel) {
    case 4: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case 3:
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16;
    default:
      return p[0];
  }
}

unsigned char* wrapper_load_rgba(const char* filename, int* wp, int* hp) {
  if (!filename) {
    vok_log("image load failed: no file name\n");
    return nullptr;
  }
  SDL_Surface* loaded = nullptr;
  const char* why = nullptr;
  if (FILE* f = file_open_read_unlogged(filename)) {
    if (SDL_RWops* rw = SDL_RWFromFP(f, 1)) {
      // The type from the name's extension, as IMG_Load takes it.
      const char* ext = strrchr(filename, '.');
      loaded = IMG_LoadTyped_RW(rw, 1, const_cast<char*>(ext ? ext + 1 : nullptr));
      if (!loaded) why = IMG_GetError();
    } else {
      fclose(f);
      why = SDL_GetError();
    }
  } else {
    why = file_not_regular_error(errno) ? "not a regular file" : strerror(errno);
  }
  if (!loaded) {
    vok_log("image '%s' load failed\n", filename);
    vok_log("image '%s': %s\n", filename, why);
    return nullptr;
  }
  SDL_Surface* s = SDL_DisplayFormatAlpha(loaded);
  if (!s) {
    vok_log("image '%s' SDL surface error\n", filename);
    SDL_FreeSurface(loaded);
    return nullptr;
  }
  const int w = s->w;
  const int h = s->h;
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  unsigned char* rgba = static_cast<unsigned char*>(malloc(bytes ? bytes : 1));
  if (!rgba) {
    vok_log("image '%s' %dx%d: out of memory\n", filename, w, h);
    SDL_FreeSurface(s);
    SDL_FreeSurface(loaded);
    return nullptr;
  }
  if (wp) *wp = w;
  if (hp) *hp = h;
  vok_log("image '%s' %dx%d (%d bytes)\n", filename, w, h, static_cast<int>(bytes));

  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  const bool keyed = (s->flags & SDL_SRCCOLORKEY) != 0;
  unsigned char* out = rgba;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++, out += 4) {
      const uint32_t v = surface_pixel(s, x, y);
      if (keyed && v == s->format->colorkey) {
        memset(out, 0, 4);
      } else {
        SDL_GetRGBA(v, s->format, &out[0], &out[1], &out[2], &out[3]);
      }
    }
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  SDL_FreeSurface(s);
  SDL_FreeSurface(loaded);
  return rgba;
}
