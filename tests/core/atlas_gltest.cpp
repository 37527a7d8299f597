// Atlases in a real window: decoding image files through SDL_image, the
// texture upload in every pixel format, sprite batches and the immediate
// draw on screen.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atlas.h"
#include "atlas_window.h"
#include "draw.h"
#include "glyphs.h"
#include "sprite.h"
#include "turtle.h"
#include "vok.h"

namespace {

// rgba: w * h pixels, rows top to bottom; the bytes of an 8-bit RGBA PNG.
std::vector<unsigned char> png_encode(int w, int h, const std::vector<unsigned char>& rgba) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The encoder runs twice: with a null buffer it only reports the byte count in size, and the
  // second call fills a buffer of that length. The stride w * 4 counts bytes because the channels
  // are 8 bits wide.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), w * 4, nullptr))
      << image.message;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), w * 4, nullptr))
      << image.message;
  out.resize(size);
  return out;
}

// Owns a fresh directory under /tmp for as long as the object lives. AtlasGl holds one as a
// member, and gtest builds a new fixture object for each test, so tests never see one another's
// files.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vok_atlas_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
  }
  // Returns the full path. Empty input skips fwrite but still leaves a file of zero length, which
  // the empty.png case relies on.
  std::string write(const char* name, const std::vector<unsigned char>& bytes) const {
    const std::string file = path + "/" + name;
    FILE* f = fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return file;
  }
};

// Reads one pixel in window coordinates with y growing downwards. OpenGL counts rows from the
// bottom, hence the flip: y = 90 reads row 640 - 1 - 90 = 549.
Rgb screen_px(int x, int y) {
  unsigned char p[4] = {};
  glReadPixels(x, SCREEN_H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2]};
}

// Allows 2 steps of difference per channel, so a colour of 0.5 passes against 127 whether it is
// rounded to 127 or 128. `got` is evaluated once, into g_, so a screen read is not repeated for
// the message.
#define EXPECT_RGB(got, R, G, B)                                                                   \
  do {                                                                                             \
    const Rgb g_ = (got);                                                                          \
    EXPECT_TRUE(abs(g_.r - (R)) <= 2 && abs(g_.g - (G)) <= 2 && abs(g_.b - (B)) <= 2)              \
        << "got (" << g_.r << "," << g_.g << "," << g_.b << ") want (" << (R) << "," << (G) << "," \
        << (B) << ")";                                                                             \
  } while (0)

class AtlasGl : public AtlasWindowTest {
 protected:
  TempDir dir;
};

TEST_F(AtlasGl, PngFilesDecodeToExactRgbaBytes) {
  std::vector<unsigned char> pic(5 * 3 * 4);
  // 17 is odd, so the 60 bytes all differ: swapped channels, shifted rows or colours multiplied by
  // alpha would break the comparison. Alpha varies too; the first pixel's is 3 * 17 + 3 = 54.
  for (size_t i = 0; i < pic.size(); i++) pic[i] = static_cast<unsigned char>(i * 17 + 3);
  const std::string file = dir.write("pic.png", png_encode(5, 3, pic));
  RGBA_DATA* img = nullptr;
  const std::string log = log_of([&] { img = rgba_load(file.c_str()); });
  ASSERT_NE(img, nullptr) << log;
  EXPECT_EQ(img->w, 5);
  EXPECT_EQ(img->h, 3);
  EXPECT_EQ(memcmp(img->bytes, pic.data(), pic.size()), 0);
  EXPECT_NE(log.find("image '" + file + "' 5x3 (60 bytes)\n"), std::string::npos) << log;
  rgba_free(img);
  rgba_free(nullptr);
}

TEST_F(AtlasGl, BadFilesAreLoggedAndSkipped) {
  std::vector<unsigned char> pic(64 * 64 * 4, 200);
  const std::vector<unsigned char> png = png_encode(64, 64, pic);
  const std::string truncated = dir.write(
      "truncated.png", std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2));
  const std::string text =
      dir.write("text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'});
  const std::string empty = dir.write("empty.png", {});
  // The atlas gets its texture first, so that the file is the one thing wrong with the calls
  // below.
  log_of([] { atlas_create_texture(atlas_get(0), 64, 64); });
  for (const std::string& f : {truncated, text, empty, dir.path + "/missing.png", dir.path}) {
    // The record starts out non-zero, so the count of 0 checked after the failed load shows that
    // the loader cleared it. An unreadable file gives -4 here but -2 from the sheet loader.
    SPRITEFONT font = {1, 1, 1, nullptr};
    int r = 0;
    std::string log = log_of([&] { r = atlas_load_font(atlas_get(0), &font, 32, f.c_str()); });
    EXPECT_EQ(r, -4) << f;
    EXPECT_NE(log.find("image '" + f + "' load failed\n"), std::string::npos) << log;
    EXPECT_EQ(font.count, 0u);
    log = log_of([&] { r = atlas_load_spritesheet(atlas_get(0), nullptr, 8, 8, 0, 1, f.c_str()); });
    EXPECT_EQ(r, -2) << f;
  }
  // Ten failed loads later, no sprite slot may have been taken.
  EXPECT_EQ(sprite_count(), 0);
  log_of([] { EXPECT_EQ(rgba_load(nullptr), nullptr); });
}

// A font sheet of n boxes of 3 x 5 on a one-pixel grid of separator colour.
std::vector<unsigned char> font_sheet(int n, int* w, int* h) {
  *w = 1 + n * 4;
  *h = 7;
  // Ten glyphs make a sheet of 41 x 7: one separator column, then 3 columns of glyph and 1 of
  // separator for each, with a separator row above and below the 5 glyph rows.
  std::vector<unsigned char> px(static_cast<size_t>(*w * *h * 4));
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 40, px[i + 1] = 200, px[i + 2] = 40, px[i + 3] = 255;
  }
  for (int g = 0; g < n; g++)
    for (int y = 1; y < 6; y++)
      for (int x = 0; x < 3; x++) {
        // Glyph g begins at column 1 + 4g. For g = 2, y = 1, x = 0 the pixel is 41 + 1 + 8 = 50,
        // at byte 200.
        unsigned char* p = &px[static_cast<size_t>((y * *w + 1 + g * 4 + x) * 4)];
        // Red carries the glyph's number, and green 0 keeps box pixels distinct from the
        // separator's 200. The alpha chequerboard puts an opaque pixel in each of the 5 rows, so
        // the trimmed height stays 5.
        p[0] = static_cast<unsigned char>(g), p[1] = 0, p[2] = 0, p[3] = (x + y) & 1 ? 255 : 0;
      }
  return px;
}

TEST_F(AtlasGl, FontsLoadFromFilesAndRollBackWhenTheyDoNotFit) {
  int w, h;
  const std::vector<unsigned char> px = font_sheet(10, &w, &h);
  const std::string file = dir.write("font.png", png_encode(w, h, px));
  IMAGE* atlas = atlas_get(0);
  log_of([&] { atlas_create_texture(atlas, 64, 64); });
  SPRITEFONT font;
  int r = 0;
  log_of([&] { r = atlas_load_font(atlas, &font, 48, file.c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(font.count, 10u);
  EXPECT_EQ(font.first, 48u);
  EXPECT_EQ(font.glyphbase, 0u);
  EXPECT_EQ(font.glyphs, sprite_get(0));
  EXPECT_EQ(font.glyphs[9].w, 3);
  EXPECT_EQ(font.glyphs[9].boxh, 5);

  // A picture without boxes is an empty font, and its text draws nothing.
  const std::string flat =
      dir.write("flat.png", png_encode(8, 8, std::vector<unsigned char>(256, 9)));
  // The 256 bytes of flat.png are 8 * 8 pixels of one colour, so no box stands out from the
  // background. That counts as success with 0 glyphs, not as a failed load.
  SPRITEFONT none;
  log_of([&] { r = atlas_load_font(atlas, &none, 32, flat.c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(glyphs_batch_plot(&none, "text", 0, 0), 0);
  EXPECT_EQ(atlas_get_full(0)->batch[0].count, 0);

  // A 12 x 12 packer has room for two of them: the count is set back.
  IMAGE* small = atlas_get(1);
  log_of([&] { atlas_create_texture(small, 12, 12); });
  log_of([&] { r = atlas_load_font(small, &font, 32, file.c_str()); });
  EXPECT_EQ(r, -5);
  // The ten sprites of the first font, in the other atlas, survive; those added before the small
  // packer ran out are withdrawn. The reused font record is cleared, so it no longer leads to the
  // earlier glyphs.
  EXPECT_EQ(sprite_count(), 10);
  EXPECT_EQ(font.count, 0u);

  // Once uploaded the atlas takes no more glyphs.
  log_of([&] { EXPECT_EQ(atlas_upload(atlas, 0, PIXEL_RGBA8), 1); });
  font = {1, 2, 3, nullptr};
  log_of([&] { r = atlas_load_font(atlas, &font, 32, file.c_str()); });
  EXPECT_EQ(r, -2);
  const SPRITEFONT cleared = {};
  // Compares the whole record, so the 1, 2, 3 written before the call must all be gone, not just
  // the count.
  EXPECT_EQ(memcmp(&font, &cleared, sizeof font), 0);
  SPRITESHEET sheet = {};
  log_of([&] { r = atlas_load_spritesheet(atlas, &sheet, 4, 4, 0, 1, file.c_str()); });
  EXPECT_EQ(sheet.rgba, nullptr);
  EXPECT_EQ(sprite_count(), 10);
}

TEST_F(AtlasGl, SheetFilesAreCutIntoTheirCells) {
  std::vector<unsigned char> px(16 * 8 * 4, 0);
  // Sets red alone and leaves alpha at 0: a pixel with any colour counts towards the box even when
  // it is transparent. The next line checks the opposite case, alpha without colour.
  px[(3 * 16 + 2) * 4] = 255;          // cell 0: one pixel at (2, 3)
  px[(5 * 16 + 8 + 7) * 4 + 3] = 255;  // cell 1: one pixel at (7, 5), alpha only
  const std::string file = dir.write("sheet.png", png_encode(16, 8, px));
  log_of([] { atlas_create_texture(atlas_get(0), 64, 64); });
  SPRITESHEET sheet = {};
  // Starts at a value other than success, so the 0 checked below has to come from the loader.
  int r = -9;
  log_of([&] {
    r = atlas_load_spritesheet(atlas_get(0), &sheet, 8, 8, 0, ATLAS_MODE_TRANSPARENT_BORDER,
                               file.c_str());
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(sheet.total, 2);
  EXPECT_EQ(sheet.spritew, 8);
  EXPECT_EQ(sheet.rgba, nullptr);
  EXPECT_EQ(sprite_get(0)->boxx, 2);
  EXPECT_EQ(sprite_get(0)->boxy, 3);
  // The pixel sits in the cell's last column, 7. A box two wide starting there would need column
  // 8, outside the cell, so it starts at 6; cell 0 has room to the right and keeps its start at 2.
  EXPECT_EQ(sprite_get(1)->boxx, 6);  // widened to 2 towards the inside
  EXPECT_EQ(sprite_get(1)->boxy, 5);
}

// A 4 x 2 atlas, its texture read back as RGBA bytes.
struct UploadCase {
  // `in` is the pixel as stored in the atlas, `out` what OpenGL returns for it as RGBA bytes.
  unsigned int depth;
  unsigned char in[4];
  unsigned char out[4];
};

TEST_F(AtlasGl, UploadConvertsPixelsAndPutsTheBottomRowFirst) {
  // ALPHA8 takes its alpha from the red byte, here 99. RGBA4 keeps the high four bits, and reading
  // back repeats them: 0x1f becomes 1, then 0x11. RGB5_A1 keeps five bits, so 132 becomes 16 and
  // returns as about 132; its alpha bit flips between 127 and 128.
  const UploadCase cases[] = {
      {PIXEL_RGBA8, {12, 34, 56, 78}, {12, 34, 56, 78}},
      {77, {12, 34, 56, 78}, {12, 34, 56, 78}},  // unknown formats upload as RGBA8
      {PIXEL_ALPHA8, {99, 1, 2, 3}, {0, 0, 0, 99}},
      {PIXEL_RGBA4, {0x1f, 0x2f, 0xe0, 0x80}, {0x11, 0x22, 0xee, 0x88}},
      {PIXEL_RGB5_A1, {255, 0, 132, 127}, {255, 0, 132, 0}},
      {PIXEL_RGB5_A1, {8, 255, 0, 128}, {8, 255, 0, 255}},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.depth);
    IMAGE* atlas = atlas_get(2);
    log_of([&] { atlas_create_texture(atlas, 4, 2); });
    // Top row: the case's pixel, then black; bottom row: white.
    for (int i = 0; i < 8; i++) {
      unsigned char* p = atlas->rgba + i * 4;
      if (i == 0) {
        memcpy(p, c.in, 4);
      } else {
        const unsigned char v = i < 4 ? 0 : 255;
        p[0] = p[1] = p[2] = p[3] = v;
      }
    }
    int r = 0;
    const std::string log = log_of([&] { r = atlas_upload(atlas, 1, c.depth); });
    ASSERT_EQ(r, 1) << log;
    EXPECT_NE(atlas->opengl_texture, 0u);
    char want[80];
    snprintf(want, sizeof want, "upload atlas texid %u 4 x 2\n", atlas->opengl_texture);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    unsigned char back[8 * 4];
    glBindTexture(GL_TEXTURE_2D, atlas->opengl_texture);
    // OpenGL converts whatever format the texture has to RGBA bytes, so one comparison serves all
    // cases.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    // Texture row 0 is the picture's bottom row.
    const unsigned char white = c.depth == PIXEL_ALPHA8 ? 0 : 255;
    EXPECT_EQ(back[0], white);
    EXPECT_EQ(back[3], 255);
    // Skips the bottom row of 4 pixels, 16 bytes, to reach the case's pixel at the top left.
    const unsigned char* top = back + 4 * 4;
    for (int k = 0; k < 4; k++) {
      // 4- and 5-bit channels come back expanded; allow one step of rounding.
      EXPECT_NEAR(top[k], c.out[k], c.depth == PIXEL_RGB5_A1 ? 4 : 1) << "channel " << k;
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(AtlasGl, UploadingAgainReplacesTheTextureAndEndsTheFilling) {
  IMAGE* atlas = atlas_get(3);
  log_of([&] { atlas_create_texture(atlas, 16, 16); });
  log_of([&] { atlas_upload(atlas, 0, PIXEL_RGBA8); });
  // Kept for the log check. The new name is not compared with it, since OpenGL may hand out a
  // deleted name again.
  const unsigned int first = atlas->opengl_texture;
  char want[64];
  snprintf(want, sizeof want, "Deleting texture %u\n", first);
  const std::string log = log_of([&] { EXPECT_EQ(atlas_upload(atlas, 0, PIXEL_RGBA8), 1); });
  EXPECT_NE(log.find(want), std::string::npos) << log;
  // The old texture has to be deleted before the new one is uploaded.
  EXPECT_LT(log.find(want), log.find("upload atlas texid"));
  EXPECT_EQ(glIsTexture(atlas->opengl_texture), GL_TRUE);
  unsigned char px[4] = {1, 2, 3, 4};
  EXPECT_EQ(atlas_add_rgba_image(atlas, px, 1, 1, 1, 0), nullptr);
  EXPECT_EQ(atlas_update_texture(atlas), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // A count of 1 after two uploads shows that the first texture was not left behind. TearDown
  // calls atlas_exit() again, so it must bear being run twice.
  std::string exit_log = log_of([] { atlas_exit(); });
  EXPECT_NE(exit_log.find("atlas: deleted 1 textures\n"), std::string::npos) << exit_log;
}

// --- drawing ---

// Atlas 4 with pictures of 8 x 8 texels: 0 red over blue (top half red),
// 1 white, 2 left half green and right half transparent.
class Drawing : public AtlasGl {
 protected:
  // The pictures go in before the upload, because an uploaded atlas takes no more. At scale 4 a
  // picture of 8 texels covers 32 pixels centred on the turtle, so a point 10 pixels from the
  // centre is inside and one 30 away is outside.
  void SetUp() override {
    AtlasGl::SetUp();
    atlas = atlas_get(4);
    log_of([&] { atlas_create_texture(atlas, 64, 64); });
    unsigned char pic[3][8 * 8 * 4];
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        const int i = (y * 8 + x) * 4;
        const unsigned char a[4] = {255, 0, 0, 255}, b[4] = {0, 0, 255, 255},
                            w[4] = {255, 255, 255, 255}, g[4] = {0, 255, 0, 255}, t[4] = {};
        memcpy(pic[0] + i, y < 4 ? a : b, 4);
        memcpy(pic[1] + i, w, 4);
        memcpy(pic[2] + i, x < 4 ? g : t, 4);
      }
    for (auto& p : pic) s[&p - pic] = atlas_add_rgba_image(atlas, p, 8, 8, 8, 1);
    log_of([&] { atlas_upload(atlas, 0, PIXEL_RGBA8); });
    turtle_set_scale(4);
    turtle_set_rgba(1, 1, 1, 1);
  }
  // Positions are window pixels, untouched by the scale of 4, so they can be passed to screen_px()
  // as they are.
  void at(float x, float y) { turtle_set_pos_unscaled(x, y); }
  void flush() {
    log_of([&] { sprite_batch_draw(atlas); });
  }
  IMAGE* atlas = nullptr;
  SPRITE* s[3] = {};
};

TEST_F(Drawing, BatchesShowTheirSpritesUprightAndMirrored) {
  at(100, 100);
  sprite_batch_plot(s[0], 0, 0);
  at(200, 100);
  turtle_set_rgba(1, 1, 1, 1);
  sprite_batch_plot(s[2], 1, 0);  // mirrored: green on the right
  at(300, 100);
  turtle_set_angle(180);
  sprite_batch_plot(s[0], 0, 0);  // upside down: red at the bottom
  flush();
  EXPECT_RGB(screen_px(100, 90), 255, 0, 0);
  EXPECT_RGB(screen_px(100, 110), 0, 0, 255);
  // Mirroring moves the transparent half to the left, where the cleared background shows through.
  EXPECT_RGB(screen_px(190, 100), 0, 0, 0);
  EXPECT_RGB(screen_px(210, 100), 0, 255, 0);
  EXPECT_RGB(screen_px(300, 90), 0, 0, 255);
  EXPECT_RGB(screen_px(300, 110), 255, 0, 0);
  // Outside every quad.
  EXPECT_RGB(screen_px(100, 130), 0, 0, 0);
  EXPECT_EQ(atlas_get_full(4)->batch[0].count, 0);
}

TEST_F(Drawing, AdditiveSpritesAddOnTopAndTheBlendIsRestored) {
  at(100, 100);
  turtle_set_rgba(0, 0.5f, 0, 1);
  // Plotted in call order, the opaque red would cover this green and leave 255, 0, 0. Drawn last,
  // it adds 127 of green to the red.
  sprite_batch_plot(s[1], 0, 1);  // additive, queued first, drawn last
  turtle_set_rgba(1, 0, 0, 1);
  sprite_batch_plot(s[1], 0, 0);
  at(200, 100);
  turtle_set_rgba(1, 1, 1, 0.5f);
  sprite_batch_plot(s[1], 0, 0);  // half transparent over black
  flush();
  EXPECT_RGB(screen_px(100, 100), 255, 127, 0);
  EXPECT_RGB(screen_px(200, 100), 127, 127, 127);
  GLint src = 0, dst = 0;
  // Additive drawing changes the blend function; left that way, whatever is drawn next would add
  // to the screen too.
  glGetIntegerv(GL_BLEND_SRC, &src);
  glGetIntegerv(GL_BLEND_DST, &dst);
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  // A second flush has nothing left to draw.
  draw_clear(0, 0, 0);
  flush();
  EXPECT_RGB(screen_px(100, 100), 0, 0, 0);
}

TEST_F(Drawing, ImmediateDrawsKeepTheBatchColours) {
  at(100, 100);
  turtle_set_rgba(0, 1, 0, 1);
  TURTLE before = turtle;
  sprite_draw(s[1], 0);
  EXPECT_EQ(memcmp(&before, &turtle, sizeof(TURTLE)), 0);  // no offset to move by
  at(200, 100);
  turtle_set_rgba(0, 0, 1, 1);
  sprite_batch_plot(s[1], 0, 0);
  flush();
  EXPECT_RGB(screen_px(100, 100), 0, 255, 0);
  EXPECT_RGB(screen_px(200, 100), 0, 0, 255);

  // The whole 64 x 64 atlas at scale 1: magenta where nothing was put.
  draw_clear(0, 0, 0);
  // Centred on (400, 300), the atlas covers 368 to 432 across and 268 to 332 down, one pixel per
  // texel. The first point below is texel (60, 60), which is unused; the second is the top left
  // texel of the red and blue picture.
  turtle_set_scale(1);
  turtle_set_rgba(1, 1, 1, 1);
  at(400, 300);
  EXPECT_EQ(atlas_draw_full(atlas), 1);
  EXPECT_RGB(screen_px(400 - 32 + 60, 300 - 32 + 60), 255, 0, 255);
  EXPECT_RGB(screen_px(400 - 32 + s[0]->atlasx, 300 - 32 + s[0]->atlasy), 255, 0, 0);
}

TEST_F(Drawing, AtlasesThatWereNeverUploadedDrawNothing) {
  IMAGE* blank = atlas_get(5);
  log_of([&] { atlas_create_texture(blank, 16, 16); });
  unsigned char white[4 * 4 * 4];
  memset(white, 255, sizeof white);
  SPRITE* sp = atlas_add_rgba_image(blank, white, 4, 4, 4, 0);
  ASSERT_NE(sp, nullptr);
  at(100, 100);
  // Batch plotting, immediate drawing and the flush must each do without a texture, leaving the
  // screen black and no OpenGL error pending.
  log_of([&] { sprite_batch_plot(sp, 0, 0); });
  sprite_draw(sp, 0);
  log_of([&] { sprite_batch_draw(blank); });
  EXPECT_RGB(screen_px(100, 100), 0, 0, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
