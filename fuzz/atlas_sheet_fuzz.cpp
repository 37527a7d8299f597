// Arbitrary pictures and cell sizes into an atlas: the same image is cut as a
// sprite sheet and then read as a font sheet, into a texture of arbitrary
// size. Header bytes: sheet width and height (1 to 64), cell width and
// height, cell count (signed bytes: zero and negative included), border
// mode, texture width and height; then the pixels, repeated to fill the
// sheet, either as raw RGBA or (when bit 0 of byte 5 is set) one byte per
// pixel into a palette of four colours, so that separator lines and empty
// cells come up often.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "atlas.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  return 0;
}

// Every sprite added lies inside the texture.
static void check_sprites(const IMAGE* image, int from) {
  for (int id = from; id < sprite_count(); id++) {
    const SPRITE* s = sprite_get(unsigned(id));
    if (s->atlasx < 0 || s->atlasy < 0 || s->w < 0 || s->h < 0 ||
        s->atlasx + s->w > image->texture_w || s->atlasy + s->h > image->texture_h)
      abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int sw = data[0] % 64 + 1, sh = data[1] % 64 + 1;
  const int cw = int8_t(data[2]), ch = int8_t(data[3]), total = int8_t(data[4]);
  const bool palette = data[5] & 1;
  const int mode = (data[5] >> 1) & 3;
  const int tw = data[6] * 4, th = data[7] * 4;
  data += 8;
  size -= 8;

  static const uint8_t colours[4][4] = {
      {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}, {200, 40, 40, 100}};
  std::vector<unsigned char> pixels(size_t(sw) * sh * 4, 0);
  for (size_t i = 0; size > 0 && i < pixels.size(); i++) {
    if (palette)
      pixels[i] = colours[data[(i / 4) % size] & 3][i % 4];
    else
      pixels[i] = data[i % size];
  }

  atlas_init();
  IMAGE* image = atlas_get(0);
  if (!atlas_create_texture(image, tw, th)) return 0;
  RGBA_DATA rgba = {sw, sh, pixels.data()};
  SPRITESHEET sheet = {};
  sheet.total = total;
  sheet.spritew = cw;
  sheet.spriteh = ch;
  sheet.rgba = &rgba;
  int missing = atlas_add_sprite_sheet(image, &sheet, mode);
  if (missing < 0) abort();
  check_sprites(image, 0);
  int before = sprite_count();
  int glyphs = atlas_add_glyphs(image, &rgba, mode);
  if (glyphs < -1) abort();
  check_sprites(image, before);
  return 0;
}
