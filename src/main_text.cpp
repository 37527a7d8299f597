// main_text: the application's text in its 8x8 font and the end-of-frame flush of atlas 0.
#include "main_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "atlas.h"
#include "glyphs.h"
#include "sprite.h"
#include "turtle.h"
#include "vok.h"

RGBA shadow = {0, 0, 0, 1};
SPRITEFONT font8x8;
int debug_atlas;

void plot_text_set_shadow(float r, float g, float b, float a) {
  shadow = {r, g, b, a};
}

void plot_text_ex(const char* text, int textmode, int useshadow, SPRITEFONT* font) {
  if (useshadow) {
    const TURTLE saved = turtle;
    // The shadow fades with the text it belongs to.
    turtle_set_rgba(shadow.r, shadow.g, shadow.b, shadow.a * static_cast<float>(turtle.a));
    turtle_trans(1, -1);
    glyphs_batch_plot(font, text, textmode, 0);
    turtle = saved;
  }
  glyphs_batch_plot(font, text, textmode, 0);
}

void plot_text(const char* text, int textmode) {
  plot_text_ex(text, textmode, 1, &font8x8);
}

void plot_text_noshadow(const char* text, int textmode) {
  plot_text_ex(text, textmode, 0, &font8x8);
}

void main_sprite_batches_draw() {
  sprite_batch_draw(atlas_get(0));
}

void main_debug_atlas_render() {
  if (!debug_atlas) return;
  IMAGE* image = atlas_get(debug_atlas - 1);
  // A slot that never got a texture has nothing to show.
  if (image->texture_w <= 0 || image->texture_h <= 0) return;

  const TURTLE saved = turtle;
  turtle_set_angle(0);
  float scale = std::fmin(vok_w() / static_cast<float>(image->texture_w),
                          vok_h() / static_cast<float>(image->texture_h));
  // Whole zooms keep texels sharp; a texture larger than the display shrinks to fit.
  if (scale >= 1) scale = std::trunc(scale);
  turtle_set_pos_unscaled(vok_w() * 0.5, vok_h() * 0.5);
  turtle_set_scale(scale);
  turtle_set_rgba(1, 1, 1, 1);

  SPRITE whole = {};
  whole.w = static_cast<int16_t>(image->texture_w);
  whole.h = static_cast<int16_t>(image->texture_h);
  whole.atlas = atlas_get_full(debug_atlas - 1);
  sprite_batch_plot(&whole, 0, 0);
  turtle = saved;
}

char* uppercase(const char* ptr) {
  static char buffer[80];
  size_t n = 0;
  if (ptr) {
    // Longer input is cut to what the buffer holds.
    for (; ptr[n] && n < sizeof buffer - 1; n++) {
      buffer[n] = static_cast<char>(toupper(static_cast<unsigned char>(ptr[n])));
    }
  }
  buffer[n] = 0;
  return buffer;
}

char* timestat(int timeval) {
  static char buffer[80];
  const float t = static_cast<float>(timeval) / 60.0f;
  const int s = static_cast<int>(t);
  const int fract = static_cast<int>(t * 100.0f - static_cast<float>(s) * 100.0f);
  const int sec = s % 60;
  const int min = (s / 60) % 60;
  const int hour = (s / 3600) % 24;
  const int day = s / 86400;
  if (day > 0) {
    snprintf(buffer, sizeof buffer, "%dd %d:%02d:%02d.%02d", day, hour, min, sec, fract);
  } else if (hour > 0) {
    snprintf(buffer, sizeof buffer, "%d:%02d:%02d.%02d", hour, min, sec, fract);
  } else {
    snprintf(buffer, sizeof buffer, "%d:%02d.%02d", min, sec, fract);
  }
  return buffer;
}

const char* wrap_text(const char** in, unsigned int maxw) {
  static char buffer[256];
  buffer[0] = 0;
  if (!in || !*in) return buffer;
  // A line never outgrows the buffer, and a width of 0 would never advance.
  if (maxw > sizeof buffer - 1) maxw = sizeof buffer - 1;
  if (maxw == 0) maxw = 1;

  const char* p = *in;
  while (*p && isspace(static_cast<unsigned char>(*p))) p++;
  *in = p;

  const size_t rest = strnlen(p, maxw + 1);
  if (rest <= maxw) {
    memcpy(buffer, p, rest);
    buffer[rest] = 0;
    *in = nullptr;
    return buffer;
  }
  // The rest starts with a non-blank, so a cut found here always advances.
  size_t len = maxw;
  for (size_t i = maxw; i-- > 0;) {
    if (isspace(static_cast<unsigned char>(p[i]))) {
      len = i;
      break;
    }
  }
  memcpy(buffer, p, len);
  buffer[len] = 0;
  *in = p + len;
  return buffer;
}
