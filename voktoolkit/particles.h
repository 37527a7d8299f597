// particles: a fixed pool of 128 short-lived visual particles.
//
// Each particle moves by its update callback once per logic tick and is
// drawn by its draw callback, relative to the turtle, in one of two passes
// (normal and additive). The pool never allocates: when it is full,
// particle_new hands out a scratch record that is neither moved nor drawn,
// so callers fill in what they get without a check. Sprite particles queue
// into the sprite batches, the sparks and the default diamond into the
// polygon batch (call those between poly_draw_start and poly_draw_end).
// Main thread only.
#pragma once

#include "buttons.h"
#include "calc.h"

enum { PARTICLE_MAX = 128 };

struct PARTICLE;
typedef void (*PARTICLE_FUNC)(PARTICLE* p);

struct PARTICLE {
  int id;
  XY pos;  // drawing units relative to the camera, y downwards
  XY vel;
  float angle;
  float rotate;
  float scale;
  float scalex, scaley;
  float grow;
  float growx, growy;
  int flipx;
  int hint;
  unsigned int targetid;
  unsigned int spriteid;
  PARTICLE* root;
  RGBA clr;
  RGBA clr_start, clr_end;
  int clr_lerp;
  int wait;   // ticks to wait, hidden, before updating
  int ticks;  // updates left
  int hide;
  int start_ticks;
  float fade_in;
  float fade;            // fade-out length in ticks for the sprite draws; 0 = none
  int additive;          // drawing pass
  PARTICLE_FUNC update;  // none marks the slot free
  PARTICLE_FUNC draw;
};

void particles_init();
PARTICLE* particle_new();
void particle_free(PARTICLE* p);
void particles_update();
void particles_draw(int additive, float camerax, float cameray);
void particle_default_update(PARTICLE* p);
void default_draw(PARTICLE* p);
void alpha_draw(PARTICLE* p);
void additive_draw(PARTICLE* p);
void smack_draw(PARTICLE* p);
PARTICLE* particle_effect_sprite(float x, float y, int additive);
void particle_effect_smack(float x, float y, float dx, float dy, float scale, int colour);
