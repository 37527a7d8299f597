#include "glyphs.h"

#include <cstring>

#include "sprite.h"
#include "turtle.h"

enum { GLYPHS_MAX_TEXT = 255 };

// Codes below first wrap round to a huge index, so they too fall on the last glyph.
static inline SPRITE* glyph_of(const SPRITEFONT* font, unsigned int code) {
  unsigned int i = code - font->first;
  if (i >= font->count) i = font->count - 1;
  return font->glyphs + i;
}

int glyphs_batch_plot_ex(SPRITEFONT* font, const char* text, int l, int alignment, int additive) {
  if (!font) return 0;
  const TURTLE saved = turtle;
  if (!font->count || !font->glyphs || !text || l <= 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  float shift = glyph_of(font, s[0])->w * 0.5f;
  float width = 0;
  for (int i = 0; i < l; i++) width += glyph_of(font, s[i])->w;
  if (alignment == 2) {
    shift -= width;
  } else if (alignment == 1) {
    shift -= width * 0.5f;
  }
  turtle_trans(shift, 0);
  for (int i = 0; i < l; i++) {
    SPRITE* g = glyph_of(font, s[i]);
    const float half = g->w * 0.5f;
    if (i) turtle_trans(half, 0);
    sprite_batch_plot(g, 0, additive);
    turtle_trans(half, 0);
  }
  turtle = saved;
  return l;
}

int glyphs_batch_plot(SPRITEFONT* font, const char* text, int alignment, int additive) {
  if (!text) return 0;
  const int l = static_cast<int>(strnlen(text, GLYPHS_MAX_TEXT));
  return glyphs_batch_plot_ex(font, text, l, alignment, additive);
}

int glyphs_print_char(SPRITEFONT* spritefont, char character) {
  if (!spritefont) return 0;
  if (!spritefont->count || !spritefont->glyphs) return -1;
  // Taken signed: codes above 127 come out negative and land on the last glyph.
  sprite_draw(glyph_of(spritefont, static_cast<unsigned int>(static_cast<int>(character))), 0);
  return 1;
}

float glyphs_w(SPRITEFONT* spritefont, const char* text) {
  if (!spritefont || !text || !spritefont->count || !spritefont->glyphs) return 0;
  float w = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++) {
    if (*s < spritefont->first) continue;
    w += glyph_of(spritefont, *s)->w;
  }
  return w * static_cast<float>(turtle.scalex);
}

float glyphs_h(SPRITEFONT* spritefont, const char* text) {
  if (!spritefont || !text || !spritefont->count || !spritefont->glyphs) return 0;
  int h = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++) {
    if (*s < spritefont->first) continue;
    const int gh = glyph_of(spritefont, *s)->h;
    if (gh > h) h = gh;
  }
  return static_cast<float>(h) * static_cast<float>(turtle.scaley);
}

SPRITEFONT glyphs_make_font(unsigned int spritebase, unsigned int first_char, unsigned int count) {
  // The glyph run must end inside the sprite table, whatever the base.
  const unsigned int room = SPRITE_MAX - (spritebase & (SPRITE_MAX - 1));
  return {spritebase, first_char, count < room ? count : room, sprite_get(spritebase)};
}
