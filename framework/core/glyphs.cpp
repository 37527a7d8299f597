// glyphs: strings laid out and queued as rows of glyph sprites along the turtle's x axis.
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
  if (!font || !font->count || !font->glyphs || !text || l <= 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  float shift = glyph_of(font, s[0])->w * 0.5f;
  float width = 0;
  for (int i = 0; i < l; i++) width += glyph_of(font, s[i])->w;
  if (alignment == 2) {
    shift -= width;
  } else if (alignment == 1) {
    shift -= width * 0.5f;
  }
  // The run starts shift to the right of the turtle, and each glyph moves
  // the pen by half its width before and after it is placed. The pen is a
  // copy of the turtle's position moved with turtle_trans's very operations
  // in its order, so the glyphs land on the same bits as they would with
  // the turtle itself moved step by step; the turtle is never touched, and
  // the glyphs are queued a row at a time.
  const TURTLE_FLOAT scalex = turtle.scalex;
  const TURTLE_FLOAT xsin = turtle.xsin, xcos = turtle.xcos;
  const TURTLE_FLOAT no_y = 0 * turtle.scaley;
  const TURTLE_FLOAT y_part_x = turtle.ysin * no_y, y_part_y = turtle.ycos * no_y;
  TURTLE_FLOAT x = turtle.x, y = turtle.y;
  const TURTLE_FLOAT shift_x = shift * scalex;
  x += xsin * shift_x + y_part_x;
  y -= xcos * shift_x + y_part_y;

  enum { ROW = 64 };
  SPRITE* row[ROW];
  TURTLE_FLOAT row_x[ROW], row_y[ROW];
  int n = 0;
  TURTLE_FLOAT dx = 0, dy = 0;
  int step_w = -1;
  for (int i = 0; i < l; i++) {
    SPRITE* g = glyph_of(font, s[i]);
    if (g->w != step_w) {
      step_w = g->w;
      const TURTLE_FLOAT half_x = (g->w * 0.5f) * scalex;
      dx = xsin * half_x + y_part_x;
      dy = xcos * half_x + y_part_y;
    }
    if (i) {
      x += dx;
      y -= dy;
    }
    row[n] = g;
    row_x[n] = x;
    row_y[n] = y;
    if (++n == ROW) {
      sprite_batch_plot_row(row, row_x, row_y, n, additive);
      n = 0;
    }
    x += dx;
    y -= dy;
  }
  sprite_batch_plot_row(row, row_x, row_y, n, additive);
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
