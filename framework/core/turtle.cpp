#include "turtle.h"

#include <cmath>

#include "sine.h"

TURTLE turtle;
static TURTLE home_turtle;

static constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

void turtle_turn(TURTLE_FLOAT addangle) {
  turtle.angle += addangle;
  const TURTLE_FLOAT a = turtle.angle;
  turtle.ysin = sine_deg(a);
  turtle.ycos = turtle.xsin = sine_deg(a + 90);
  turtle.xcos = sine_deg(a + 180);
}

void turtle_set_angle(TURTLE_FLOAT angle) {
  turtle.angle = 0;
  turtle_turn(angle);
}

void turtle_set_pos(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  turtle.x = x * turtle.scalex;
  turtle.y = y * turtle.scaley;
}

void turtle_set_pos_unscaled(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  turtle.x = x;
  turtle.y = y;
}

void turtle_set_posx_unscaled(TURTLE_FLOAT x) { turtle.x = x; }
void turtle_set_posy_unscaled(TURTLE_FLOAT y) { turtle.y = y; }

void turtle_set_scale(TURTLE_FLOAT scale) { turtle.scalex = turtle.scaley = scale; }
void turtle_set_scalex(TURTLE_FLOAT scale) { turtle.scalex = scale; }
void turtle_set_scaley(TURTLE_FLOAT scale) { turtle.scaley = scale; }

// NaN fails both comparisons and so lands on 1, like an overflowing value.
static TURTLE_FLOAT clamp_unit(float v) {
  if (v < 0) return 0;
  if (v < 1) return v;
  return 1;
}

void turtle_set_rgba(float r, float g, float b, float a) {
  turtle.r = clamp_unit(r);
  turtle.g = clamp_unit(g);
  turtle.b = clamp_unit(b);
  turtle.a = clamp_unit(a);
}

void turtle_set_rgb(float r, float g, float b) { turtle_set_rgba(r, g, b, 1.0f); }

void turtle_trans(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  const TURTLE_FLOAT sx = x * turtle.scalex;
  const TURTLE_FLOAT sy = y * turtle.scaley;
  turtle.x += turtle.xsin * sx + turtle.ysin * sy;
  turtle.y -= turtle.xcos * sx + turtle.ycos * sy;
}

void turtle_move(TURTLE_FLOAT amount) { turtle_trans(0, amount); }

void turtle_set_home() { home_turtle = turtle; }
void turtle_home() { turtle = home_turtle; }

void turtle_reset() {
  turtle = TURTLE{};
  turtle_set_angle(0);
  turtle_set_pos_unscaled(0, 0);
  turtle_set_home();
  turtle.r = turtle.g = turtle.b = turtle.a = 1;
}

static TURTLE_FLOAT heading_to(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  return atan2(turtle.y - y, turtle.x - x) * DEGREES_PER_RADIAN - 90;
}

void turtle_point_at(TURTLE_FLOAT x, TURTLE_FLOAT y) { turtle_set_angle(heading_to(x, y)); }

TURTLE_FLOAT turtle_angle_to(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  const TURTLE_FLOAT r = fmod(heading_to(x, y) - turtle.angle, 360.0);
  if (r >= 180) return r - 360;
  if (r <= -180) return r + 360;
  return r;
}

TURTLE_FLOAT turtle_dx() { return -turtle.xcos; }
TURTLE_FLOAT turtle_dy() { return -turtle.xsin; }
