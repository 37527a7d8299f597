// turtle: the one drawing transform every drawing call reads.
//
// Position (screen pixels, y down), heading (degrees clockwise from up),
// scale and colour (0..1). Sprites, polygons and glyph runs are plotted at
// the turtle; callers move and turn it between plots. To draw relative to it
// and leave it as it was, copy the whole record, draw, and copy it back.
// The rotation terms are cached from the sine table at each turn.
#pragma once

typedef double TURTLE_FLOAT;

struct TURTLE {
  TURTLE_FLOAT x, y, z;
  TURTLE_FLOAT scalex, scaley;
  TURTLE_FLOAT angle;
  TURTLE_FLOAT xcos;  // -sin(angle)
  TURTLE_FLOAT xsin;  // cos(angle)
  TURTLE_FLOAT ycos;  // cos(angle)
  TURTLE_FLOAT ysin;  // sin(angle)
  TURTLE_FLOAT r, g, b, a;
};
static_assert(sizeof(TURTLE) == 14 * sizeof(TURTLE_FLOAT), "TURTLE is fourteen plain floats");

extern TURTLE turtle;

void turtle_turn(TURTLE_FLOAT addangle);
void turtle_set_angle(TURTLE_FLOAT angle);
void turtle_set_home();
void turtle_home();
void turtle_reset();
void turtle_point_at(TURTLE_FLOAT x, TURTLE_FLOAT y);
TURTLE_FLOAT turtle_angle_to(TURTLE_FLOAT x, TURTLE_FLOAT y);
TURTLE_FLOAT turtle_dx();
TURTLE_FLOAT turtle_dy();

// Placing, scaling, moving and colouring are inline: drawing code does them
// between almost every two plots, and a call costs more than the arithmetic.

inline void turtle_set_pos(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  turtle.x = x * turtle.scalex;
  turtle.y = y * turtle.scaley;
}

inline void turtle_set_pos_unscaled(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  turtle.x = x;
  turtle.y = y;
}

inline void turtle_set_posx_unscaled(TURTLE_FLOAT x) {
  turtle.x = x;
}
inline void turtle_set_posy_unscaled(TURTLE_FLOAT y) {
  turtle.y = y;
}

inline void turtle_set_scale(TURTLE_FLOAT scale) {
  turtle.scalex = turtle.scaley = scale;
}
inline void turtle_set_scalex(TURTLE_FLOAT scale) {
  turtle.scalex = scale;
}
inline void turtle_set_scaley(TURTLE_FLOAT scale) {
  turtle.scaley = scale;
}

// A move in the turtle's own frame: local x to its right, local y forward.
inline void turtle_trans(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  const TURTLE_FLOAT sx = x * turtle.scalex;
  const TURTLE_FLOAT sy = y * turtle.scaley;
  turtle.x += turtle.xsin * sx + turtle.ysin * sy;
  turtle.y -= turtle.xcos * sx + turtle.ycos * sy;
}

inline void turtle_move(TURTLE_FLOAT amount) {
  turtle_trans(0, amount);
}

// NaN fails both comparisons and so lands on 1, like an overflowing value.
inline TURTLE_FLOAT turtle_clamp_unit(float v) {
  if (v < 0) return 0;
  if (v < 1) return v;
  return 1;
}

inline void turtle_set_rgba(float r, float g, float b, float a) {
  turtle.r = turtle_clamp_unit(r);
  turtle.g = turtle_clamp_unit(g);
  turtle.b = turtle_clamp_unit(b);
  turtle.a = turtle_clamp_unit(a);
}

inline void turtle_set_rgb(float r, float g, float b) {
  turtle_set_rgba(r, g, b, 1.0f);
}
