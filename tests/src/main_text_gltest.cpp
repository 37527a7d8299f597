// The application's pictures in a real window, loaded into atlas 0 the way
// its start-up loads them, and a frame of its text and atlas view compared
// texel by texel with what was loaded.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "atlas.h"
#include "atlas_window.h"
#include "draw.h"
#include "glyphs.h"
#include "main_text.h"
#include "sprite.h"
#include "turtle.h"
#include "vok.h"

namespace {

using MainTextGl = AtlasWindowTest;

// Puts test output next to the test binary rather than in the working directory. readlink writes
// no terminator, so the length it returns builds the string; if it fails, "./x" stands in and the
// result becomes "./" plus the name.
std::string artifact(const char* name) {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

// Writes a binary PPM without the alpha channel. A file that cannot be opened is passed over
// silently, so the picture is only an aid for looking at failures and never decides the test.
void save_ppm(const std::string& file, const std::vector<unsigned char>& rgba, int w, int h) {
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  // glReadPixels delivers the bottom row first while PPM wants the top row first, so the rows go
  // out in reverse.
  for (int y = h - 1; y >= 0; y--)
    for (int x = 0; x < w; x++) fwrite(&rgba[static_cast<size_t>((y * w + x) * 4)], 1, 3, f);
  fclose(f);
}

// What a pixel of the atlas (x, y) looks like after the 5-5-5-1 upload,
// blended over an opaque background.
Rgb over(const IMAGE* a, int x, int y, Rgb bg) {
  const unsigned char* p = a->rgba + (static_cast<size_t>(y) * a->texture_w + x) * 4;
  // One bit of alpha is left after the upload, so a texel either covers the ground fully or not at
  // all, with the border at 128.
  if (p[3] < 128) return bg;
  // Keeps the top five bits and spreads them over 0 to 255 again with rounding: 200 becomes 25,
  // then (25 * 255 + 15) / 31 = 206.
  auto q = [](int v) { return ((v >> 3) * 255 + 15) / 31; };
  return {q(p[0]), q(p[1]), q(p[2])};
}

TEST_F(MainTextGl, TheApplicationsPicturesLoadAsAtStartUp) {
  const char* files[] = {"gfx/font8x8.png",    "gfx/tillbrae.png",     "gfx/brasshollow.png",
                         "gfx/kettlewing.png", "gfx/spindleworks.png", "gfx/murkdelve.png"};
  // The paths are relative, so the test has to run in the directory that holds gfx or it skips
  // itself.
  for (const char* f : files) {
    if (access(f, R_OK) != 0) GTEST_SKIP() << f << " is not there yet";
  }
  IMAGE* atlas = atlas_get(0);
  SPRITE* glyphs = nullptr;
  SPRITE* icons = nullptr;
  // Starting at -9 keeps a load that never ran from passing for the 0 of success.
  int font_result = -9;
  int sheet_result[5] = {-9, -9, -9, -9, -9};
  const std::string log = log_of([&] {
    atlas_create_texture(atlas, 512, 512);
    // The sprite at the current count is the next one to be filled, so taking the pointer before
    // the load yields the first glyph; the same is done for icons below.
    glyphs = sprite_get(static_cast<unsigned>(sprite_count()));
    font_result = atlas_load_font(atlas, &font8x8, 32, "./gfx/font8x8.png");
    icons = sprite_get(static_cast<unsigned>(sprite_count()));
    sheet_result[0] = atlas_load_spritesheet(atlas, nullptr, 240, 64, 0,
                                             ATLAS_MODE_TRANSPARENT_BORDER, "./gfx/tillbrae.png");
    for (int i = 0; i < 4; i++) {
      const std::string f = std::string("./") + files[2 + i];
      sheet_result[1 + i] = atlas_load_spritesheet(atlas, nullptr, 72, 72, 0,
                                                   ATLAS_MODE_TRANSPARENT_BORDER, f.c_str());
    }
    // The upload comes last so that the texture holds the font and all five sheets.
    atlas_upload(atlas, 0, PIXEL_RGB5_A1);
  });
  ASSERT_EQ(font_result, 0) << log;
  for (int r : sheet_result) EXPECT_EQ(r, 0) << log;
  EXPECT_EQ(glyphs, sprite_get(0));
  EXPECT_EQ(font8x8.first, 32u);
  EXPECT_GE(font8x8.count, 96u + 50u) << "characters 32..127 and pictures 128..177";
  EXPECT_EQ(icons, sprite_get(font8x8.count));
  EXPECT_EQ(sprite_count(), static_cast<int>(font8x8.count) + 5);
  // Covers characters 32 to 165; the size of the pictures after that is not checked.
  for (unsigned i = 0; i < 96 + 38; i++) {
    EXPECT_EQ(glyphs[i].w, 8) << "glyph " << 32 + i;
    EXPECT_EQ(glyphs[i].h, 8) << "glyph " << 32 + i;
  }
  EXPECT_EQ(icons[0].boxw, 240);
  EXPECT_EQ(icons[0].boxh, 64);
  for (int i = 1; i < 5; i++) EXPECT_EQ(icons[i].boxw, 72);
  EXPECT_NE(atlas->opengl_texture, 0u);

  // One frame: a line of text over a dark blue ground, then the atlas view on top.
  const Rgb bg = {0, 0, 128};
  draw_clear(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f);
  const char* line = "Vok Terra 0123 #@!";
  turtle_reset();
  turtle_set_scale(4);
  turtle_set_pos_unscaled(16, 24);
  plot_text_noshadow(line, 0);
  turtle_set_pos_unscaled(16, 610);
  plot_text("* VOK TERRA *", 0);
  turtle_set_scale(1);
  // The value is the atlas slot plus one, so 1 shows slot 0. It goes back to 0 once the view is
  // queued.
  debug_atlas = 1;
  main_debug_atlas_render();
  debug_atlas = 0;
  main_sprite_batches_draw();
  std::vector<unsigned char> shot(SCREEN_W * SCREEN_H * 4);
  // Read before the flip, because the back buffer's contents are undefined after a swap.
  glReadPixels(0, 0, SCREEN_W, SCREEN_H, GL_RGBA, GL_UNSIGNED_BYTE, shot.data());
  save_ppm(artifact("atlas_startup.ppm"), shot, SCREEN_W, SCREEN_H);
  draw_flip();
  auto shot_px = [&](int x, int y) {
    const unsigned char* p = &shot[static_cast<size_t>(((SCREEN_H - 1 - y) * SCREEN_W + x) * 4)];
    return Rgb{p[0], p[1], p[2]};
  };

  // Every texel of the text line, sampled at the middle of its 4 x 4 block.
  int lit = 0, unlit = 0;
  for (int c = 0; line[c]; c++) {
    // The font starts at character 32, so 'V' (86) is glyph 54.
    const SPRITE* g = &glyphs[line[c] - 32];
    for (int ty = 0; ty < 8; ty++)
      for (int tx = 0; tx < 8; tx++) {
        // A glyph is 8 texels * 4 = 32 pixels wide, so texel 3 of the second character is sampled
        // at x = 16 + 32 + 12 + 2 = 62. Vertically the text is centred on the turtle, hence 24 -
        // 16 for its top.
        const int sx = 16 + c * 32 + tx * 4 + 2;
        const int sy = 24 - 16 + ty * 4 + 2;
        const Rgb want = over(atlas, g->atlasx + tx, g->atlasy + ty, bg);
        const Rgb got = shot_px(sx, sy);
        (want.r == bg.r && want.g == bg.g && want.b == bg.b ? unlit : lit)++;
        // Neighbouring five-bit levels lie about 8 apart, so a tolerance of 2 absorbs rounding
        // without hiding a wrong level.
        ASSERT_TRUE(abs(got.r - want.r) <= 2 && abs(got.g - want.g) <= 2 &&
                    abs(got.b - want.b) <= 2)
            << "'" << line[c] << "' texel " << tx << "," << ty << " got (" << got.r << "," << got.g
            << "," << got.b << ") want (" << want.r << "," << want.g << "," << want.b << ")";
      }
  }
  // Both kinds must occur, or an empty font would match the bare ground and pass.
  EXPECT_GT(lit, 100);
  EXPECT_GT(unlit, 100);

  // The atlas view: 512 x 512 at scale 1, centred, over the same ground.
  const int ox = (SCREEN_W - 512) / 2, oy = (SCREEN_H - 512) / 2;
  int magenta = 0;
  // A step of 7 shares no factor with the 8-texel glyphs, so the 74 by 74 samples fall on
  // differing columns and rows of them.
  for (int y = 0; y < 512; y += 7)
    for (int x = 0; x < 512; x += 7) {
      const Rgb want = over(atlas, x, y, bg);
      const Rgb got = shot_px(ox + x, oy + y);
      ASSERT_TRUE(abs(got.r - want.r) <= 2 && abs(got.g - want.g) <= 2 && abs(got.b - want.b) <= 2)
          << "atlas " << x << "," << y;
      if (want.r == 255 && want.g == 0 && want.b == 255) magenta++;
    }
  EXPECT_GT(magenta, 100) << "unused atlas area shows magenta";
}

}  // namespace
