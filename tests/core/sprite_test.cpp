// Queueing sprites into the batches: corners, texture coordinates, colours,
// offsets, growth and the per-flush limit. Nothing here needs OpenGL; the
// flush itself is drawn in atlas_gltest.cpp.
#include "sprite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sine.h"
#include "turtle.h"

namespace {

class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_sine_table();
    testing::internal::CaptureStdout();
    atlas_init();
    atlas_create_texture(atlas_get(0), 512, 512);
    testing::internal::GetCapturedStdout();
    slot = atlas_get_full(0);
    s = {};
    s.atlasx = 10;
    s.atlasy = 20;
    s.w = 16;
    s.h = 16;
    s.atlas = slot;
    turtle_reset();
    turtle_set_pos_unscaled(100, 100);
    turtle_set_scale(2);
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    atlas_exit();
    atlas_init();
    testing::internal::GetCapturedStdout();
  }
  const BATCH_ITEM* item(int sprite, int corner, int which = 0) const {
    return &slot->batch[which].entry[sprite * 4 + corner];
  }
  std::string plot(SPRITE* sp, int flip, int which) {
    testing::internal::CaptureStdout();
    sprite_batch_plot(sp, flip, which);
    return testing::internal::GetCapturedStdout();
  }
  ATLAS* slot = nullptr;
  SPRITE s;
};

TEST_F(SpriteTest, CornersAndTextureCoordinatesWithAndWithoutFlip) {
  plot(&s, 0, 0);
  plot(&s, 1, 0);
  ASSERT_EQ(slot->batch[0].count, 2);
  struct Corner {
    float x, y;
    int u, uflip, v;
  };
  const Corner want[4] = {{84, 84, 10, 26, 492},
                          {84, 116, 10, 26, 476},
                          {116, 84, 26, 10, 492},
                          {116, 116, 26, 10, 476}};
  for (int c = 0; c < 4; c++) {
    for (int flip = 0; flip < 2; flip++) {
      const BATCH_ITEM* it = item(flip, c);
      EXPECT_NEAR(it->x, want[c].x, 1e-4) << "corner " << c << " flip " << flip;
      EXPECT_NEAR(it->y, want[c].y, 1e-4) << "corner " << c << " flip " << flip;
      EXPECT_EQ(it->z, 0.0f);
      EXPECT_EQ(it->u, flip ? want[c].uflip : want[c].u) << "corner " << c << " flip " << flip;
      EXPECT_EQ(it->v, want[c].v) << "corner " << c;
    }
  }
}

TEST_F(SpriteTest, QuadsTurnWithTheTurtle) {
  s.w = 16;
  s.h = 8;
  turtle_set_scale(1);
  turtle_set_angle(90);
  plot(&s, 0, 0);
  // Local up is screen right: the sprite's top edge is on the right.
  EXPECT_NEAR(item(0, 0)->x, 104, 1e-3);
  EXPECT_NEAR(item(0, 0)->y, 92, 1e-3);
  EXPECT_NEAR(item(0, 3)->x, 96, 1e-3);
  EXPECT_NEAR(item(0, 3)->y, 108, 1e-3);
}

TEST_F(SpriteTest, ColourBytesTruncate) {
  struct Case {
    float r, g, b, a;
    unsigned char br, bg, bb, ba;
  };
  const Case cases[] = {{1, 1, 1, 0.5f, 255, 255, 255, 127},
                        {1, 0.5f, 0, 1, 255, 127, 0, 255},
                        {0.999f, 0.1f, 0.2f, 0, 254, 25, 51, 0}};
  int n = 0;
  for (const Case& c : cases) {
    turtle_set_rgba(c.r, c.g, c.b, c.a);
    plot(&s, 0, 1);
    for (int corner = 0; corner < 4; corner++) {
      const BATCH_ITEM* it = item(n, corner, 1);
      EXPECT_EQ(it->r, c.br) << n;
      EXPECT_EQ(it->g, c.bg) << n;
      EXPECT_EQ(it->b, c.bb) << n;
      EXPECT_EQ(it->a, c.ba) << n;
    }
    n++;
  }
  EXPECT_EQ(slot->batch[1].count, 3);
  EXPECT_EQ(slot->batch[0].count, 0);
}

TEST_F(SpriteTest, TrimOffsetsMoveTheQuadAndFlipMirrorsThem) {
  s.xoff = -3;
  s.yoff = 9;
  plot(&s, 0, 0);
  plot(&s, 1, 0);
  // Centre = mean of the corners.
  auto centre = [&](int n, float* x, float* y) {
    *x = (item(n, 0)->x + item(n, 3)->x) / 2;
    *y = (item(n, 0)->y + item(n, 3)->y) / 2;
  };
  float x, y;
  centre(0, &x, &y);
  EXPECT_NEAR(x, 94, 1e-3);
  EXPECT_NEAR(y, 118, 1e-3);
  centre(1, &x, &y);
  EXPECT_NEAR(x, 106, 1e-3);
  EXPECT_NEAR(y, 118, 1e-3);
}

TEST_F(SpriteTest, PlottingLeavesTheTurtleExactlyAsItWas) {
  s.xoff = 5;
  s.yoff = -7;
  turtle_set_angle(33);
  turtle_set_rgba(0.3f, 0.4f, 0.5f, 0.6f);
  const TURTLE before = turtle;
  plot(&s, 1, 0);
  EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
}

TEST_F(SpriteTest, BatchesGrowBy64AndLogOnlyWhenTheyGrow) {
  std::string log = plot(&s, 0, 0);
  EXPECT_NE(log.find("ATLAS 0 BATCH 0 initialized to 64 entries (8192 bytes)\n"), std::string::npos)
      << log;
  EXPECT_EQ(slot->batch[0].size, 64);
  EXPECT_EQ(slot->batch[0].max, 5000);
  testing::internal::CaptureStdout();
  for (int i = 1; i < 64; i++) sprite_batch_plot(&s, 0, 0);
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "");
  log = plot(&s, 0, 0);  // the 65th
  EXPECT_NE(log.find("ATLAS 0 BATCH 0 grown to 128 entries (16384 bytes)\n"), std::string::npos)
      << log;
  // A later frame of the same size needs no growth.
  slot->batch[0].count = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 65; i++) sprite_batch_plot(&s, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(slot->batch[0].size, 128);

  // A sprite of an atlas record that is none of the slots.
  static ATLAS loose;
  SPRITE other = s;
  other.atlas = &loose;
  log = plot(&other, 0, 1);
  EXPECT_NE(log.find("ATLAS -1 BATCH 1 initialized"), std::string::npos) << log;
  free(loose.batch[1].entry);
  loose = {};
}

TEST_F(SpriteTest, AFlushTakesAtMost5000Sprites) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5003; i++) sprite_batch_plot(&s, 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slot->batch[0].count, 5000);
  EXPECT_GE(slot->batch[0].size, 5000);
  const TURTLE before = turtle;
  plot(&s, 0, 0);
  EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
}

TEST_F(SpriteTest, SpritesWithoutAPictureDrawNothing) {
  SPRITE none = s;
  none.atlas = nullptr;
  const TURTLE before = turtle;
  sprite_batch_plot(&none, 0, 0);
  sprite_batch_plot(nullptr, 0, 0);
  EXPECT_EQ(slot->batch[0].count, 0);
  sprite_draw(&none, 0);
  sprite_draw(nullptr, 0);
  // Queued on an atlas that was never uploaded: the flush lets them go
  // without touching OpenGL (there is no context here).
  plot(&s, 0, 0);
  plot(&s, 0, 1);
  sprite_draw(&s, 0);
  sprite_batch_draw(atlas_get(0));
  sprite_batch_draw(nullptr);
  EXPECT_EQ(slot->batch[0].count, 0);
  EXPECT_EQ(slot->batch[1].count, 0);
  EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
}

}  // namespace
