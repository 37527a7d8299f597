// Frame setup, texture binding, the polygon flush and the run loop's kept
// frames against real OpenGL in a real window (run inside Xvfb).
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "atlas.h"
#include "draw.h"
#include "log_capture.h"
#include "poly.h"
#include "sine.h"
#include "sprite.h"
#include "turtle.h"
#include "wrapper.h"

namespace {

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

class DrawTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_sine_table();
    wrapper_init();
    reset_log_ = log_of([] { window_ = wrapper_set_graphics(960, 640, 0, 0); });
  }
  static void TearDownTestSuite() { wrapper_exit(); }

  void SetUp() override {
    ASSERT_EQ(window_, 1) << "no OpenGL window";
    turtle_reset();
    turtle_set_scale(1);
  }

  // Screen pixel (x, y), y down from the top, as OpenGL reads it bottom-up.
  static Pixel pixel(int x, int y) {
    unsigned char p[4];
    glReadPixels(x, wrapper_display_h() - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
  }

  static void square(float x0, float y0, float x1, float y1) {
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      turtle_set_pos_unscaled(x, y);
      poly_point();
    }
    poly_plot();
  }

  static int window_;
  static std::string reset_log_;
};

int DrawTest::window_;
std::string DrawTest::reset_log_;

TEST_F(DrawTest, ResetLogsTheSizeAndClearsToRed) {
  EXPECT_NE(reset_log_.find("draw: reset (960 x 640)\n"), std::string::npos) << reset_log_;
  draw_reset();
  EXPECT_EQ(pixel(480, 320), (Pixel{255, 0, 0}));
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
}

TEST_F(DrawTest, ClearSetsColourWithZeroAlpha) {
  draw_clear(0, 0, 0);
  EXPECT_EQ(pixel(10, 10), (Pixel{0, 0, 0}));
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[3], 0.0f);
  draw_clear_ex(0, 0, 1, 1);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[3], 1.0f);
  EXPECT_EQ(pixel(10, 10), (Pixel{0, 0, 255}));
}

TEST_F(DrawTest, PolygonsLandOnScreenPixelsWithYDown) {
  draw_reset();
  draw_clear(0, 0, 0);
  poly_draw_start();
  turtle_set_rgb(0, 1, 0);
  square(0, 0, 4, 4);  // top-left corner
  turtle_set_rgb(0, 0, 1);
  square(956, 636, 960, 640);  // bottom-right corner
  turtle_set_rgba(1, 1, 1, 0.5f);
  square(100, 200, 110, 210);  // blended over black
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  poly_draw_end();
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  EXPECT_EQ(pixel(1, 1), (Pixel{0, 255, 0}));
  EXPECT_EQ(pixel(958, 638), (Pixel{0, 0, 255}));
  EXPECT_EQ(pixel(5, 5), (Pixel{0, 0, 0}));
  EXPECT_EQ(pixel(954, 634), (Pixel{0, 0, 0}));
  const Pixel half = pixel(105, 205);
  EXPECT_NEAR(half.r, 128, 2);
  EXPECT_EQ(half.r, half.g);
  // Texturing stays off for the sprites to switch on again themselves.
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
  draw_flip();
}

TEST_F(DrawTest, EmptyFrameMakesNoOpenGLCall) {
  draw_reset();
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  poly_draw_start();
  turtle_set_pos_unscaled(10, 10);
  poly_point();
  poly_point();
  poly_plot();  // two points: nothing emitted
  poly_draw_end();
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
}

class BindTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    glGenTextures(2, names_);
    last_texture = 0;
    small_ = IMAGE{};
    small_.texture_w = small_.texture_h = 8;
    small_.opengl_texture = names_[0];
    wide_ = IMAGE{};
    wide_.texture_w = 16;
    wide_.texture_h = 4;
    wide_.opengl_texture = names_[1];
  }
  void TearDown() override {
    glDeleteTextures(2, names_);
    last_texture = 0;
  }

  static GLint bound() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
  }
  // The texture matrix's x and y scale.
  static std::pair<float, float> texel_scale() {
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    return {m[0], m[5]};
  }

  GLuint names_[2];
  IMAGE small_, wide_;
};

TEST_F(BindTest, BindingLoadsTexelUnitsOnlyWhenTheTextureChanges) {
  draw_bind_texture(&small_);
  EXPECT_EQ(bound(), static_cast<GLint>(names_[0]));
  EXPECT_EQ(texel_scale(), std::pair(1.0f / 8, 1.0f / 8));
  EXPECT_EQ(last_texture, names_[0]);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);

  // The same image again is skipped: a texture bound behind the cache's back stays.
  glBindTexture(GL_TEXTURE_2D, names_[1]);
  draw_bind_texture(&small_);
  EXPECT_EQ(bound(), static_cast<GLint>(names_[1]));

  draw_bind_texture(&wide_);
  EXPECT_EQ(bound(), static_cast<GLint>(names_[1]));
  EXPECT_EQ(texel_scale(), std::pair(1.0f / 16, 1.0f / 4));

  // Clearing the cache makes the next bind happen again.
  glBindTexture(GL_TEXTURE_2D, 0);
  last_texture = 0;
  draw_bind_texture(&wide_);
  EXPECT_EQ(bound(), static_cast<GLint>(names_[1]));
}

TEST_F(BindTest, ImageWithoutTextureMatchesAnEmptyCache) {
  IMAGE none = {};
  glBindTexture(GL_TEXTURE_2D, names_[0]);
  draw_bind_texture(&none);
  draw_bind_texture(nullptr);
  EXPECT_EQ(bound(), static_cast<GLint>(names_[0]));
  EXPECT_EQ(last_texture, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Frames of the run loop: kept, compared with the frame on screen, and
// presented only when they differ.
class FrameTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    log_of([this] {
      atlas_init();
      for (int slot : {1, 2}) {
        IMAGE* atlas = atlas_get(slot);
        atlas_create_texture(atlas, 16, 16);
        std::vector<unsigned char> ink(8 * 8 * 4, static_cast<unsigned char>(slot * 100));
        sprite_[slot] = atlas_add_rgba_image(atlas, ink.data(), 8, 8, 8, ATLAS_MODE_NO_BORDER);
        atlas_upload(atlas, 0, PIXEL_RGBA8);
      }
    });
  }
  void TearDown() override {
    log_of([] {
      atlas_exit();
      atlas_init();
    });
  }

  // What a case changes in the base frame: the frame's batch, polygons or
  // texture just before they are flushed, or the clear colour.
  struct Frame {
    float clear_blue = 0.5f;
    int slot = 1;
    std::function<void(ATLAS_BATCH&)> quads;  // written into the batch past queueing
    float moved = 0;                          // the second quad queued this much to the right
    std::function<void()> polys = [] {};
    int extra_quads = 0;  // more quads at the end of the normal batch
    float away = -100;    // the left edge of a quad wholly left of the window
  };

  // A clear, four quads of one sprite in two colours, one additive, and a
  // triangle.
  void draw(const Frame& f) {
    draw_clear(0, 0, f.clear_blue);
    SPRITE* sprite = sprite_[f.slot];
    turtle_set_scale(2);
    for (int i = 0; i < 4; i++) {
      turtle_set_rgba(1, i & 1 ? 0.5f : 1, 1, 1);
      turtle_set_pos_unscaled(100 + 20 * i + (i == 1 ? f.moved : 0), 100);
      sprite_batch_plot(sprite, 0, i == 3);
    }
    turtle_set_pos_unscaled(f.away - 8, 100);
    sprite_batch_plot(sprite, 0, 0);
    for (int i = 0; i < f.extra_quads; i++) {
      turtle_set_pos_unscaled(500 + 30 * i, 400);
      sprite_batch_plot(sprite, 0, 0);
    }
    if (f.quads) {
      // Not queued: the batch is told that its quads are not the last flush's.
      f.quads(sprite->atlas->batch[0]);
      sprite->atlas->batch[0].kept = -1;
    }
    sprite_batch_draw(&sprite->atlas->image);
    poly_draw_start();
    turtle_set_rgb(0, 1, 0);
    square(300, 300, 310, 320);
    f.polys();
    poly_draw_end();
  }

  // Frames presented by one run-loop frame.
  int presents(const Frame& f) {
    const unsigned int before = draw_presented();
    log_of([&] {
      draw_frame_start();
      draw(f);
      draw_flip();
    });
    return static_cast<int>(draw_presented() - before);
  }

  static std::vector<unsigned char> picture() {
    std::vector<unsigned char> p(static_cast<size_t>(wrapper_display_w()) * wrapper_display_h() *
                                 4);
    glReadPixels(0, 0, wrapper_display_w(), wrapper_display_h(), GL_RGBA, GL_UNSIGNED_BYTE,
                 p.data());
    return p;
  }

  // Frames that differ from the one on screen in one way each, presented
  // after two presents of the same frame: the picture where it is kept
  // (whatever framebuffer is bound) against the changed frame drawn whole
  // there.
  void expect_areas_as_whole() {
    struct Case {
      const char* name;
      std::function<void(Frame&)> change;
      bool in_areas;
    };
    const Case cases[] = {
        {"one quad moved",
         [](Frame& f) {
           f.quads = [](ATLAS_BATCH& b) {
             for (int i = 4; i < 8; i++) b.entry[i].x += 3;
           };
         },
         true},
        {"one colour byte",
         [](Frame& f) { f.quads = [](ATLAS_BATCH& b) { b.entry[2].g ^= 0x40; }; }, true},
        {"a quad added at the end", [](Frame& f) { f.extra_quads = 1; }, true},
        // Nothing that differs is on the window: no area to draw or show.
        {"a quad moved off the window only", [](Frame& f) { f.away = -130; }, false},
        {"one polygon colour byte", [](Frame& f) { f.polys = [] { colour_list[1] ^= 0x40; }; },
         true},
        {"the clear colour", [](Frame& f) { f.clear_blue = 0.25f; }, false},
        {"another texture", [](Frame& f) { f.slot = 2; }, false},
    };
    const Frame base;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      presents(base);
      presents(base);
      Frame changed;
      c.change(changed);
      ASSERT_EQ(presents(changed), 1);
      EXPECT_EQ(draw_areas() > 0, c.in_areas);
      const std::vector<unsigned char> in_areas = picture();
      draw(changed);
      EXPECT_EQ(picture(), in_areas) << "not as drawn whole";
    }
  }

  static void swap_quads(ATLAS_BATCH& b, int q, int r) {
    for (int i = 0; i < 4; i++) std::swap(b.entry[q * 4 + i], b.entry[r * 4 + i]);
  }

  SPRITE* sprite_[3] = {};
};

TEST_F(FrameTest, OnlyAFrameThatDiffersIsPresented) {
  struct Case {
    const char* name;
    std::function<void(Frame&)> change;
  };
  const Case cases[] = {
      {"one vertex", [](Frame& f) { f.quads = [](ATLAS_BATCH& b) { b.entry[5].x += 1; }; }},
      {"one quad queued elsewhere", [](Frame& f) { f.moved = 0.25f; }},
      {"one quad more", [](Frame& f) { f.extra_quads = 1; }},
      {"one colour byte", [](Frame& f) { f.quads = [](ATLAS_BATCH& b) { b.entry[2].b ^= 1; }; }},
      {"one texture coordinate",
       [](Frame& f) { f.quads = [](ATLAS_BATCH& b) { b.entry[0].v -= 1; }; }},
      {"the order of two quads",
       [](Frame& f) { f.quads = [](ATLAS_BATCH& b) { swap_quads(b, 0, 1); }; }},
      {"another texture", [](Frame& f) { f.slot = 2; }},
      {"the clear colour", [](Frame& f) { f.clear_blue = std::nextafter(0.5f, 1.0f); }},
      {"one polygon colour byte", [](Frame& f) { f.polys = [] { colour_list[1] ^= 1; }; }},
      {"one more polygon", [](Frame& f) { f.polys = [] { square(0, 0, 1, 1); }; }},
  };
  const Frame base;
  presents(base);
  ASSERT_EQ(presents(base), 0) << "the same frame again";
  for (const Case& c : cases) {
    Frame changed;
    c.change(changed);
    EXPECT_EQ(presents(changed), 1) << c.name;
    EXPECT_EQ(presents(changed), 0) << c.name << ", the same again";
    EXPECT_EQ(presents(base), 1) << c.name << ", back";
  }
}

// A batch's storage keeps the quads of its last flush, and a quad queued
// over one of them made from the same is not written again: frame after
// frame, whatever changes from one to the next, the storage must hold what
// queueing the frame into an empty batch gives (atlas 2's, never flushed).
TEST_F(FrameTest, QuadsQueuedOverKeptOnesAreTheQuadsQueuedAfresh) {
  struct Variant {
    float dx = 0;      // the second quad moved
    float green = 1;   // the third quad's colour
    double scale = 2;  // all of them
    double angle = 0;  // the last one turned
    int flip = 0;      // the first one mirrored
    int quads = 6;     // fewer or more
    bool row = true;   // the last two queued as a row
  };
  const Variant variants[] = {
      {},          {.dx = 0.5f}, {.green = 0.5f}, {.scale = 3},   {.angle = 30},
      {.flip = 1}, {.quads = 4}, {.quads = 9},    {.row = false},
  };
  auto queue = [](SPRITE* sprite, const Variant& v) {
    turtle_reset();
    turtle_set_scale(v.scale);
    for (int i = 0; i < v.quads - 2; i++) {
      turtle_set_rgba(1, i == 2 ? v.green : 1, 1, 1);
      turtle_set_pos_unscaled(40 + 20 * i + (i == 1 ? v.dx : 0), 60);
      sprite_batch_plot(sprite, i == 0 ? v.flip : 0, 0);
    }
    turtle_set_rgba(1, 1, 1, 1);
    turtle_set_angle(v.angle);
    SPRITE* const row[2] = {sprite, sprite};
    const TURTLE_FLOAT xs[2] = {300, 330}, ys[2] = {200, 200};
    if (v.row) {
      sprite_batch_plot_row(row, xs, ys, 2, 0);
    } else {
      for (int i = 0; i < 2; i++) {
        turtle_set_pos_unscaled(xs[i], ys[i]);
        sprite_batch_plot(sprite, 0, 0);
      }
    }
  };
  auto items = [](const ATLAS_BATCH& b) {
    std::vector<unsigned char> out;
    for (int i = 0; i < b.count * 4; i++) {
      const auto* item = reinterpret_cast<const unsigned char*>(&b.entry[i]);
      out.insert(out.end(), item, item + offsetof(BATCH_ITEM, pad));
    }
    return out;
  };
  ATLAS_BATCH& kept = sprite_[1]->atlas->batch[0];
  ATLAS_BATCH& fresh = sprite_[2]->atlas->batch[0];
  const int order[] = {0, 0, 1, 1, 0, 2, 0, 3, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 7, 6, 0};
  for (int n = 0; n < static_cast<int>(std::size(order)); n++) {
    const Variant& v = variants[order[n]];
    SCOPED_TRACE("frame " + std::to_string(n) + ", variant " + std::to_string(order[n]));
    log_of([&] {
      draw_frame_start();
      draw_clear(0, 0, 0);
      queue(sprite_[1], v);
      queue(sprite_[2], v);
    });
    ASSERT_EQ(kept.count, fresh.count);
    EXPECT_EQ(items(kept), items(fresh));
    fresh.count = 0;
    log_of([&] {
      sprite_batch_draw(&sprite_[1]->atlas->image);
      draw_flip();
    });
  }
}

TEST_F(FrameTest, WhatMayChangeTheWindowBehindTheFrameRedraws) {
  const Frame base;
  presents(base);
  ASSERT_EQ(presents(base), 0);
  draw_redraw();  // as on an expose or a window mapped again
  EXPECT_EQ(presents(base), 1) << "exposed";
  EXPECT_EQ(presents(base), 0);

  // The texture's name and size stay: only the upload tells.
  log_of([] { atlas_upload(atlas_get(1), 0, PIXEL_RGBA8); });
  EXPECT_EQ(presents(base), 1) << "atlas upload";
  EXPECT_EQ(presents(base), 0);

  // A frame drawn and swapped outside the run loop is not the frame on screen.
  draw(base);
  draw_flip();
  EXPECT_EQ(presents(base), 1) << "a swap outside a frame";

  log_of([] { wrapper_set_graphics(640, 480, 0, 0); });
  EXPECT_EQ(presents(base), 1) << "another window size";
  EXPECT_EQ(presents(base), 0);
  log_of([] { wrapper_set_graphics(960, 640, 0, 0); });
  EXPECT_EQ(presents(base), 1) << "the first size again";
}

TEST_F(FrameTest, AKeptFrameDrawsWhatTheCallsDrawAtOnce) {
  const int w = wrapper_display_w(), h = wrapper_display_h();
  auto pixels = [&] {
    std::vector<unsigned char> p(static_cast<size_t>(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  };
  const Frame base;
  draw(base);
  const std::vector<unsigned char> at_once = pixels();
  ASSERT_NE(pixel(100, 100), pixel(5, 5)) << "the sprites are drawn";
  draw_clear(0, 0, 0);

  draw_frame_start();
  draw(base);
  EXPECT_EQ(pixel(100, 100), (Pixel{0, 0, 0})) << "kept, not sent";
  draw_submit();
  EXPECT_EQ(pixels(), at_once);
  log_of([] { draw_flip(); });
}

// Frames drawn again where they differ, into a framebuffer standing in for
// the window, as where the window's picture is drawn into one anyway
// (libsdl1.2-compat).
class AreaTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // Copied to the stand-in and swapped in whole: not shown in parts,
    // which would go past the stand-in to the window itself.
    setenv("VOK_DRAW_SWAP", "1", 1);
    glGenFramebuffers(1, &window_);
    glGenRenderbuffers(2, buffers_);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers_[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, wrapper_display_w(), wrapper_display_h());
    glBindRenderbuffer(GL_RENDERBUFFER, buffers_[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, wrapper_display_w(),
                          wrapper_display_h());
    glBindFramebuffer(GL_FRAMEBUFFER, window_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers_[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers_[1]);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  void TearDown() override {
    unsetenv("VOK_DRAW_SWAP");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &window_);
    glDeleteRenderbuffers(2, buffers_);
    FrameTest::TearDown();
  }
  GLuint window_ = 0;
  GLuint buffers_[2] = {};
};

TEST_F(AreaTest, AFrameDrawnInAreasIsTheFrameDrawnWhole) {
  expect_areas_as_whole();
}

// The window's own back buffer keeps the picture where parts of the window
// can be shown alone (Mesa's GLX under Xvfb can): frames are drawn there in
// areas, never swapped, and copied to the window where they changed.
TEST_F(FrameTest, AFrameDrawnInAreasInTheWindowIsTheFrameDrawnWhole) {
  ASSERT_TRUE(wrapper_show_parts(wrapper_display_w(), wrapper_display_h()));
  expect_areas_as_whole();
}

}  // namespace
