// atlas: the 16 atlas slots, images packed into them, their upload, sprite sheets, sprites.
#include "atlas.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "draw.h"
#include "log.h"
#include "sprite.h"
#include "texture_atlas.h"
#include "wrapper.h"

static_assert(sizeof(GLuint) == sizeof(unsigned int), "opengl_texture holds a GLuint");

ATLAS atlas_[ATLAS_SLOTS];
texture_atlas_t* freetype;
SPRITE sprites_[SPRITE_MAX];
int spritecount;

// The atlas the packer places into. Adding to any other atlas would put its
// pixels where the packer's area may lie outside that atlas's buffer.
static IMAGE* freetype_image_;

// Sprite coordinates are 16-bit, and no OpenGL we run on takes larger textures.
static const int ATLAS_MAX_SIDE = 16384;

static void atlas_packer_delete() {
  texture_atlas_delete(freetype);
  freetype = nullptr;
  freetype_image_ = nullptr;
}

static void atlas_batches_free(ATLAS* slot, int slotnum, int log) {
  for (int b = 0; b < 2; b++) {
    ATLAS_BATCH& batch = slot->batch[b];
    if (!batch.entry) continue;
    if (log) vok_log("ATLAS %d freeing batch %d\n", slotnum, b);
    free(batch.entry);
    batch = {};
  }
}

int atlas_init() {
  vok_log("atlas: init\n");
  atlas_packer_delete();
  // Slots are empty at program start; a second init (a restarted framework)
  // lets go of what the first one left.
  for (int i = 0; i < ATLAS_SLOTS; i++) {
    atlas_batches_free(&atlas_[i], i, 0);
    free(atlas_[i].image.rgba);
    atlas_[i] = {};
  }
  memset(sprites_, 0, sizeof(sprites_));
  spritecount = 0;
  return 0;
}

void atlas_exit() {
  int deleted = 0;
  for (int i = 0; i < ATLAS_SLOTS; i++) {
    ATLAS& slot = atlas_[i];
    if (slot.image.opengl_texture) {
      GLuint tex = slot.image.opengl_texture;
      glDeleteTextures(1, &tex);
      slot.image.opengl_texture = 0;
      deleted++;
    }
    atlas_batches_free(&slot, i, 1);
  }
  // A deleted name may be handed out again for a texture of another size.
  last_texture = 0;
  atlas_packer_delete();
  vok_log("atlas: deleted %d textures\n", deleted);
}

IMAGE* atlas_get(int idx) {
  return &atlas_[idx & (ATLAS_SLOTS - 1)].image;
}

ATLAS* atlas_get_full(int idx) {
  return &atlas_[idx & (ATLAS_SLOTS - 1)];
}

RGBA_DATA* rgba_load(const char* name) {
  int w = 0;
  int h = 0;
  unsigned char* bytes = wrapper_load_rgba(name, &w, &h);
  if (!bytes) return nullptr;
  return new RGBA_DATA{w, h, bytes};
}

void rgba_free(RGBA_DATA* rgba) {
  if (!rgba) return;
  free(rgba->bytes);
  delete rgba;
}

static int atlas_pow2(int n) {
  int p = 1;
  while (p < n) p *= 2;
  return p;
}

unsigned char* atlas_create_texture(IMAGE* atlas, int w, int h) {
  if (!atlas) return nullptr;
  if (w <= 0 || h <= 0) {
    w = 512;
    h = 512;
  }
  if (w > ATLAS_MAX_SIDE || h > ATLAS_MAX_SIDE) {
    vok_log("atlas texture %dx%d is larger than %d pixels a side\n", w, h, ATLAS_MAX_SIDE);
    return nullptr;
  }
  atlas_packer_delete();
  freetype = texture_atlas_new(static_cast<size_t>(w), static_cast<size_t>(h), 4);
  freetype_image_ = atlas;

  // Starting over on a slot that was filled before releases its old pixels.
  if (atlas->opengl_texture) {
    // What the frame built so far is drawn with the texture it was queued with.
    draw_submit();
    GLuint tex = atlas->opengl_texture;
    glDeleteTextures(1, &tex);
    if (last_texture == tex) last_texture = 0;
    draw_redraw();
  }
  free(atlas->rgba);
  *atlas = {};
  atlas->texture_w = atlas_pow2(w);
  atlas->texture_h = atlas_pow2(h);
  const size_t pixels = static_cast<size_t>(atlas->texture_w) * atlas->texture_h;
  unsigned char* rgba = static_cast<unsigned char*>(malloc(pixels * 4));
  if (!rgba) {
    vok_log("atlas texture %dx%d: out of memory\n", atlas->texture_w, atlas->texture_h);
    atlas_packer_delete();
    *atlas = {};
    return nullptr;
  }
  // Magenta shows up any area no sprite was written to.
  static const unsigned char magenta[4] = {255, 0, 255, 255};
  for (size_t i = 0; i < pixels; i++) memcpy(rgba + i * 4, magenta, 4);
  atlas->rgba = rgba;
  vok_log("Created %dx%d texture for atlas named '%s'\n", atlas->texture_w, atlas->texture_h,
          atlas->name ? atlas->name : "[no name]");
  return rgba;
}

static inline void pixel_copy(unsigned char* buf, int tw, int dx, int dy, int sx, int sy) {
  memcpy(buf + (static_cast<size_t>(dy) * tw + dx) * 4,
         buf + (static_cast<size_t>(sy) * tw + sx) * 4, 4);
}

static inline void pixel_clear(unsigned char* buf, int tw, int x, int y) {
  memset(buf + (static_cast<size_t>(y) * tw + x) * 4, 0, 4);
}

// The frame round the W x H picture at (X, Y); its left column and top row lie
// on the packer's margin or on a neighbour's right or bottom border.
static void atlas_border(IMAGE* atlas, int X, int Y, int W, int H, int mode) {
  unsigned char* buf = atlas->rgba;
  const int tw = atlas->texture_w;
  for (int r = 0; r < H; r++) {
    const int y = Y + r;
    if (mode == ATLAS_MODE_TRANSPARENT_BORDER) {
      pixel_clear(buf, tw, X - 1, y);
      pixel_clear(buf, tw, X + W, y);
    } else if (mode == ATLAS_MODE_DOUBLE_BORDER) {
      pixel_copy(buf, tw, X - 1, y, X, y);
      pixel_copy(buf, tw, X + W, y, X + W - 1, y);
    } else if (mode == ATLAS_MODE_WRAP_BORDER) {
      pixel_copy(buf, tw, X - 1, y, X + W - 1, y);
      pixel_copy(buf, tw, X + W, y, X, y);
    }
  }
  const size_t row_bytes = static_cast<size_t>(W + 2) * 4;
  unsigned char* top = buf + (static_cast<size_t>(Y - 1) * tw + X - 1) * 4;
  unsigned char* bottom = buf + (static_cast<size_t>(Y + H) * tw + X - 1) * 4;
  const unsigned char* first = buf + (static_cast<size_t>(Y) * tw + X - 1) * 4;
  const unsigned char* last = buf + (static_cast<size_t>(Y + H - 1) * tw + X - 1) * 4;
  if (mode == ATLAS_MODE_TRANSPARENT_BORDER) {
    memset(top, 0, row_bytes);
    memset(bottom, 0, row_bytes);
  } else if (mode == ATLAS_MODE_DOUBLE_BORDER) {
    memcpy(top, first, row_bytes);
    memcpy(bottom, last, row_bytes);
  } else if (mode == ATLAS_MODE_WRAP_BORDER) {
    memcpy(top, last, row_bytes);
    memcpy(bottom, first, row_bytes);
  }
}

SPRITE* atlas_add_rgba_image(IMAGE* atlas, unsigned char* rgba, int spritew, int spriteh,
                             int sheetw, int mode) {
  if (!freetype || !atlas || atlas != freetype_image_ || !atlas->rgba || !rgba) return nullptr;
  if (spritew <= 0 || spriteh <= 0) return nullptr;
  if (spritecount >= SPRITE_MAX) {
    vok_log("sprite table full (%d sprites), sprite not added\n", SPRITE_MAX);
    return nullptr;
  }
  const int b = mode != ATLAS_MODE_NO_BORDER ? 1 : 0;
  const ivec4 region = texture_atlas_get_region(freetype, static_cast<size_t>(spritew + b),
                                                static_cast<size_t>(spriteh + b));
  if (region.x < 0 || region.y < 0) return nullptr;
  const int X = region.x;
  const int Y = region.y;
  const int tw = atlas->texture_w;
  for (int r = 0; r < spriteh; r++) {
    memcpy(atlas->rgba + (static_cast<size_t>(Y + r) * tw + X) * 4,
           rgba + static_cast<size_t>(r) * sheetw * 4, static_cast<size_t>(spritew) * 4);
  }
  if (b) atlas_border(atlas, X, Y, spritew, spriteh, mode);

  SPRITE* sprite = &sprites_[spritecount];
  sprite->atlasx = static_cast<int16_t>(X);
  sprite->atlasy = static_cast<int16_t>(Y);
  sprite->w = static_cast<int16_t>(spritew);
  sprite->h = static_cast<int16_t>(spriteh);
  sprite->atlas = reinterpret_cast<ATLAS*>(atlas);
  spritecount++;
  return sprite;
}

static inline uint32_t pixel_at(const unsigned char* rgba, int w, int x, int y) {
  uint32_t v;
  memcpy(&v, rgba + (static_cast<size_t>(y) * w + x) * 4, 4);
  return v;
}

static void atlas_report(int tw, int th) {
  const long long area = static_cast<long long>(tw) * th;
  const long long used = freetype ? static_cast<long long>(freetype->used) : 0;
  vok_log("    atlas size: %lld (%dx%d)\n", area * 4, tw, th);
  vok_log("    atlas used: %lld\n", used);
  vok_log("    atlas left: %lld\n", (area - used) * 4);
  vok_log("    %.2f%% used\n",
          area ? static_cast<double>(used) / static_cast<double>(area) * 100 : 0.0);
}

int atlas_add_sprite_sheet(IMAGE* atlas, SPRITESHEET* sheet, int mode) {
  if (!atlas || !sheet || !sheet->rgba || !sheet->rgba->bytes) {
    vok_log("sprite sheet: no atlas or no image\n");
    return -1;
  }
  const RGBA_DATA* img = sheet->rgba;
  const int SW = img->w;
  const int SH = img->h;
  const int CW = sheet->spritew;
  const int CH = sheet->spriteh;
  const int T = sheet->total;
  const int tw = atlas->texture_w;
  const int th = atlas->texture_h;
  if (CW <= 0 || CH <= 0) {
    vok_log("sprite sheet: bad cell size %dx%d\n", CW, CH);
    sheet->total = 0;
    return T > 0 ? T : 0;
  }

  // Only whole cells are cut: a partial column at the right is skipped and a
  // partial row at the bottom ends the sheet, so no read leaves the image.
  int i = 0;
  int col = 0;
  int row = 0;
  int full = 0;
  for (;;) {
    if (T > 0 && i >= T) break;
    if ((col + 1) * CW > SW) {
      if (col == 0 && CW > SW) {
        sheet->total = i;
        break;
      }
      col = 0;
      row++;
    }
    if ((row + 1) * CH > SH) {
      sheet->total = i;
      break;
    }
    const int x0 = col * CW;
    const int y0 = row * CH;
    int left = CW, top = CH, right = -1, bottom = -1;
    for (int y = 0; y < CH; y++) {
      for (int x = 0; x < CW; x++) {
        if (!pixel_at(img->bytes, SW, x0 + x, y0 + y)) continue;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
      }
    }
    int w = 1;
    int h = 1;
    if (right < 0) {
      left = 0;
      top = 0;
    } else {
      w = right - left + 1;
      h = bottom - top + 1;
    }
    // Even cells get even pictures, so the picture's centre is on a whole pixel.
    if ((w & 1) && !(CW & 1)) w++;
    if ((h & 1) && !(CH & 1)) h++;
    if (left + w > CW) left--;
    if (top + h > CH) top--;

    unsigned char* src = img->bytes + (static_cast<size_t>(y0 + top) * SW + x0 + left) * 4;
    SPRITE* sprite = atlas_add_rgba_image(atlas, src, w, h, SW, mode);
    if (!sprite) {
      full = 1;
      break;
    }
    sprite->boxx = static_cast<int16_t>(left);
    sprite->boxy = static_cast<int16_t>(top);
    sprite->boxw = static_cast<int16_t>(CW);
    sprite->boxh = static_cast<int16_t>(CH);
    sprite->xoff = static_cast<int16_t>((left - (CW - w - left)) / 2);
    sprite->yoff = static_cast<int16_t>((top - (CH - h - top)) / 2);
    i++;
    col++;
  }

  // Asked for every cell and stopped by a full atlas, the cells left over are
  // what is missing: a whole sheet that did not fit must not read as success.
  const int wanted = T > 0 ? T : full ? (SW / CW) * (SH / CH) : i;
  int result = 0;
  if (wanted > i) {
    vok_log("Ran out of atlas space, %d sprites remaining\n", wanted - i);
    result = wanted - i;
  } else {
    vok_log("%d sprites added\n", i);
  }
  atlas_report(tw, th);
  return result;
}

int atlas_add_glyphs(IMAGE* atlas, RGBA_DATA* rgba_in, int mode) {
  if (!rgba_in || !rgba_in->bytes) return -1;
  const int SW = rgba_in->w;
  const int SH = rgba_in->h;
  const unsigned char* px = rgba_in->bytes;
  if (SH < 2 || SW < 1) return 0;
  const uint32_t sep = pixel_at(px, SW, 0, 0);
  int count = 0;
  for (int y = 1; y < SH; y++) {
    for (int x = 1; x < SW; x++) {
      if (pixel_at(px, SW, x, y) == sep || pixel_at(px, SW, x - 1, y - 1) != sep ||
          pixel_at(px, SW, x - 1, y) != sep || pixel_at(px, SW, x, y - 1) != sep) {
        continue;
      }
      int gw = 0;
      while (x + gw < SW && pixel_at(px, SW, x + gw, y) != sep) gw++;
      int gh = 0;
      while (y + gh < SH && pixel_at(px, SW, x, y + gh) != sep) gh++;
      unsigned char* src = rgba_in->bytes + (static_cast<size_t>(y) * SW + x) * 4;
      SPRITE* sprite = atlas_add_rgba_image(atlas, src, gw, gh, SW, mode);
      if (!sprite) return -1;
      sprite->boxw = static_cast<int16_t>(gw);
      sprite->boxh = static_cast<int16_t>(gh);
      count++;
    }
  }
  return count;
}

int atlas_load_spritesheet(IMAGE* atlas, SPRITESHEET* sheet, int spritew, int spriteh, int count,
                           int mode, const char* filename) {
  SPRITESHEET temp = {};
  SPRITESHEET* request = sheet ? sheet : &temp;
  RGBA_DATA* img = rgba_load(filename);
  if (!img) return -2;
  request->rgba = img;
  request->spritew = spritew;
  request->spriteh = spriteh;
  request->total = count;
  const int result = atlas_add_sprite_sheet(atlas, request, mode);
  rgba_free(img);
  request->rgba = nullptr;
  return result;
}

int atlas_load_font(IMAGE* atlas, SPRITEFONT* font, unsigned char first_char,
                    const char* filename) {
  if (font) *font = {};
  if (!atlas) return -1;
  if (!atlas->rgba || atlas->opengl_texture) return -2;
  if (!font) return -3;
  RGBA_DATA* img = rgba_load(filename);
  if (!img) return -4;
  font->first = first_char;
  font->glyphbase = static_cast<unsigned int>(sprite_count());
  font->glyphs = sprite_last();
  const int start = spritecount;
  const int n = atlas_add_glyphs(atlas, img, ATLAS_MODE_TRANSPARENT_BORDER);
  int result = 0;
  if (n < 0) {
    spritecount = start;
    result = -5;
  } else {
    font->count = static_cast<unsigned int>(n);
  }
  rgba_free(img);
  return result;
}

// A copy of the buffer with the rows bottom first (OpenGL's first texture row
// is the picture's bottom row; sprite texture coordinates count from there).
static std::vector<unsigned char> atlas_rows_flipped(const IMAGE* atlas) {
  const size_t row = static_cast<size_t>(atlas->texture_w) * 4;
  const int h = atlas->texture_h;
  std::vector<unsigned char> copy(row * h);
  for (int y = 0; y < h; y++) {
    memcpy(copy.data() + row * y, atlas->rgba + row * (h - 1 - y), row);
  }
  return copy;
}

static void pack16(unsigned char* buf, size_t i, unsigned int v) {
  const uint16_t p = static_cast<uint16_t>(v);
  memcpy(buf + i * 2, &p, 2);
}

int atlas_upload(IMAGE* atlas, int linear, unsigned int depth) {
  if (!atlas) {
    vok_log("NULL atlas\n");
    return -1;
  }
  if (!atlas->rgba) {
    vok_log("No rgba data\n");
    return -2;
  }
  atlas_packer_delete();
  // What the frame built so far is drawn with the texture it was queued
  // with; a frame drawn with the same calls after this shows new pixels.
  draw_submit();
  draw_redraw();
  vok_log("Uploading IMAGE %p\n", static_cast<void*>(atlas));
  if (atlas->opengl_texture) {
    vok_log("Deleting texture %d\n", atlas->opengl_texture);
    GLuint tex = atlas->opengl_texture;
    glDeleteTextures(1, &tex);
    atlas->opengl_texture = 0;
  }
  std::vector<unsigned char> copy = atlas_rows_flipped(atlas);
  unsigned char* buf = copy.data();
  const size_t pixels = static_cast<size_t>(atlas->texture_w) * atlas->texture_h;

  GLuint tex = 0;
  glGenTextures(1, &tex);
  atlas->opengl_texture = tex;
  glBindTexture(GL_TEXTURE_2D, tex);
  // The bind above went round the bound-texture cache, which now names the wrong texture.
  last_texture = 0;
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);

  GLint internal = GL_RGBA;
  GLenum format = GL_RGBA;
  GLenum type = GL_UNSIGNED_BYTE;
  // Packing in place: pixel i is read at 4i before anything is written beyond 2i.
  if (depth == PIXEL_ALPHA8) {
    for (size_t i = 0; i < pixels; i++) buf[i] = buf[i * 4];
    internal = GL_ALPHA;
    format = GL_ALPHA;
  } else if (depth == PIXEL_RGBA4) {
    for (size_t i = 0; i < pixels; i++) {
      const unsigned char* p = buf + i * 4;
      pack16(buf, i, ((p[0] >> 4) << 12) | ((p[1] >> 4) << 8) | ((p[2] >> 4) << 4) | (p[3] >> 4));
    }
    type = GL_UNSIGNED_SHORT_4_4_4_4;
  } else if (depth == PIXEL_RGB5_A1) {
    for (size_t i = 0; i < pixels; i++) {
      const unsigned char* p = buf + i * 4;
      pack16(buf, i, ((p[0] >> 3) << 11) | ((p[1] >> 3) << 6) | ((p[2] >> 3) << 1) | (p[3] >> 7));
    }
    type = GL_UNSIGNED_SHORT_5_5_5_1;
  }
  // Rows of 1- and 2-byte pixels of narrow textures need not be 4-byte aligned.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, atlas->texture_w, atlas->texture_h, 0, format, type,
               buf);
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    vok_log("Error uploading texture. glError: 0x%04X", err);
    vok_log("atlas upload failed\n");
    return -3;
  }
  vok_log("upload atlas texid %d %d x %d\n", atlas->opengl_texture, atlas->texture_w,
          atlas->texture_h);
  return 1;
}

int atlas_update_texture(IMAGE* image) {
  if (!image || !image->rgba || !image->opengl_texture) return -1;
  draw_submit();
  draw_redraw();
  draw_bind_texture(image);
  std::vector<unsigned char> copy = atlas_rows_flipped(image);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->texture_w, image->texture_h, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, copy.data());
  return 1;
}

int atlas_draw_full(IMAGE* atlas) {
  if (!atlas) return -1;
  SPRITE whole = {};
  whole.w = static_cast<int16_t>(atlas->texture_w);
  whole.h = static_cast<int16_t>(atlas->texture_h);
  whole.atlas = reinterpret_cast<ATLAS*>(atlas);
  sprite_draw(&whole, 0);
  return 1;
}

SPRITE* sprite_get(unsigned int id) {
  return &sprites_[id & (SPRITE_MAX - 1)];
}

// With a full table the next slot wraps to the first, like any id.
SPRITE* sprite_last() {
  return &sprites_[spritecount & (SPRITE_MAX - 1)];
}

int sprite_count() {
  return spritecount;
}

unsigned int sprite_get_id(SPRITE* sprite) {
  return static_cast<unsigned int>(sprite - sprites_);
}
