// Queueing sprites into the batches: corners, texture coordinates, colours,
// offsets, growth and the per-flush limit. Nothing here needs OpenGL; the
// flush itself is drawn in atlas_gltest.cpp.
#include "sprite.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "atlas_fixture.h"
#include "log_capture.h"
#include "sine.h"
#include "turtle.h"

namespace {

class SpriteTest : public AtlasTest {
 protected:
  void SetUp() override {
    AtlasTest::SetUp();
    slot = with_texture(0, 512, 512);
    s = {};
    s.atlasx = 10;
    s.atlasy = 20;
    s.w = 16;
    s.h = 16;
    s.atlas = slot;
    turtle_set_pos_unscaled(100, 100);
    turtle_set_scale(2);
  }
  const BATCH_ITEM* item(int sprite, int corner, int which = 0) const {
    return &slot->batch[which].entry[sprite * 4 + corner];
  }
  std::string plot(SPRITE* sp, int flip, int which) {
    LogCapture capture;
    sprite_batch_plot(sp, flip, which);
    return capture.text();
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

// The quad of one sprite worked out step by step the plain way: move a copy
// of the turtle by the trimming offset, then place each corner with the
// rotation terms. Only the 20 bytes OpenGL reads of each item are compared.
struct Quad {
  unsigned char bytes[4][offsetof(BATCH_ITEM, pad)];
};

Quad reference_quad(const SPRITE& sp, int flip) {
  const TURTLE saved = turtle;
  turtle_trans(flip ? -sp.xoff : sp.xoff, -sp.yoff);
  const float x = static_cast<float>(turtle.x), y = static_cast<float>(turtle.y);
  const float pw = static_cast<float>(turtle.scalex) * sp.w * 0.5f;
  const float ph = static_cast<float>(turtle.scaley) * sp.h * 0.5f;
  const float xsin = static_cast<float>(turtle.xsin), ysin = static_cast<float>(turtle.ysin);
  const float xcos = static_cast<float>(turtle.xcos), ycos = static_cast<float>(turtle.ycos);
  const TURTLE_FLOAT colour[4] = {turtle.r, turtle.g, turtle.b, turtle.a};
  const int left = flip ? sp.atlasx + sp.w : sp.atlasx;
  const int right = flip ? sp.atlasx : sp.atlasx + sp.w;
  const int top = sp.atlas->image.texture_h - sp.atlasy;
  const float lx[4] = {-pw, -pw, pw, pw}, ly[4] = {ph, -ph, ph, -ph};
  const int u[4] = {left, left, right, right}, v[4] = {top, top - sp.h, top, top - sp.h};
  Quad q;
  memset(&q, 0, sizeof q);
  for (int c = 0; c < 4; c++) {
    BATCH_ITEM it = {};
    it.x = x + lx[c] * xsin + ly[c] * ysin;
    it.y = y - (lx[c] * xcos + ly[c] * ycos);
    it.z = static_cast<float>(turtle.z);
    it.u = static_cast<int16_t>(u[c]);
    it.v = static_cast<int16_t>(v[c]);
    unsigned char* rgba = &it.r;
    for (int k = 0; k < 4; k++) {
      rgba[k] = static_cast<unsigned char>(static_cast<int>(static_cast<float>(colour[k]) * 255));
    }
    memcpy(q.bytes[c], &it, sizeof q.bytes[c]);
  }
  turtle = saved;
  return q;
}

// Quads match the plain working bit for bit over a table of turtles and
// sprites, queued in two orders so that no state carried from one quad to
// the next can leak into another, and with a sprite and its atlas changed
// in place between plots.
TEST_F(SpriteTest, QuadsMatchAPlainReferenceBitForBit) {
  struct State {
    double x, y, z, scalex, scaley, angle;
    float r, g, b, a;
  };
  const State states[] = {
      {100, 100, 0, 2, 2, 0, 1, 1, 1, 1},
      {240.5, 17.25, 0, 2, 2, 0, 0.3f, 1, 0.4f, 1},
      {61.3, 400.7, 0.5, 1, 3, 90, 0.25f, 0.25f, 0.25f, 1},
      {333.33, 222.22, -2, 2.5, 0.75, 37, 0.75f, 0.75f, 0.75f, 0.5f},
      {12, 640, 0, 0.37, 0.37, -90, 1, 0, 0.5f, 0.999f},
      {480, 320, 0, 4, 4, 180, 0.1f, 0.2f, 0.3f, 0.4f},
      {5.5, 7.5, 0, 3, 3, 721.3, 0.6f, 0.7f, 0.8f, 0.9f},
      {700.125, 90.0625, 1, -2, 2, 270, 0, 0, 0, 0},
      {100, 100, 0, 0, 0, 45, 1, 1, 1, 1},
  };
  SPRITE sprites[4] = {};
  const int16_t geometry[4][6] = {
      // atlasx, atlasy, w, h, xoff, yoff
      {10, 20, 16, 16, 0, 0},
      {0, 0, 8, 8, 0, 0},
      {100, 37, 6, 10, -3, 9},  // trimmed, odd offsets and an odd height
      {200, 300, 7, 3, 5, -2},
  };
  for (int i = 0; i < 4; i++) {
    const int16_t* g = geometry[i];
    sprites[i].atlasx = g[0];
    sprites[i].atlasy = g[1];
    sprites[i].w = g[2];
    sprites[i].h = g[3];
    sprites[i].xoff = g[4];
    sprites[i].yoff = g[5];
    sprites[i].atlas = slot;
  }
  const int n_states = static_cast<int>(sizeof states / sizeof states[0]);
  const int per_pass = n_states * 4 * 2;
  std::vector<Quad> want;
  auto set_state = [](const State& st) {
    turtle_reset();
    turtle_set_pos_unscaled(st.x, st.y);
    turtle.z = st.z;
    turtle_set_scalex(st.scalex);
    turtle_set_scaley(st.scaley);
    turtle_set_angle(st.angle);
    turtle_set_rgba(st.r, st.g, st.b, st.a);
  };
  auto queue = [&](int k) {
    const int st = k / 8, sp = k / 2 % 4, flip = k % 2;
    set_state(states[st]);
    want.push_back(reference_quad(sprites[sp], flip));
    sprite_batch_plot(&sprites[sp], flip, 0);
  };
  LogCapture capture;
  for (int k = 0; k < per_pass; k++) queue(k);
  for (int k = per_pass - 1; k >= 0; k--) queue(k);
  // Runs that differ only in position, as a grid of cells is drawn.
  for (int k = 0; k < 40; k++) {
    set_state(states[1]);
    turtle_set_pos(k * 8 + 4, k % 3 * 8);
    want.push_back(reference_quad(sprites[k % 2], 0));
    sprite_batch_plot(&sprites[k % 2], 0, 0);
  }
  // One thing at a time, each change small enough to keep the sprite's
  // size class, and each undone before the next.
  set_state(states[2]);
  const TURTLE base = turtle;
  struct Tweak {
    TURTLE_FLOAT TURTLE::*field;
    TURTLE_FLOAT value;
  };
  const Tweak tweaks[] = {
      {&TURTLE::z, 0.25},     {&TURTLE::scalex, 1.0000001}, {&TURTLE::scaley, 3.0000001},
      {&TURTLE::xsin, 0.001}, {&TURTLE::ycos, 0.001},       {&TURTLE::a, 0.6},
      {&TURTLE::r, 0.26}};
  for (const Tweak& t : tweaks) {
    for (int again = 0; again < 2; again++) {
      turtle = base;
      if (again) turtle.*t.field = t.value;
      want.push_back(reference_quad(sprites[2], 0));
      sprite_batch_plot(&sprites[2], 0, 0);
    }
  }
  // The flip as any non-zero number.
  want.push_back(reference_quad(sprites[2], 1));
  sprite_batch_plot(&sprites[2], -1, 0);
  // The same record with new contents, and its atlas with a new height.
  set_state(states[3]);
  sprites[2].atlasx = 50;
  sprites[2].w = 9;
  sprites[2].xoff = 1;
  want.push_back(reference_quad(sprites[2], 1));
  sprite_batch_plot(&sprites[2], 1, 0);
  atlas_create_texture(atlas_get(0), 256, 1024);
  want.push_back(reference_quad(sprites[2], 1));
  sprite_batch_plot(&sprites[2], 1, 0);
  // Colours written straight into the turtle, outside 0..1.
  turtle.r = 1.7;
  turtle.g = -0.2;
  want.push_back(reference_quad(sprites[0], 0));
  sprite_batch_plot(&sprites[0], 0, 0);
  capture.text();

  ASSERT_EQ(slot->batch[0].count, static_cast<int>(want.size()));
  for (size_t n = 0; n < want.size(); n++) {
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(memcmp(item(static_cast<int>(n), c), want[n].bytes[c], sizeof want[n].bytes[c]), 0)
          << "quad " << n << " corner " << c;
    }
  }
}

// A row queues each sprite as sprite_batch_plot would at its point: sprites
// of several sizes and both atlases in turn, trimmed ones, and ones without a
// picture, which are skipped; long enough for the batch to grow on the way.
TEST_F(SpriteTest, RowsQueueTheQuadsOfTheTurtleAtEachPoint) {
  with_texture(1, 64, 128);
  SPRITE kinds[6] = {s, s, s, s, s, s};
  kinds[1].w = 7;
  kinds[1].h = 3;
  kinds[1].atlasx = 200;
  kinds[2].xoff = -3;  // trimmed
  kinds[2].yoff = 9;
  kinds[3].atlasx = 40;
  kinds[3].atlasy = 60;
  kinds[4].atlas = atlas_get_full(1);  // the same size in the other atlas
  kinds[5].atlas = nullptr;            // no picture
  turtle_set_scalex(2.5);
  turtle_set_scaley(0.75);
  turtle_set_angle(37);
  turtle_set_rgba(0.3f, 0.4f, 0.5f, 0.6f);
  enum { N = 70 };
  SPRITE* row[N];
  TURTLE_FLOAT xs[N], ys[N];
  std::vector<Quad> want[2];
  const TURTLE before = turtle;
  for (int i = 0; i < N; i++) {
    SPRITE* sp = i % 11 == 10 ? nullptr : &kinds[i % 6];
    row[i] = sp;
    xs[i] = 100 + i * 3.3;
    ys[i] = 50 - i * 1.7;
    if (!sp || !sp->atlas) continue;
    turtle.x = xs[i];
    turtle.y = ys[i];
    want[sp->atlas == slot ? 0 : 1].push_back(reference_quad(*sp, 0));
  }
  turtle = before;
  log_of([&] {
    sprite_batch_plot_row(row, xs, ys, 0, 1);
    sprite_batch_plot_row(row, xs, ys, -1, 1);
    sprite_batch_plot_row(row, xs, ys, N, 1);
  });
  EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
  for (int a = 0; a < 2; a++) {
    const ATLAS_BATCH& batch = atlas_get_full(a)->batch[1];
    ASSERT_EQ(batch.count, static_cast<int>(want[a].size())) << "atlas " << a;
    for (size_t n = 0; n < want[a].size(); n++) {
      for (int c = 0; c < 4; c++) {
        EXPECT_EQ(memcmp(&batch.entry[n * 4 + c], want[a][n].bytes[c], sizeof want[a][n].bytes[c]),
                  0)
            << "atlas " << a << " quad " << n << " corner " << c;
      }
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
  log = log_of([&] {
    for (int i = 1; i < 64; i++) sprite_batch_plot(&s, 0, 0);
  });
  EXPECT_EQ(log, "");
  log = plot(&s, 0, 0);  // the 65th
  EXPECT_NE(log.find("ATLAS 0 BATCH 0 grown to 128 entries (16384 bytes)\n"), std::string::npos)
      << log;
  // A later frame of the same size needs no growth.
  slot->batch[0].count = 0;
  EXPECT_EQ(log_of([&] {
              for (int i = 0; i < 65; i++) sprite_batch_plot(&s, 0, 0);
            }),
            "");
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
  log_of([&] {
    for (int i = 0; i < 5003; i++) sprite_batch_plot(&s, 0, 0);
  });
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
