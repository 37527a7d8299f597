// Tests of the application's text helpers: shadowed text, the atlas view, wrapping.
#include "main_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atlas.h"
#include "glyphs.h"
#include "log_capture.h"
#include "sine.h"
#include "turtle.h"

namespace {

// Three 8 x 8 glyphs for 'A' to 'C' in atlas slot 0, without pixels: queueing
// only needs the sprites' rectangles and the texture's size.
class TextTest : public ::testing::Test {
 protected:
  static constexpr unsigned int GLYPHBASE = 100;

  void SetUp() override {
    init_sine_table();
    turtle_reset();
    IMAGE* image = atlas_get(0);
    image->texture_w = image->texture_h = 64;
    for (unsigned int i = 0; i < 3; i++) {
      SPRITE* s = sprite_get(GLYPHBASE + i);
      *s = SPRITE{};
      // The glyphs start at x 1, 10 and 19, one texel apart, so the u coordinate tells which
      // letter was queued.
      s->atlasx = static_cast<int16_t>(1 + 9 * i);
      s->atlasy = 1;
      s->w = s->h = s->boxw = s->boxh = 8;
      s->atlas = atlas_get_full(0);
    }
    font8x8 = glyphs_make_font(GLYPHBASE, 'A', 3);
    // The shadow colour and the atlas view are globals that tests below change, so each test
    // starts by setting them again.
    plot_text_set_shadow(0, 0, 0, 1);
    debug_atlas = 0;
  }

  void TearDown() override {
    LogCapture capture;  // the batches' free log
    atlas_exit();
    capture.text();
    // Only slots 0 and 1 are given a size in these tests; clearing it leaves no texture size
    // behind for the next one.
    for (IMAGE* image : {atlas_get(0), atlas_get(1)}) image->texture_w = image->texture_h = 0;
  }

  static ATLAS_BATCH& batch() { return atlas_get_full(0)->batch[0]; }
  // Each queued sprite takes four consecutive entries. In an unrotated sprite corner 0 is the top
  // left and corner 3 the bottom right.
  static const BATCH_ITEM& item(int sprite, int corner) {
    return batch().entry[4 * sprite + corner];
  }
  // A batch has no entries until something is queued in it, so a null pointer counts as nothing
  // queued.
  static int queued() { return batch().entry ? batch().count : 0; }

  static void place(double x, double y, double scale, float alpha) {
    turtle_set_angle(0);
    turtle_set_scale(scale);
    turtle_set_pos_unscaled(x, y);
    turtle_set_rgba(1, 1, 1, alpha);
  }

  static void expect_colour(const BATCH_ITEM& it, std::vector<int> rgba) {
    EXPECT_EQ((std::vector<int>{it.r, it.g, it.b, it.a}), rgba);
  }
};

// At scale 2 one turtle unit is 2 pixels, which is the offset expected in both directions. Alpha
// 0.5 becomes 127, as 127.5 is truncated. The byte comparison demands that plot_text puts back
// every field of the turtle it moves or recolours.
TEST_F(TextTest, ShadowSitsOneTurtleUnitRightAndDownUnderTheText) {
  place(100, 100, 2, 0.5f);
  const TURTLE before = turtle;
  plot_text("AB", 0);
  EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
  ASSERT_EQ(queued(), 4);  // shadow glyphs first, so the text is drawn over them
  for (int glyph = 0; glyph < 2; glyph++) {
    for (int corner = 0; corner < 4; corner++) {
      const BATCH_ITEM& shade = item(glyph, corner);
      const BATCH_ITEM& text = item(glyph + 2, corner);
      EXPECT_FLOAT_EQ(shade.x - text.x, 2);
      EXPECT_FLOAT_EQ(shade.y - text.y, 2);
      EXPECT_EQ(shade.u, text.u);
      expect_colour(shade, {0, 0, 0, 127});
      expect_colour(text, {255, 255, 255, 127});
    }
  }
  // The text itself starts at the turtle: 'A' spans x 100..116, y 92..108.
  EXPECT_FLOAT_EQ(item(2, 0).x, 100);
  EXPECT_FLOAT_EQ(item(2, 0).y, 92);
  // Two glyphs of 8 units at scale 2 end at 100 + 32.
  EXPECT_FLOAT_EQ(item(3, 3).x, 132);
}

// The two alphas multiply: 0.5 * 0.5 * 255 = 63.75, stored as 63, while the text keeps the
// turtle's own 127.
TEST_F(TextTest, ShadowColourIsTheSetOneFadedWithTheTurtle) {
  plot_text_set_shadow(1, 0, 0, 0.5f);
  place(50, 50, 1, 0.5f);
  plot_text("C", 0);
  ASSERT_EQ(queued(), 2);
  expect_colour(item(0, 0), {255, 0, 0, 63});
  expect_colour(item(1, 0), {255, 255, 255, 127});
  EXPECT_EQ(turtle.r, 1.0);  // the shadow colour does not stay on the turtle
}

// "AB" is 2 * 8 * 2 = 32 pixels wide, so centring moves the left edge from 100 to 84 and right
// alignment to 68. The lambdas capture nothing, as they must convert to plain function pointers,
// so the font comes in as a parameter.
TEST_F(TextTest, VariantsAndAlignments) {
  SPRITEFONT two_glyphs = glyphs_make_font(GLYPHBASE, 'A', 2);
  struct Case {
    const char* name;
    void (*plot)(SPRITEFONT*);
    int quads;
    float left;  // left edge of the text's first glyph
  } cases[] = {
      {"left", [](SPRITEFONT*) { plot_text("AB", 0); }, 4, 100},
      {"centred", [](SPRITEFONT*) { plot_text("AB", 1); }, 4, 84},
      {"right", [](SPRITEFONT*) { plot_text("AB", 2); }, 4, 68},
      {"no shadow", [](SPRITEFONT*) { plot_text_noshadow("AB", 0); }, 2, 100},
      {"own font", [](SPRITEFONT* f) { plot_text_ex("AB", 0, 1, f); }, 4, 100},
      {"own font, no shadow", [](SPRITEFONT* f) { plot_text_ex("AB", 0, 0, f); }, 2, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one batch, which has to be emptied for the quad counts to hold.
    if (batch().entry) batch().count = 0;
    place(100, 100, 2, 1);
    c.plot(&two_glyphs);
    ASSERT_EQ(queued(), c.quads);
    // The text is the last two quads: index 2 behind a shadow, 0 without one.
    const int first_text_glyph = c.quads - 2;
    EXPECT_FLOAT_EQ(item(first_text_glyph, 0).x, c.left);
    expect_colour(item(first_text_glyph, 0), {255, 255, 255, 255});
  }
}

// Both a font with no glyphs and a null font must be accepted, with the shadow pass switched on as
// well.
TEST_F(TextTest, TextWithoutGlyphsQueuesNothing) {
  SPRITEFONT empty = {};
  place(10, 10, 1, 1);
  plot_text_ex("AB", 0, 1, &empty);
  plot_text_ex("AB", 0, 1, nullptr);
  EXPECT_EQ(queued(), 0);
}

// The zoom is the smaller of the two ratios, cut to a whole number when above 1, and the view is
// centred. For 512 x 512 it is 480 / 512 = 0.9375, giving 480 pixels and a left edge of (640 -
// 480) / 2 = 80. For 128 x 64 it is 640 / 128 = 5, giving 640 x 320 and a top edge of 80.
TEST_F(TextTest, AtlasViewFitsTheTextureIntoTheDisplay) {
  // Before any video mode is set the display is 640 x 480.
  struct Case {
    int slot, texture_w, texture_h;
    float left, top, right, bottom;
  } cases[] = {
      {0, 512, 512, 80, 0, 560, 480},     // 0.9375: shrunk, used as is
      {0, 256, 256, 192, 112, 448, 368},  // 1.875 truncated to a whole zoom of 1
      {1, 128, 64, 0, 80, 640, 400},      // slot 1, zoom 5 from the width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texture_w);
    IMAGE* image = atlas_get(c.slot);
    image->texture_w = c.texture_w;
    image->texture_h = c.texture_h;
    ATLAS_BATCH& b = atlas_get_full(c.slot)->batch[0];
    if (b.entry) b.count = 0;
    // A turned, scaled and faded turtle shows that the view uses none of this and still restores
    // it all.
    place(3, 4, 7, 0.25f);
    turtle_set_angle(30);
    const TURTLE before = turtle;
    debug_atlas = c.slot + 1;
    main_debug_atlas_render();
    EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
    ASSERT_NE(b.entry, nullptr);
    ASSERT_EQ(b.count, 1);
    const BATCH_ITEM* q = b.entry;
    EXPECT_FLOAT_EQ(q[0].x, c.left);
    EXPECT_FLOAT_EQ(q[0].y, c.top);
    EXPECT_FLOAT_EQ(q[3].x, c.right);
    EXPECT_FLOAT_EQ(q[3].y, c.bottom);
    // The whole texture, upright and untinted.
    EXPECT_EQ(q[0].u, 0);
    // v runs against the screen's y: the texture's height at the top edge, 0 at the bottom.
    EXPECT_EQ(q[0].v, c.texture_h);
    EXPECT_EQ(q[3].u, c.texture_w);
    EXPECT_EQ(q[3].v, 0);
    expect_colour(q[0], {255, 255, 255, 255});
  }
}

TEST_F(TextTest, AtlasViewOffOrWithoutTextureQueuesNothing) {
  place(3, 4, 7, 0.25f);
  const TURTLE before = turtle;
  for (int view : {0, 3}) {  // off; slot 2, which has no texture
    debug_atlas = view;
    main_debug_atlas_render();
    EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
  }
  EXPECT_EQ(queued(), 0);
  // Not even the batch's memory may be set up for a slot without a texture.
  EXPECT_EQ(atlas_get_full(2)->batch[0].entry, nullptr);
}

// Sixty ticks make a second and hundredths are truncated: 59 ticks are 0.983 s, shown as .98.
// Hours and days appear only once reached; 90061 s is 86400 + 3600 + 60 + 1.
TEST(Timestat, FormatsTicksAsElapsedTime) {
  struct Case {
    int ticks;
    const char* text;
  } cases[] = {
      {0, "0:00.00"},
      {1, "0:00.01"},
      {59, "0:00.98"},
      {3750, "1:02.50"},
      {3599 * 60, "59:59.00"},
      {3725 * 60, "1:02:05.00"},
      {86399 * 60 + 30, "23:59:59.50"},
      {90061 * 60, "1d 1:01:01.00"},
  };
  for (const Case& c : cases) EXPECT_STREQ(timestat(c.ticks), c.text) << c.ticks;
}

// Output is cut at 79 characters, however long the input.
TEST(Uppercase, CapitalisesLettersOnlyAndKeepsToItsBuffer) {
  EXPECT_STREQ(uppercase("Hello, wOrld 42!"), "HELLO, WORLD 42!");
  EXPECT_STREQ(uppercase(""), "");
  const std::string longer(100, 'x');
  EXPECT_EQ(std::string(uppercase(longer.c_str())), std::string(79, 'X'));
}

// Collects lines until wrap_text sets the pointer to null, its sign that the text is used up. The
// guard ends the loop after 1000 lines, so a call that stops advancing fails the check below
// instead of hanging.
std::vector<std::string> wrap_all(const char* text, unsigned int maxw) {
  std::vector<std::string> lines;
  const char* in = text;
  for (int guard = 0; in && guard < 1000; guard++) lines.push_back(wrap_text(&in, maxw));
  EXPECT_EQ(in, nullptr) << "text not finished";
  return lines;
}

// The first ten characters are "The quick " with a blank at index 9, so the line ends there. The
// remaining "brown fox" has nine characters and fits whole, which finishes the text.
TEST(WrapText, CutsAtTheLastBlankThatFits) {
  const char* text = "The quick brown fox";
  const char* in = text;
  EXPECT_STREQ(wrap_text(&in, 10), "The quick");
  EXPECT_EQ(in, text + 9);  // left on the blank, which the next call skips
  EXPECT_STREQ(wrap_text(&in, 10), "brown fox");
  EXPECT_EQ(in, nullptr);
  // Calling again after the end, or with no pointer at all, must give an empty line.
  EXPECT_STREQ(wrap_text(&in, 10), "");
  EXPECT_STREQ(wrap_text(nullptr, 10), "");
}

// A word longer than the width is split at the width. A newline counts as a blank to cut at, and
// the blank must lie within the first maxw characters: "ab\ncd" would fit in 5, but the blank
// after it is the sixth character, so the cut falls on the newline. Blanks left at the end still
// give one empty line.
TEST(WrapText, LinesOfWholeTexts) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* text;
    unsigned int maxw;
    Lines lines;
  } cases[] = {
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"  \t leading blanks", 40, {"leading blanks"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"fits exactly", 12, {"fits exactly"}},
      {"a\nb c", 10, {"a\nb c"}},  // a newline inside a line stays in it
      {"ab\ncd ef", 5, {"ab", "cd ef"}},
      {"", 5, {""}},
      {"   ", 5, {""}},
      {"word    ", 4, {"word", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_all(c.text, c.maxw), c.lines) << c.text;
}

// A line holds at most 255 characters, so 300 come out as 255 and 45. Width 0 behaves like 1;
// taking no character would leave the pointer in place for ever.
TEST(WrapText, WidthsBeyondTheBufferOrZeroStillAdvanceSafely) {
  const std::string word(300, 'w');
  const std::vector<std::string> wide = wrap_all(word.c_str(), 1000);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], std::string(255, 'w'));
  EXPECT_EQ(wide[1], std::string(45, 'w'));
  EXPECT_EQ(wrap_all("ab c", 0), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
