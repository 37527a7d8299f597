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
void turtle_set_pos(TURTLE_FLOAT x, TURTLE_FLOAT y);
void turtle_set_pos_unscaled(TURTLE_FLOAT x, TURTLE_FLOAT y);
void turtle_set_posx_unscaled(TURTLE_FLOAT x);
void turtle_set_posy_unscaled(TURTLE_FLOAT y);
void turtle_set_scale(TURTLE_FLOAT scale);
void turtle_set_scalex(TURTLE_FLOAT scale);
void turtle_set_scaley(TURTLE_FLOAT scale);
void turtle_set_rgba(float r, float g, float b, float a);
void turtle_set_rgb(float r, float g, float b);
void turtle_trans(TURTLE_FLOAT x, TURTLE_FLOAT y);
void turtle_move(TURTLE_FLOAT amount);
void turtle_set_home();
void turtle_home();
void turtle_reset();
void turtle_point_at(TURTLE_FLOAT x, TURTLE_FLOAT y);
TURTLE_FLOAT turtle_angle_to(TURTLE_FLOAT x, TURTLE_FLOAT y);
TURTLE_FLOAT turtle_dx();
TURTLE_FLOAT turtle_dy();
