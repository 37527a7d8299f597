// Atlas filling on the CPU: texture creation, sheet cutting with trimming and
// parity, glyph extraction, borders, the sprite table. Decoding and upload
// need a window and are in atlas_gltest.cpp.
#include "atlas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "texture_atlas.h"

namespace {

using Px = uint32_t;  // one RGBA pixel as its four bytes in memory order

// Copies the bytes rather than shifting them into an integer, so the value compares equal to four
// bytes read from a texture on a machine of either byte order.
Px px(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  const unsigned char c[4] = {r, g, b, a};
  Px v;
  memcpy(&v, c, 4);
  return v;
}

// The colour atlas_create_texture fills with, so finding it in a texture shows that nothing has
// been written at that place.
const Px MAGENTA = px(255, 0, 255, 255);
const Px CLEAR = 0;

// An in-memory image, as rgba_load would return it.
struct Picture {
  std::vector<Px> pixels;
  // Points into the storage of pixels, so that vector must keep its size once the constructor has
  // run; at() takes its row length from here as well.
  RGBA_DATA data;
  Picture(int w, int h, Px fill = 0) : pixels(static_cast<size_t>(w * h), fill) {
    data = {w, h, reinterpret_cast<unsigned char*>(pixels.data())};
  }
  Px& at(int x, int y) { return pixels[static_cast<size_t>(y * data.w + x)]; }
  void rect(int x, int y, int w, int h, Px c) {
    for (int j = y; j < y + h; j++)
      for (int i = x; i < x + w; i++) at(i, j) = c;
  }
};

// Rows are texture_w pixels long, the rounded-up width and not the one asked for: in a texture 16
// wide, (2, 1) is pixel 18, at byte 72. Nothing checks the range, so x and y must lie inside the
// texture.
Px atlas_px(const IMAGE* a, int x, int y) {
  Px v;
  memcpy(&v, a->rgba + (static_cast<size_t>(y) * a->texture_w + x) * 4, 4);
  return v;
}

class AtlasTest : public ::testing::Test {
 protected:
  // The atlases and the sprite table are global, so each test starts and ends with atlas_init.
  // Slot 0 has no pixel buffer yet; a test that adds sprites has to call atlas_create_texture
  // first.
  void SetUp() override {
    log_of([&] { atlas_init(); });
    atlas = atlas_get(0);
  }
  void TearDown() override { atlas_init(); }
  // Returns the log text of the call, which is why the number of sprites still missing comes back
  // through result. The capture covers just this one call.
  std::string cut(SPRITESHEET* sheet, int mode, int* result) {
    LogCapture capture;
    *result = atlas_add_sprite_sheet(atlas, sheet, mode);
    return capture.text();
  }
  IMAGE* atlas = nullptr;
};

TEST_F(AtlasTest, CreateTextureRoundsUpToPowersOfTwoAndFillsMagenta) {
  struct Case {
    int w, h, tw, th;
    size_t pw, ph;
  };
  // The texture is rounded up while the packer keeps the requested size: 300 x 200 gives a 512 x
  // 256 texture, of which only 300 x 200 is packed. A zero width replaces both sizes by 512,
  // whatever the height was. Sizes that are already powers of two, 64 and 1, stay as they are.
  for (Case c : {Case{300, 200, 512, 256, 300, 200}, Case{0, 200, 512, 512, 512, 512},
                 Case{64, 1, 64, 1, 64, 1}, Case{513, 3, 1024, 4, 513, 3}}) {
    LogCapture capture;
    unsigned char* buf = atlas_create_texture(atlas, c.w, c.h);
    const std::string log = capture.text();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(atlas->rgba, buf);
    EXPECT_EQ(atlas->texture_w, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(atlas->texture_h, c.th) << c.w << "x" << c.h;
    ASSERT_NE(freetype, nullptr);
    EXPECT_EQ(freetype->width, c.pw);
    EXPECT_EQ(freetype->height, c.ph);
    EXPECT_EQ(atlas_px(atlas, 0, 0), MAGENTA);
    // For 300 x 200 this is (511, 255), outside the packed area, so the fill has to cover the
    // padding too.
    EXPECT_EQ(atlas_px(atlas, c.tw - 1, c.th - 1), MAGENTA);
    char want[128];
    snprintf(want, sizeof want, "Created %dx%d texture for atlas named '[no name]'\n", c.tw, c.th);
    EXPECT_NE(log.find(want), std::string::npos) << log;
  }
}

TEST_F(AtlasTest, SlotsAndSpriteIdsWrap) {
  // There are 16 slots and the index wraps in both directions: 17 and 33 give slot 1, and -1 gives
  // slot 15, which a plain % on a signed int would not.
  EXPECT_EQ(atlas_get(17), atlas_get(1));
  EXPECT_EQ(atlas_get(-1), atlas_get(15));
  // Both calls give the same slot under different types, so only the addresses can be compared.
  EXPECT_EQ(reinterpret_cast<void*>(atlas_get_full(33)), reinterpret_cast<void*>(atlas_get(1)));
  EXPECT_EQ(atlas_get_full(3)->batch, atlas_[3].batch);
  // Sprite ids wrap at 4096, so 4101 is 5, and the id read back from the sprite is the wrapped
  // one.
  EXPECT_EQ(sprite_get(4101), sprite_get(5));
  EXPECT_EQ(sprite_get_id(sprite_get(4101)), 5u);
  EXPECT_EQ(sprite_last(), sprite_get(0));
}

// One cell of a sheet, its counted pixels, and the sprite it must become.
struct TrimCase {
  const char* what;
  int cw, ch;
  int x, y, w, h;  // counted pixels; w = 0 for an empty cell
  int sw, sh, boxx, boxy, xoff, yoff;
};

// The offset is the centre of the trimmed box minus the centre of the cell. In the first case 5
// columns from 10 grow to 6, since the cell width is even, and 10 + 3 - 16 = -3; the rows give 20
// + 5 - 16 = 9. At the right edge, columns 5..7 would grow past the 8 wide cell, so the box starts
// at 4 instead. An empty cell still becomes a 2 x 2 sprite at (0, 0), with offset 1 - 36 = -35.
TEST_F(AtlasTest, SheetCellsAreTrimmedToEvenSizesWithCentreOffsets) {
  const TrimCase cases[] = {
      {"columns 10..14, rows 20..29", 32, 32, 10, 20, 5, 10, 6, 10, 10, 20, -3, 9},
      {"empty cell", 72, 72, 0, 0, 0, 0, 2, 2, 0, 0, -35, -35},
      {"whole cell", 16, 8, 0, 0, 16, 8, 16, 8, 0, 0, 0, 0},
      {"odd run at the right edge", 8, 8, 5, 0, 3, 1, 4, 2, 4, 0, 2, -3},
      {"odd cell keeps odd sizes", 7, 5, 2, 1, 3, 3, 3, 3, 2, 1, 0, 0},
      {"single pixel in the corner", 8, 8, 7, 7, 1, 1, 2, 2, 6, 6, 3, 3},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting over for each case keeps the sprite count at 1 and the sprite under test at id 0.
    atlas_init();
    atlas = atlas_get(0);
    atlas_create_texture(atlas, 256, 256);
    Picture sheet(c.cw, c.ch);
    // Alpha 0 with a colour still counts as content.
    for (int j = 0; j < c.h; j++)
      for (int i = 0; i < c.w; i++) sheet.at(c.x + i, c.y + j) = px(10, 20, 30, (i + j) ? 255 : 0);
    // The leading 0 is the total: it asks for every whole cell of the sheet, and the call writes
    // the number it found back into req.
    SPRITESHEET req = {0, 0, c.cw, c.ch, &sheet.data};
    int result = 0;
    cut(&req, ATLAS_MODE_NO_BORDER, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(sprite_count(), 1);
    const SPRITE* s = sprite_get(0);
    EXPECT_EQ(s->w, c.sw);
    EXPECT_EQ(s->h, c.sh);
    EXPECT_EQ(s->boxx, c.boxx);
    EXPECT_EQ(s->boxy, c.boxy);
    EXPECT_EQ(s->boxw, c.cw);
    EXPECT_EQ(s->boxh, c.ch);
    EXPECT_EQ(s->xoff, c.xoff);
    EXPECT_EQ(s->yoff, c.yoff);
    EXPECT_EQ(reinterpret_cast<IMAGE*>(s->atlas), atlas);
    // The stored picture is the cell's pixels from (boxx, boxy).
    for (int j = 0; j < s->h; j++)
      for (int i = 0; i < s->w; i++)
        ASSERT_EQ(atlas_px(atlas, s->atlasx + i, s->atlasy + j), sheet.at(s->boxx + i, s->boxy + j))
            << i << "," << j;
  }
}

TEST_F(AtlasTest, SheetCountsLogsAndReadingOrder) {
  atlas_create_texture(atlas, 512, 512);
  Picture one(72, 72);
  SPRITESHEET req = {0, 0, 72, 72, &one.data};
  // A value no call here returns, so the check for 0 proves that the result was written.
  int result = -9;
  std::string log = cut(&req, ATLAS_MODE_TRANSPARENT_BORDER, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(req.total, 1);
  EXPECT_NE(log.find("] 1 sprites added\n"), std::string::npos) << log;
  // Size and left are in bytes, 512 * 512 * 4, but used is in pixels. A bordered picture takes one
  // more pixel each way, 3 x 3 = 9, and 1048576 - 9 * 4 = 1048540 are left.
  EXPECT_NE(log.find("    atlas size: 1048576 (512x512)\n"), std::string::npos) << log;
  // The 2 x 2 empty picture plus its border.
  EXPECT_NE(log.find("    atlas used: 9\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    atlas left: 1048540\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    0.00% used\n"), std::string::npos) << log;

  // The sheet has a single cell, so asking for three adds one sprite and returns the two that are
  // missing. The sprite of the first call stays in the table, hence a count of 2.
  req.total = 3;
  log = cut(&req, ATLAS_MODE_TRANSPARENT_BORDER, &result);
  EXPECT_EQ(result, 2);
  EXPECT_NE(log.find("Ran out of atlas space, 2 sprites remaining\n"), std::string::npos) << log;
  EXPECT_EQ(sprite_count(), 2);

  // Three columns by two rows, each cell marked by its number; ids in reading order.
  Picture grid(3 * 4, 2 * 4);
  // Cell n sits at column n % 3 and row n / 3: cell 4 starts at pixel (4, 4) and has red 5. Red
  // starts at 1, so no mark can be mistaken for an empty pixel.
  for (int n = 0; n < 6; n++)
    grid.rect((n % 3) * 4, (n / 3) * 4, 4, 4, px(static_cast<unsigned char>(n + 1), 0, 0, 255));
  SPRITESHEET g = {0, 0, 4, 4, &grid.data};
  log = cut(&g, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g.total, 6);
  for (int n = 0; n < 6; n++) {
    // Ids 0 and 1 belong to the two cuts above, so cell n has become sprite 2 + n.
    const SPRITE* s = sprite_get(static_cast<unsigned>(2 + n));
    EXPECT_EQ(atlas_px(atlas, s->atlasx, s->atlasy),
              px(static_cast<unsigned char>(n + 1), 0, 0, 255));
  }
  // Asked for fewer than the sheet has.
  g.total = 4;
  // Stopping at the requested four is a full success with nothing missing; the table grows from 8
  // to 12.
  cut(&g, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sprite_count(), 12);
}

TEST_F(AtlasTest, PartialCellsAreNotCut) {
  atlas_create_texture(atlas, 128, 128);
  // 2.5 cells wide, 1.5 cells high: only the two whole cells of the top row.
  Picture sheet(20, 12, px(1, 2, 3, 255));
  SPRITESHEET req = {0, 0, 8, 8, &sheet.data};
  int result = -9;
  cut(&req, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(req.total, 2);
  EXPECT_EQ(sprite_count(), 2);
  // A cell larger than the sheet, and a nonsensical cell size.
  SPRITESHEET big = {0, 0, 32, 8, &sheet.data};
  cut(&big, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(big.total, 0);
  // The zero width is refused before anything is cut, so the whole requested total of 5 comes back
  // as missing and the sprite count stays at 2.
  SPRITESHEET bad = {5, 0, 0, 8, &sheet.data};
  const std::string log = cut(&bad, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(result, 5);
  EXPECT_NE(log.find("bad cell size 0x8"), std::string::npos) << log;
  EXPECT_EQ(sprite_count(), 2);
}

TEST_F(AtlasTest, AFullAtlasStopsTheSheetAndReportsWhatIsMissing) {
  // The packer leaves a one pixel margin, so 18 x 18 pixels are usable and hold two 8 pixel
  // columns by two rows. The texture itself is 32 x 32, but the rounding adds no room.
  atlas_create_texture(atlas, 20, 20);  // room for four 8 x 8 pictures
  Picture sheet(8 * 6, 8, px(9, 9, 9, 255));
  SPRITESHEET req = {0, 0, 8, 8, &sheet.data};
  int result = 0;
  std::string log = cut(&req, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(sprite_count(), 4);
  EXPECT_EQ(result, 2);
  EXPECT_NE(log.find("Ran out of atlas space, 2 sprites remaining\n"), std::string::npos) << log;
  // With no room left, all three requested sprites are missing and the table does not grow.
  req.total = 3;
  log = cut(&req, ATLAS_MODE_NO_BORDER, &result);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(sprite_count(), 4);
}

// A 2 x 2 picture  a b / c d  placed with each border mode; the expected
// 4 x 4 block around it, row by row ('.' transparent, 'M' untouched magenta).
TEST_F(AtlasTest, BorderModes) {
  const Px a = px(1, 0, 0, 255), b = px(2, 0, 0, 255), c = px(3, 0, 0, 255), d = px(4, 0, 0, 255);
  struct Case {
    int mode;
    const char* block;
  };
  // The double border repeats the nearest edge pixel, so the corner (0, 0) is a. The wrap border
  // continues the picture as if it were tiled: (0, 0) lies one left of and one above a, which is
  // d, and the row below the picture is its top row again.
  const Case cases[] = {
      {ATLAS_MODE_NO_BORDER,
       "MMMM"
       "MabM"
       "McdM"
       "MMMM"},
      {ATLAS_MODE_TRANSPARENT_BORDER,
       "...."
       ".ab."
       ".cd."
       "...."},
      {ATLAS_MODE_DOUBLE_BORDER,
       "aabb"
       "aabb"
       "ccdd"
       "ccdd"},
      {ATLAS_MODE_WRAP_BORDER,
       "dcdc"
       "baba"
       "dcdc"
       "baba"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    atlas_init();
    atlas = atlas_get(0);
    atlas_create_texture(atlas, 16, 16);
    Picture pic(2, 2);
    pic.at(0, 0) = a;
    pic.at(1, 0) = b;
    pic.at(0, 1) = c;
    pic.at(1, 1) = d;
    SPRITE* s = atlas_add_rgba_image(atlas, pic.data.bytes, 2, 2, 2, k.mode);
    ASSERT_NE(s, nullptr);
    // The first picture lands at (1, 1) in every mode, even without a border, because of the
    // packer's margin. The block compared below can therefore start at (0, 0).
    EXPECT_EQ(s->atlasx, 1);
    EXPECT_EQ(s->atlasy, 1);
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 4; x++) {
        const char want = k.block[y * 4 + x];
        const Px w = want == '.'   ? CLEAR
                     : want == 'M' ? MAGENTA
                     : want == 'a' ? a
                     : want == 'b' ? b
                     : want == 'c' ? c
                                   : d;
        EXPECT_EQ(atlas_px(atlas, x, y), w) << x << "," << y << " want " << want;
      }
    }
  }
}

TEST_F(AtlasTest, AddsNeedThePackerOfTheirOwnAtlas) {
  Picture pic(4, 4, px(5, 5, 5, 255));
  // Before any texture.
  EXPECT_EQ(atlas_add_rgba_image(atlas, pic.data.bytes, 4, 4, 4, 0), nullptr);
  // There is one packer for all slots, and it belongs to the atlas created last, so the order of
  // the two creations matters here.
  IMAGE* other = atlas_get(1);
  atlas_create_texture(other, 64, 64);
  atlas_create_texture(atlas, 8, 8);
  // Slot 1's filling ended when slot 0 took the packer; slot 0's is tiny.
  EXPECT_EQ(atlas_add_rgba_image(other, pic.data.bytes, 4, 4, 4, 0), nullptr);
  // Inside its margin the 8 x 8 atlas has 6 x 6 pixels. The first 4 x 4 picture leaves strips only
  // 2 wide, so the same picture fails the second time.
  EXPECT_NE(atlas_add_rgba_image(atlas, pic.data.bytes, 4, 4, 4, 0), nullptr);
  EXPECT_EQ(atlas_add_rgba_image(atlas, pic.data.bytes, 4, 4, 4, 0), nullptr);
  EXPECT_EQ(atlas_add_rgba_image(atlas, nullptr, 4, 4, 4, 0), nullptr);
  EXPECT_EQ(atlas_add_rgba_image(atlas, pic.data.bytes, 0, 4, 4, 0), nullptr);
  // Refused pictures take no entry in the sprite table; only the one that fitted counts.
  EXPECT_EQ(sprite_count(), 1);
  EXPECT_EQ(atlas_create_texture(nullptr, 8, 8), nullptr);
  EXPECT_EQ(atlas_create_texture(atlas, 40000, 8), nullptr);
}

TEST_F(AtlasTest, TheSpriteTableRefusesSprite4097) {
  // 68 * 68 = 4624 places are more than the 4096 table entries, so the table fills up before the
  // atlas does.
  atlas_create_texture(atlas, 70, 70);  // 68 x 68 single pixels fit
  Px one = px(1, 1, 1, 255);
  unsigned char* p = reinterpret_cast<unsigned char*>(&one);
  for (int i = 0; i < SPRITE_MAX; i++) {
    ASSERT_NE(atlas_add_rgba_image(atlas, p, 1, 1, 1, ATLAS_MODE_NO_BORDER), nullptr) << i;
  }
  const std::string log = log_of(
      [&] { EXPECT_EQ(atlas_add_rgba_image(atlas, p, 1, 1, 1, ATLAS_MODE_NO_BORDER), nullptr); });
  EXPECT_NE(log.find("sprite table full"), std::string::npos) << log;
  EXPECT_EQ(sprite_count(), SPRITE_MAX);
  // A full table gives sprite 0 here, just as an empty one does; sprite_count is what tells the
  // two apart.
  EXPECT_EQ(sprite_last(), sprite_get(0));
}

// A font sheet: separator colour everywhere, glyph boxes drawn on it.
struct FontSheet : Picture {
  Px sep;
  FontSheet(int w, int h, Px sep_) : Picture(w, h, sep_), sep(sep_) {}
  // The box is cleared first and the ink set afterwards, as the other order would wipe the ink.
  // Boxes need separator pixels between them to be found as separate glyphs.
  void box(int x, int y, int w, int h, Px ink) {
    rect(x, y, w, h, px(0, 0, 0, 0));
    at(x, y) = ink;  // glyph content; the rest of the box is transparent
  }
};

TEST_F(AtlasTest, GlyphBoxesAreFoundInReadingOrderUpToTheEdges) {
  atlas_create_texture(atlas, 128, 128);
  const Px sep = px(0, 255, 0, 255);
  FontSheet f(21, 12, sep);
  f.box(1, 1, 3, 4, px(1, 0, 0, 255));
  f.box(5, 1, 6, 4, px(2, 0, 0, 255));
  f.box(16, 1, 5, 2, px(3, 0, 0, 255));  // ends at the right edge of the sheet
  f.box(1, 6, 2, 6, px(4, 0, 0, 255));   // ends at the bottom edge
  f.box(12, 7, 4, 3, px(5, 0, 0, 255));  // lower in its row than the one before
  struct Want {
    int w, h;
    unsigned char ink;
  };
  const Want want[] = {{3, 4, 1}, {6, 4, 2}, {5, 2, 3}, {2, 6, 4}, {4, 3, 5}};
  EXPECT_EQ(atlas_add_glyphs(atlas, &f.data, ATLAS_MODE_TRANSPARENT_BORDER), 5);
  ASSERT_EQ(sprite_count(), 5);
  for (int i = 0; i < 5; i++) {
    const SPRITE* s = sprite_get(static_cast<unsigned>(i));
    EXPECT_EQ(s->w, want[i].w) << i;
    EXPECT_EQ(s->h, want[i].h) << i;
    // Glyphs are not trimmed the way sheet cells are: only the top-left pixel has ink, yet the 6 x
    // 4 box remains 6 x 4 with no offset.
    EXPECT_EQ(s->boxw, want[i].w) << i;
    EXPECT_EQ(s->boxh, want[i].h) << i;
    EXPECT_EQ(s->xoff, 0);
    EXPECT_EQ(atlas_px(atlas, s->atlasx, s->atlasy), px(want[i].ink, 0, 0, 255)) << i;
  }
}

TEST_F(AtlasTest, SheetsWithoutGlyphBoxes) {
  atlas_create_texture(atlas, 64, 64);
  FontSheet flat(16, 16, px(7, 7, 7, 255));
  EXPECT_EQ(atlas_add_glyphs(atlas, &flat.data, 0), 0);
  // In a sheet one pixel high, a pixel that differs from the separator still makes no glyph. That
  // is a count of 0, while a NULL sheet is an error, -1.
  FontSheet low(16, 1, px(7, 7, 7, 255));
  low.at(3, 0) = px(1, 1, 1, 1);
  EXPECT_EQ(atlas_add_glyphs(atlas, &low.data, 0), 0);
  EXPECT_EQ(atlas_add_glyphs(atlas, nullptr, 0), -1);
  EXPECT_EQ(sprite_count(), 0);
}

TEST_F(AtlasTest, GlyphsThatDoNotFitFail) {
  atlas_create_texture(atlas, 12, 12);
  // Four boxes with their borders fill the 10 x 10 inside; the fifth has no room.
  FontSheet f(26, 6, px(0, 255, 0, 255));
  // The boxes start at x = 1, 6, 11, 16 and 21, one separator column apart. With its border each
  // takes 5 x 5 pixels in the atlas, so two by two fill it.
  for (int i = 0; i < 5; i++) f.box(1 + i * 5, 1, 4, 4, px(1, 0, 0, 255));
  // One glyph without room fails the whole call: the result is -1, not the number placed before
  // it.
  EXPECT_EQ(atlas_add_glyphs(atlas, &f.data, ATLAS_MODE_TRANSPARENT_BORDER), -1);
}

TEST_F(AtlasTest, FontLoaderRefusalsLeaveTheFontCleared) {
  // Filled with non-zero values so that the clearing shows. The font is cleared even when the
  // atlas argument itself is refused.
  SPRITEFONT font = {1, 2, 3, sprite_get(7)};
  const SPRITEFONT cleared = {};
  EXPECT_EQ(atlas_load_font(nullptr, &font, 32, "gfx/font8x8.png"), -1);
  EXPECT_EQ(memcmp(&font, &cleared, sizeof font), 0);
  // Made dirty again, or the next comparison would pass on the zeros left by the call before.
  font.count = 5;
  EXPECT_EQ(atlas_load_font(atlas, &font, 32, "gfx/font8x8.png"), -2);  // no buffer yet
  EXPECT_EQ(memcmp(&font, &cleared, sizeof font), 0);
  atlas_create_texture(atlas, 64, 64);
  // The codes follow the order of the checks: atlas, pixel buffer, font, then the image file. The
  // -3 for a NULL font can only be reached once the atlas has a buffer.
  EXPECT_EQ(atlas_load_font(atlas, nullptr, 32, "gfx/font8x8.png"), -3);
  const std::string log = log_of([&] {
    EXPECT_EQ(atlas_load_font(atlas, &font, 32, "no/such/font.png"), -4);
    EXPECT_EQ(atlas_load_spritesheet(atlas, nullptr, 8, 8, 0, 1, "no/such/sheet.png"), -2);
  });
  EXPECT_NE(log.find("image 'no/such/font.png' load failed\n"), std::string::npos) << log;
  EXPECT_EQ(memcmp(&font, &cleared, sizeof font), 0);
  EXPECT_EQ(sprite_count(), 0);
}

TEST_F(AtlasTest, UploadRefusesMissingPixels) {
  const std::string log = log_of([&] {
    // Both refusals come before any OpenGL work, which is why they can be tested without a window.
    EXPECT_EQ(atlas_upload(nullptr, 0, PIXEL_RGBA8), -1);
    EXPECT_EQ(atlas_upload(atlas, 0, PIXEL_RGBA8), -2);
  });
  EXPECT_NE(log.find("NULL atlas\n"), std::string::npos);
  EXPECT_NE(log.find("No rgba data\n"), std::string::npos);
  EXPECT_EQ(atlas_update_texture(atlas), -1);
  EXPECT_EQ(atlas_draw_full(nullptr), -1);
}

}  // namespace
