// glyphs: strings laid out as rows of glyph sprites along the turtle's x axis.
//
// A SPRITEFONT maps character codes to consecutive sprites; a glyph's advance
// is its sprite width, so proportional glyphs touch without gaps. Codes
// outside the font are drawn as its last glyph. Text is queued into the
// sprite batches (sprite.h) and leaves the turtle unchanged.
#pragma once

#include "atlas.h"

int glyphs_batch_plot_ex(SPRITEFONT* font, const char* text, int l, int alignment, int additive);
int glyphs_batch_plot(SPRITEFONT* font, const char* text, int alignment, int additive);
int glyphs_print_char(SPRITEFONT* spritefont, char character);
float glyphs_w(SPRITEFONT* spritefont, const char* text);
float glyphs_h(SPRITEFONT* spritefont, const char* text);
SPRITEFONT glyphs_make_font(unsigned int spritebase, unsigned int first_char, unsigned int count);
