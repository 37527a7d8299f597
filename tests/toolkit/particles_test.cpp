// The particle pool: allocation with the scratch record, the tick with its
// wait and countdown, the two drawing passes and the sprite fading, checked
// on what the pool queues into the real sprite and polygon batches.
#include "particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "atlas.h"
#include "log_capture.h"
#include "poly.h"
#include "sine.h"
#include "turtle.h"

namespace {

// Runs the real particle code and judges it by what it leaves behind: batch counts, vertex totals,
// corner values and fields of the records. The counting callbacks stand in for a particle's update
// and draw, so a test can tell whether the pool called them. Pool, batches, turtle and counters
// are globals shared by the tests; the fixture empties the pool, clears the drawing state and
// zeroes the counters before each of its tests. A usual test spawns particles, ticks with
// particles_update, draws a pass and then reads the queues.
constexpr unsigned int kSprite = 4000;  // an 8 by 8 sprite in atlas slot 0

int updates = 0;
int draws = 0;
void count_update(PARTICLE*) {
  updates++;
}
void count_draw(PARTICLE*) {
  draws++;
}

ATLAS_BATCH& batch(int which) {
  return atlas_get_full(0)->batch[which];
}

// Only the counts go back to zero; the entry arrays stay allocated for reuse. The turtle returns
// to the origin at scale 1 in white, so corner and colour values depend on the particle alone.
void reset_drawing() {
  batch(0).count = 0;
  batch(1).count = 0;
  poly_draw_start();
  turtle_set_angle(0);
  turtle_set_scale(1);
  turtle_set_pos_unscaled(0, 0);
  turtle_set_rgb(1, 1, 1);
}

// Defined first on purpose: the pool is still uninitialised only here.
TEST(ParticlesBeforeInit, DrawsNothingAndTheFirstTickClearsThePool) {
  init_sine_table();
  PARTICLE* p = particle_new();
  p->update = count_update;
  p->draw = count_draw;
  particles_draw(0, 0, 0);
  particles_draw(1, 0, 0);
  EXPECT_EQ(draws, 0);

  LogCapture capture;
  // This tick initialises the pool instead of running it, which wipes the particle made above
  // before its update can be called.
  particles_update();
  std::string out = capture.text();
  EXPECT_NE(out.find("] PARTICLES INIT\n"), std::string::npos) << out;
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(p->update, nullptr);
}

class Particles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_sine_table();
    *sprite_get(kSprite) = SPRITE{0, 0, 8, 8, 0, 0, 8, 8, 0, 0, atlas_get_full(0)};
  }
  void SetUp() override {
    // Wrapped in log_of so that the init message does not clutter the test output.
    log_of([&] { particles_init(); });
    reset_drawing();
    updates = draws = 0;
  }
  // The batch entries outlive single tests, so they are freed once at the end, and the structs are
  // emptied so that no pointer to freed memory remains.
  static void TearDownTestSuite() {
    for (ATLAS_BATCH* b : {&batch(0), &batch(1)}) {
      free(b->entry);
      *b = ATLAS_BATCH{};
    }
  }
};

TEST_F(Particles, FullPoolHandsOutTheScratchRecordUntilASlotIsFreed) {
  std::set<PARTICLE*> pool;
  for (int i = 0; i < PARTICLE_MAX; i++) {
    PARTICLE* p = particle_new();
    EXPECT_EQ(p->ticks, 1);
    EXPECT_EQ(p->update, particle_default_update);
    p->update = count_update;
    pool.insert(p);
  }
  // A set drops duplicates, so a full count proves that no slot was handed out twice.
  EXPECT_EQ(pool.size(), size_t{PARTICLE_MAX});

  PARTICLE* dummy = particle_new();
  EXPECT_EQ(pool.count(dummy), 0u);
  dummy->update = count_update;  // lost: the scratch record never runs
  dummy->ticks = 5;
  EXPECT_EQ(particle_new(), dummy);

  particles_update();  // each particle's one update
  EXPECT_EQ(updates, PARTICLE_MAX);
  EXPECT_EQ(particle_new(), dummy);  // counted down but not yet freed

  // Freeing takes a second tick: the first one runs the update and uses up ticks = 1, but the slot
  // stays taken until the pool meets the spent particle again.
  particles_update();  // frees them
  EXPECT_EQ(updates, PARTICLE_MAX);
  PARTICLE* again = particle_new();
  EXPECT_NE(again, dummy);
  EXPECT_EQ(pool.count(again), 1u);
}

TEST_F(Particles, WaitingParticleIsHiddenThenUpdatedThenFreed) {
  PARTICLE* p = particle_new();
  p->wait = 2;
  p->ticks = 1;
  p->update = count_update;
  p->draw = count_draw;
  // The counters are running totals, not per-tick values. With wait = 2 the first two ticks only
  // hide the particle; the third shows it and runs its single update.
  struct Tick {
    int updates, draws, hide;
  } ticks[] = {{0, 0, 1}, {0, 0, 1}, {1, 1, 0}};
  for (const Tick& t : ticks) {
    particles_update();
    particles_draw(0, 0, 0);
    EXPECT_EQ(updates, t.updates);
    EXPECT_EQ(draws, t.draws);
    EXPECT_EQ(p->hide, t.hide);
  }
  particles_update();
  EXPECT_EQ(p->update, nullptr);
  particles_draw(0, 0, 0);
  EXPECT_EQ(draws, 1);
}

TEST_F(Particles, PassesSeparateSparksFromSpriteParticles) {
  particle_effect_sprite(10, 10, 0)->spriteid = kSprite;
  particle_effect_sprite(20, 20, 1)->spriteid = kSprite;  // additive batch, normal pass
  particle_effect_smack(0, 0, 0, 0, 1, 0);
  particles_update();

  particles_draw(0, 0, 0);
  EXPECT_EQ(batch(0).count, 1);
  EXPECT_EQ(batch(1).count, 1);
  EXPECT_EQ(vertex_count, 0u);

  // Without this the counts from pass 0 would carry over into the checks for pass 1.
  reset_drawing();
  particles_draw(1, 0, 0);
  EXPECT_EQ(batch(0).count + batch(1).count, 0);
  EXPECT_EQ(vertex_count, 6u * 2 * 3);  // six sparks of two triangles
}

TEST_F(Particles, SpriteIsPlacedFromTheCameraWithYDown) {
  turtle_set_pos_unscaled(100, 100);
  turtle_set_scale(2);
  PARTICLE* p = particle_effect_sprite(10, 5, 0);
  p->spriteid = kSprite;
  p->scale = 1.5f;
  p->clr = {1, 0.5f, 0, 1};
  p->update = count_update;  // keep it where it is
  particles_update();
  // Drawing moves and scales the shared turtle, so the whole struct is compared afterwards to show
  // that it was put back.
  TURTLE before = turtle;
  particles_draw(0, 4, 1);
  EXPECT_EQ(memcmp(&before, &turtle, sizeof turtle), 0);

  ASSERT_EQ(batch(0).count, 1);
  const BATCH_ITEM* q = batch(0).entry;
  // Corners 0 and 3 are diagonal opposites, so their mean is the sprite's centre.
  EXPECT_FLOAT_EQ((q[0].x + q[3].x) / 2, 112);  // 100 + 2 * (10 - 4)
  EXPECT_FLOAT_EQ((q[0].y + q[3].y) / 2, 108);  // 100 + 2 * (5 - 1), downwards
  EXPECT_FLOAT_EQ(q[2].x - q[0].x, 24);         // 8 pixels * 1.5 * 2
  // 0.5 * 255 = 127.5, which is cut to 127 rather than rounded up.
  EXPECT_EQ(q[0].g, 127);
}

// The expected bytes follow min(1, life left / fade) * 255, cut to a whole number, with 4, 3, 2, 1
// ticks left over the frames. Fade 4 gives 255, 191, 127, 63; fade 2 stays full until the last
// tick, 1 / 2, gives 127; fade 0 means no fading.
TEST_F(Particles, SpriteDrawsFadeOverTheirLastTicks) {
  struct Case {
    int additive;
    float fade;
    int bytes[4];
  } cases[] = {
      {0, 4, {255, 191, 127, 63}},
      {1, 4, {255, 191, 127, 63}},
      {0, 0, {255, 255, 255, 255}},
      {0, 2, {255, 255, 255, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "additive " << c.additive << " fade " << c.fade);
    PARTICLE* p = particle_effect_sprite(0, 0, c.additive);
    p->spriteid = kSprite;
    p->ticks = 4;
    p->fade = c.fade;
    ATLAS_BATCH& b = batch(c.additive);
    for (int frame = 0; frame < 4; frame++) {
      particles_update();
      reset_drawing();
      particles_draw(0, 0, 0);
      ASSERT_EQ(b.count, 1);
      const BATCH_ITEM& v = b.entry[0];
      // The fade goes into alpha in the normal batch, into the colour in the additive one.
      EXPECT_EQ(c.additive ? v.r : v.a, c.bytes[frame]) << "frame " << frame;
      EXPECT_EQ(c.additive ? v.a : v.r, 255);
    }
    // The fifth tick frees the particle, which also leaves the pool empty for the next case.
    particles_update();
    reset_drawing();
    particles_draw(0, 0, 0);
    EXPECT_EQ(b.count, 0);
  }
}

TEST_F(Particles, SmackThrowsSixShrinkingSparks) {
  struct Case {
    int colour;
    RGBA clr;
  } cases[] = {
      {-1, {0.1f, 1.0f, 0.4f, 1}}, {-7, {0.1f, 0.8f, 0.8f, 1}}, {1, {1.0f, 0.2f, 0.1f, 1}},
      {0, {0.9f, 0.7f, 0.1f, 1}},  {2, {0.9f, 0.7f, 0.1f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    // Starting each case from an empty pool puts the six sparks in neighbouring slots, which the
    // indexing from first relies on.
    particles_init();
    PARTICLE* first = particle_new();  // the sparks take the slots from here on
    particle_free(first);
    particle_effect_smack(50, 60, 1, -2, 2, c.colour);
    for (int i = 0; i < 6; i++) {
      const PARTICLE& s = first[i];
      EXPECT_EQ(s.draw, smack_draw);
      EXPECT_EQ(s.additive, 1);
      EXPECT_EQ(s.ticks, 10);
      EXPECT_FLOAT_EQ(s.grow, 0.8f);
      EXPECT_FLOAT_EQ(s.clr.r, c.clr.r);
      EXPECT_FLOAT_EQ(s.clr.g, c.clr.g);
      EXPECT_FLOAT_EQ(s.clr.b, c.clr.b);
      EXPECT_GE(s.scale, 0.9f * 4 - 1e-4f);
      EXPECT_LE(s.scale, 1.1f * 4 + 1e-4f);
      // Taking away the velocity passed in, (1, -2), leaves the spark's own throw, whose length is
      // 3 whatever its direction.
      EXPECT_NEAR(std::hypot(s.vel.x - 1, s.vel.y + 2), 3, 0.01f);
      if (i > 0) {
        // The angles keep growing from spark to spark without wrapping at 360, so a plain
        // difference gives the turn.
        float turn = s.angle - first[i - 1].angle;
        EXPECT_GE(turn, 60);
        EXPECT_LE(turn, 180);
      }
    }
    // The seventh slot is still free, so no more than six sparks were made.
    EXPECT_EQ(first[6].update, nullptr);
    float scale = first[0].scale;
    // Saved before the tick because the move must use the velocity the spark had at its start.
    XY vel = first[0].vel;
    particles_update();
    EXPECT_FLOAT_EQ(first[0].scale, scale * 0.8f);
    EXPECT_FLOAT_EQ(first[0].pos.x, 50 + vel.x);
    EXPECT_FLOAT_EQ(first[0].pos.y, 60 + vel.y);
  }
}

}  // namespace
