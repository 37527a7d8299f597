// particles: the pool of 128 particles; see particles.h.
#include "particles.h"

#include <algorithm>
#include <array>

#include "atlas.h"
#include "log.h"
#include "poly.h"
#include "rnd.h"
#include "sprite.h"
#include "turtle.h"

// Keeps short-lived particles in a fixed ring of slots, where a set update callback marks a slot
// as taken. Allocation searches forward from the latest slot, while updating and drawing walk
// backwards from it, newest first. Each tick runs the callbacks and counts lifetimes down; each
// drawing pass then places the turtle for a particle and calls its draw callback. The effect
// functions at the end only allocate and fill in particles.
static std::array<PARTICLE, PARTICLE_MAX> particles;
static unsigned int latest = 0;  // slot of the most recent allocation
static int init = 0;
static SPRITE* sprites = nullptr;
// Handed out when the pool is full; never updated, drawn or cleared.
static PARTICLE dummy;

static PARTICLE& slot_back(unsigned int i) {
  // The unsigned subtraction may wrap below zero, which is harmless because 128 divides the
  // unsigned range: latest 2 and i 5 give slot 125.
  return particles[(latest - i) % PARTICLE_MAX];
}

// Clears the whole pool, so it must run before the first allocation; otherwise the first
// particles_update runs it and wipes what was created.
void particles_init() {
  vok_log("PARTICLES INIT\n");
  particles.fill(PARTICLE{});
  sprites = sprite_get(0);
  latest = 0;
  init = 1;
}

PARTICLE* particle_new() {
  for (unsigned int i = 0; i < PARTICLE_MAX; i++) {
    unsigned int slot = (latest + i) % PARTICLE_MAX;
    PARTICLE* p = &particles[slot];
    if (p->update) continue;
    *p = PARTICLE{};
    p->update = particle_default_update;
    p->draw = default_draw;
    p->ticks = 1;
    p->scale = p->scalex = p->scaley = 1;
    p->grow = p->growx = p->growy = 1;
    p->clr = {1, 1, 1, 1};
    // This is the number of slots passed over in the search, not the slot index.
    p->id = static_cast<int>(i);
    latest = slot;
    return p;
  }
  return &dummy;
}

void particle_free(PARTICLE* p) {
  p->update = nullptr;
  p->draw = nullptr;
  p->ticks = 0;
}

void particles_update() {
  if (!init) particles_init();
  // Newest first; an update that allocates moves latest, so it is re-read.
  for (unsigned int i = 0; i < PARTICLE_MAX; i++) {
    PARTICLE* p = &slot_back(i);
    if (!p->update) continue;
    // Expiry is tested before updating, so a particle whose ticks just reached 0 keeps its slot
    // and can be drawn until the next tick. Waiting uses up no ticks.
    if (p->ticks <= 0) {
      particle_free(p);
    } else if (p->wait > 0) {
      p->wait--;
      p->hide = 1;
    } else {
      p->update(p);
      p->ticks--;
      p->hide = 0;
    }
  }
}

void particles_draw(int additive, float camerax, float cameray) {
  if (!init) return;
  TURTLE saved = turtle;
  for (unsigned int i = 0; i < PARTICLE_MAX; i++) {
    PARTICLE* p = &slot_back(i);
    if (!p->draw || (p->additive != 0) != (additive != 0) || p->hide) continue;
    turtle_set_rgb(p->clr.r, p->clr.g, p->clr.b);
    // Particle y runs downwards and turtle y upwards, hence the negation.
    turtle_trans(p->pos.x - camerax, -(p->pos.y - cameray));
    turtle_turn(p->angle);
    p->draw(p);
    // Restoring after each particle keeps offsets relative to the caller's turtle instead of
    // adding up.
    turtle = saved;
  }
}

void particle_default_update(PARTICLE* p) {
  p->pos.x += p->vel.x;
  p->pos.y += p->vel.y;
  p->angle += p->rotate;
  p->scale *= p->grow;
  p->scalex *= p->growx;
  p->scaley *= p->growy;
}

void default_draw(PARTICLE*) {
  turtle_set_rgb(1, 1, 0);
  poly_circle(10, 4);
}

// The countdown has already run for this tick, hence ticks + 1.
static float fade_of(const PARTICLE* p) {
  if (p->fade == 0) return 1;
  // With fade 10, a particle left with 4 ticks draws at 0.5, and its last draw, at 0 ticks, at
  // 0.1.
  return std::min((p->ticks + 1) / p->fade, 1.0f);
}

static void sprite_draw_into(PARTICLE* p, int which) {
  turtle_set_angle(p->angle);
  turtle.scalex = p->scale * turtle.scalex * p->scalex;
  turtle.scaley = p->scale * turtle.scaley * p->scaley;
  // Ids wrap as they do in the sprite table itself.
  sprite_batch_plot(&sprites[p->spriteid % SPRITE_MAX], p->flipx, which);
}

void alpha_draw(PARTICLE* p) {
  if (p->hide) return;
  float f = fade_of(p);
  turtle_set_rgba(p->clr.r, p->clr.g, p->clr.b, p->clr.a * f);
  sprite_draw_into(p, 0);
}

void additive_draw(PARTICLE* p) {
  if (p->hide) return;
  float f = fade_of(p);
  // Fades by darkening the colour, where alpha_draw lowers the alpha.
  turtle_set_rgba(p->clr.r * f, p->clr.g * f, p->clr.b * f, 1);
  sprite_draw_into(p, 1);
}

void smack_draw(PARTICLE* p) {
  turtle_set_rgb(p->clr.r, p->clr.g, p->clr.b);
  turtle_set_angle(p->angle);
  poly_bar(3 * p->scale, 10 * p->scale, 0);
  poly_bar(3 * p->scale, -10 * p->scale, 0);
}

PARTICLE* particle_effect_sprite(float x, float y, int additive) {
  PARTICLE* p = particle_new();
  p->pos = {x, y};
  p->ticks = 30;
  p->clr = {1, 1, 1, 1};
  // Only the sprite batch is chosen here; the additive field stays 0, so particles_draw visits the
  // particle in its normal pass unless the caller sets it.
  p->draw = additive ? additive_draw : alpha_draw;
  return p;
}

static RGBA smack_colour(int colour) {
  if (colour == -1) return {0.1f, 1.0f, 0.4f, 1};
  if (colour < 0) return {0.1f, 0.8f, 0.8f, 1};
  if (colour == 1) return {1.0f, 0.2f, 0.1f, 1};
  return {0.9f, 0.7f, 0.1f, 1};
}

void particle_effect_smack(float x, float y, float dx, float dy, float scale, int colour) {
  float angle = static_cast<float>(frnd(0, 360));
  RGBA clr = smack_colour(colour);
  for (int i = 0; i < 6; i++) {
    PARTICLE* p = particle_new();
    p->additive = 1;
    p->pos = {x, y};
    p->ticks = 10;
    p->scale = static_cast<float>(frnd(0.9f, 1.1f)) * 2 * scale;
    p->angle = angle;
    p->draw = smack_draw;
    // Shrinks the spark to about 11% of its size over its 10 updates.
    p->grow = 0.8f;
    p->clr = clr;
    // Must come before the drift is added, since it overwrites the velocity.
    calc_xy(angle, scale * 1.5f, &p->vel.x, &p->vel.y);
    p->vel.x += dx;
    p->vel.y += dy;
    angle += static_cast<float>(rnd(60, 180));
  }
}
