// turtle: the one drawing transform, and those of its moves that are not inline.
#include "turtle.h"

#include <cmath>

#include "sine.h"

// Keeps the shared transform's heading and cached rotation terms in step: turns go through
// turtle_turn, while home and reset replace the whole record.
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

void turtle_set_home() {
  home_turtle = turtle;
}
void turtle_home() {
  turtle = home_turtle;
}

void turtle_reset() {
  turtle = TURTLE{};
  // Zeroing leaves xsin and ycos at 0, but heading 0 needs cos 0 = 1.
  turtle_set_angle(0);
  turtle_set_pos_unscaled(0, 0);
  turtle_set_home();
  turtle.r = turtle.g = turtle.b = turtle.a = 1;
}

static TURTLE_FLOAT heading_to(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  // A target straight above gives atan2 90, so heading 0; one to the right gives 180, so 90.
  return atan2(turtle.y - y, turtle.x - x) * DEGREES_PER_RADIAN - 90;
}

void turtle_point_at(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  turtle_set_angle(heading_to(x, y));
}

TURTLE_FLOAT turtle_angle_to(TURTLE_FLOAT x, TURTLE_FLOAT y) {
  const TURTLE_FLOAT r = fmod(heading_to(x, y) - turtle.angle, 360.0);
  // Heading 90 seen from angle 350 leaves -260, folded to 100.
  if (r >= 180) return r - 360;
  if (r <= -180) return r + 360;
  return r;
}

TURTLE_FLOAT turtle_dx() {
  return -turtle.xcos;
}
TURTLE_FLOAT turtle_dy() {
  // At heading 0 this is -1, up the screen.
  return -turtle.xsin;
}
