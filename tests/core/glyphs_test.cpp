// Glyph layout and measuring, read back from the queued quads.
#include "glyphs.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "atlas_fixture.h"
#include "log_capture.h"
#include "sine.h"
#include "sprite.h"
#include "turtle.h"

namespace {

// Fonts built on atlas 0: `mono`, 8 x 8 glyphs for codes 32..127, and
// `prop`, codes 65..67 ('A', 'B', 'C') of widths 4, 10 and 6, heights 8, 12, 6.
class GlyphsTest : public AtlasTest {
 protected:
  void SetUp() override {
    AtlasTest::SetUp();
    slot = with_texture(0, 512, 512);
    IMAGE* atlas = atlas_get(0);
    LogCapture capture;
    std::vector<unsigned char> ink(16 * 16 * 4, 255);
    for (int i = 0; i < 96; i++) atlas_add_rgba_image(atlas, ink.data(), 8, 8, 8, 0);
    mono = glyphs_make_font(0, 32, 96);
    const int pw[3] = {4, 10, 6}, ph[3] = {8, 12, 6};
    const int base = sprite_count();
    for (int i = 0; i < 3; i++) atlas_add_rgba_image(atlas, ink.data(), pw[i], ph[i], 16, 0);
    prop = glyphs_make_font(static_cast<unsigned>(base), 65, 3);
    capture.text();
    turtle_set_pos_unscaled(100, 50);
    turtle_set_scale(2);
  }
  int queued() const { return slot->batch[0].count; }
  // Centre and extent of queued quad n.
  float cx(int n) const { return (q(n, 0).x + q(n, 3).x) / 2; }
  float cy(int n) const { return (q(n, 0).y + q(n, 3).y) / 2; }
  float left(int n) const { return q(n, 0).x; }
  float right(int n) const { return q(n, 3).x; }
  const BATCH_ITEM& q(int n, int corner) const { return slot->batch[0].entry[n * 4 + corner]; }
  SPRITEFONT mono, prop;
  ATLAS* slot = nullptr;
};

TEST_F(GlyphsTest, ThreeAlignments) {
  struct Case {
    int alignment;
    float c0, c1, from, to;
  };
  const Case cases[] = {{0, 108, 124, 100, 132},
                        {1, 92, 108, 84, 116},
                        {2, 76, 92, 68, 100},
                        {7, 108, 124, 100, 132}};
  for (const Case& c : cases) {
    slot->batch[0].count = 0;
    const TURTLE before = turtle;
    EXPECT_EQ(glyphs_batch_plot(&mono, "AB", c.alignment, 0), 2);
    EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
    ASSERT_EQ(queued(), 2);
    EXPECT_NEAR(cx(0), c.c0, 1e-3) << c.alignment;
    EXPECT_NEAR(cx(1), c.c1, 1e-3) << c.alignment;
    EXPECT_NEAR(left(0), c.from, 1e-3) << c.alignment;
    EXPECT_NEAR(right(1), c.to, 1e-3) << c.alignment;
    EXPECT_NEAR(cy(0), 50, 1e-3);
    EXPECT_NEAR(cy(1), 50, 1e-3);
  }
}

TEST_F(GlyphsTest, ProportionalGlyphsTouchAndOutOfRangeCodesUseTheLastGlyph) {
  turtle_set_scale(1);
  EXPECT_EQ(glyphs_batch_plot(&prop, "ABCZ!", 0, 1), 5);
  EXPECT_EQ(slot->batch[1].count, 5);
  const BATCH_ITEM* e = slot->batch[1].entry;
  const SPRITE* last = &prop.glyphs[2];
  for (int n = 0; n < 5; n++) {
    if (n) {
      EXPECT_NEAR(e[n * 4].x, e[(n - 1) * 4 + 3].x, 1e-3) << "gap before glyph " << n;
    }
    if (n >= 3) {
      EXPECT_EQ(e[n * 4].u, last->atlasx) << n;
    }
  }
  EXPECT_NEAR(e[0].x, 100, 1e-3);
  EXPECT_NEAR(e[4 * 4 + 3].x, 100 + 4 + 10 + 6 + 6 + 6, 1e-3);
}

TEST_F(GlyphsTest, TextTurnsWithTheTurtle) {
  turtle_set_angle(90);
  glyphs_batch_plot(&mono, "ABC", 0, 0);
  ASSERT_EQ(queued(), 3);
  for (int n = 0; n < 3; n++) {
    EXPECT_NEAR(cx(n), 100, 1e-3);
    EXPECT_NEAR(cy(n), 58 + 16 * n, 1e-3);
  }
}

TEST_F(GlyphsTest, EmptyLongAndGlyphlessTexts) {
  const TURTLE before = turtle;
  EXPECT_EQ(glyphs_batch_plot(&mono, "", 1, 0), 0);
  EXPECT_EQ(glyphs_batch_plot(&mono, nullptr, 1, 0), 0);
  EXPECT_EQ(glyphs_batch_plot(nullptr, "AB", 1, 0), 0);
  SPRITEFONT empty = {};
  EXPECT_EQ(glyphs_batch_plot(&empty, "AB", 1, 0), 0);
  EXPECT_EQ(glyphs_batch_plot_ex(&mono, "AB", -3, 1, 0), 0);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
  EXPECT_EQ(glyphs_w(&empty, "AB"), 0);
  EXPECT_EQ(glyphs_print_char(&empty, 'A'), -1);
  EXPECT_EQ(glyphs_print_char(nullptr, 'A'), 0);
  // Not uploaded: drawn immediately it shows nothing, and nothing breaks.
  EXPECT_EQ(glyphs_print_char(&mono, 'A'), 1);

  const std::string longtext(300, 'x');
  EXPECT_EQ(glyphs_batch_plot(&mono, longtext.c_str(), 0, 0), 255);
  EXPECT_EQ(queued(), 255);
}

// The layout the plain way: the turtle itself moved by half a glyph before
// and after each glyph, and each glyph queued at it.
void literal_plot(SPRITEFONT* font, const char* text, int l, int alignment, int additive) {
  const TURTLE saved = turtle;
  auto glyph = [&](int i) {
    unsigned int k = static_cast<unsigned char>(text[i]) - font->first;
    return &font->glyphs[k < font->count ? k : font->count - 1];
  };
  float shift = glyph(0)->w * 0.5f;
  float width = 0;
  for (int i = 0; i < l; i++) width += glyph(i)->w;
  if (alignment == 2) shift -= width;
  if (alignment == 1) shift -= width * 0.5f;
  turtle_trans(shift, 0);
  for (int i = 0; i < l; i++) {
    if (i) turtle_trans(glyph(i)->w * 0.5f, 0);
    sprite_batch_plot(glyph(i), 0, additive);
    turtle_trans(glyph(i)->w * 0.5f, 0);
  }
  turtle = saved;
}

// The bytes OpenGL reads of every item queued so far, and the batch emptied.
std::vector<unsigned char> take_queued(ATLAS_BATCH& batch) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < batch.count * 4; i++) {
    const unsigned char* item = reinterpret_cast<const unsigned char*>(&batch.entry[i]);
    bytes.insert(bytes.end(), item, item + offsetof(BATCH_ITEM, pad));
  }
  batch.count = 0;
  return bytes;
}

// Text is laid out on a copy of the turtle's position and queued a row at a
// time; the quads must come out bit for bit as with the turtle moved glyph by
// glyph. Texts longer than a row, trimmed glyphs and a glyph in another atlas
// take the row's other paths.
TEST_F(GlyphsTest, QuadsMatchTheTurtleMovedGlyphByGlyph) {
  with_texture(1, 64, 128);
  // A, a trimmed B, and C twice: in the other atlas, and in this one.
  SPRITE mixed_glyphs[4] = {prop.glyphs[0], prop.glyphs[1], prop.glyphs[2], prop.glyphs[2]};
  mixed_glyphs[1].xoff = -3;
  mixed_glyphs[1].yoff = 5;
  mixed_glyphs[2].atlas = atlas_get_full(1);
  SPRITEFONT mixed = {0, 65, 4, mixed_glyphs};
  auto take_both = [](int which) {
    std::vector<unsigned char> bytes = take_queued(atlas_get_full(0)->batch[which]);
    const std::vector<unsigned char> other = take_queued(atlas_get_full(1)->batch[which]);
    bytes.insert(bytes.end(), other.begin(), other.end());
    return bytes;
  };
  struct Font {
    SPRITEFONT* font;
    const char* text;
  };
  const std::string long_text(150, 'W');
  const Font fonts[] = {{&mono, "RANDOMIZE"}, {&mono, "A"},     {&prop, "ABCAB!z"},
                        {&mixed, "ABCDDBA"},  {&mixed, "CDCD"}, {&mono, long_text.c_str()}};
  struct Frame {
    double x, y, scalex, scaley, angle;
    float a;
  };
  const Frame frames[] = {{100, 50, 2, 2, 0, 1},
                          {240.5, 17.25, 1, 3, 90, 0.5f},
                          {333.33, 222.22, 2.5, 0.75, 37, 1},
                          {12.1, 640, 0.37, 0.37, -123.4, 1},
                          {480, 320, -1.5, 2, 721.3, 0.25f}};
  for (const Font& f : fonts) {
    for (const Frame& fr : frames) {
      for (int alignment = 0; alignment < 3; alignment++) {
        const int additive = alignment == 1;
        turtle_reset();
        turtle_set_pos_unscaled(fr.x, fr.y);
        turtle_set_scalex(fr.scalex);
        turtle_set_scaley(fr.scaley);
        turtle_set_angle(fr.angle);
        turtle_set_rgba(0.75f, 0.5f, 0.25f, fr.a);
        const int l = static_cast<int>(strlen(f.text));
        LogCapture capture;
        literal_plot(f.font, f.text, l, alignment, additive);
        const std::vector<unsigned char> want = take_both(additive);
        const TURTLE before = turtle;
        EXPECT_EQ(glyphs_batch_plot_ex(f.font, f.text, l, alignment, additive), l);
        capture.text();
        EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);
        EXPECT_EQ(take_both(additive), want)
            << f.text << " at angle " << fr.angle << " alignment " << alignment;
      }
    }
  }
}

TEST_F(GlyphsTest, Measuring) {
  turtle_set_scalex(2);
  turtle_set_scaley(3);
  struct Case {
    SPRITEFONT* font;
    const char* text;
    float w, h;
  };
  const Case cases[] = {
      {&mono, "AB", 32, 24},  {&mono, "", 0, 0},    {&prop, "AB", 28, 36},
      {&prop, "C", 12, 18},   {&prop, "a", 12, 18},  // above the range: the last glyph
      {&prop, "A!A", 16, 24},                        // below the range: skipped
      {nullptr, "AB", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(glyphs_w(c.font, c.text), c.w) << c.text;
    EXPECT_FLOAT_EQ(glyphs_h(c.font, c.text), c.h) << c.text;
  }
  EXPECT_EQ(glyphs_w(&mono, nullptr), 0);
  EXPECT_EQ(glyphs_h(&mono, nullptr), 0);
}

TEST_F(GlyphsTest, MadeFontsStayInsideTheSpriteTable) {
  const SPRITEFONT f = glyphs_make_font(100, 32, 50);
  EXPECT_EQ(f.glyphbase, 100u);
  EXPECT_EQ(f.first, 32u);
  EXPECT_EQ(f.count, 50u);
  EXPECT_EQ(f.glyphs, sprite_get(100));
  EXPECT_EQ(glyphs_make_font(4090, 32, 100).count, 6u);
}

}  // namespace
