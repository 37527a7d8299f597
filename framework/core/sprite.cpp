#include "sprite.h"

#include <GL/gl.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "draw.h"
#include "log.h"
#include "turtle.h"

static_assert(sizeof(GLshort) == sizeof(int16_t) && sizeof(GLfloat) == sizeof(float),
              "batch items are handed to OpenGL as they stand");

enum { BATCH_STEP = 64, BATCH_ITEM_BYTES = 4 * sizeof(BATCH_ITEM) };

// Two triangles per quad (corners 0-1-2 and 3-2-1) for every quad a batch can hold.
static GLushort element_list[ATLAS_BATCH_MAX * 6];
static int element_init;
// The immediate draw's corners and texture coordinates.
static GLfloat points[8];
static GLshort texcoords[8];

static_assert(ATLAS_BATCH_MAX * 4 <= 65536, "vertex numbers fit 16-bit indices");

static int atlas_slot_number(const ATLAS* atlas) {
  const auto a = reinterpret_cast<uintptr_t>(atlas);
  const auto first = reinterpret_cast<uintptr_t>(&atlas_[0]);
  if (a < first || a >= reinterpret_cast<uintptr_t>(&atlas_[ATLAS_SLOTS])) return -1;
  return static_cast<int>((a - first) / sizeof(ATLAS));
}

// Makes room for one more sprite; 0 when the batch cannot take it. Kept out
// of line: it runs once per 64 sprites at most, and only in a frame that
// needs more room than any before it.
[[gnu::noinline, gnu::cold]] static int batch_grow(ATLAS* atlas, int which) {
  ATLAS_BATCH& batch = atlas->batch[which];
  if (!batch.entry) {
    batch.entry = static_cast<BATCH_ITEM*>(calloc(BATCH_STEP, BATCH_ITEM_BYTES));
    if (!batch.entry) return 0;
    batch.size = BATCH_STEP;
    batch.max = ATLAS_BATCH_MAX;
    vok_log("ATLAS %d BATCH %d initialized to %d entries (%d bytes)\n", atlas_slot_number(atlas),
            which, BATCH_STEP, static_cast<int>(BATCH_STEP * BATCH_ITEM_BYTES));
  }
  while (batch.count < batch.max && batch.count >= batch.size) {
    const int size = batch.size + BATCH_STEP;
    void* grown = realloc(batch.entry, static_cast<size_t>(size) * BATCH_ITEM_BYTES);
    if (!grown) return 0;
    batch.entry = static_cast<BATCH_ITEM*>(grown);
    batch.size = size;
    vok_log("ATLAS %d BATCH %d grown to %d entries (%d bytes)\n", atlas_slot_number(atlas), which,
            size, static_cast<int>(size * BATCH_ITEM_BYTES));
  }
  return batch.count < batch.max && batch.count < batch.size;
}

// The colour bytes of the last turtle colour seen: most sprites of a frame
// come in runs of one colour, and converting costs more than comparing. The
// comparison is bitwise (equal bits convert alike); the NaN it starts from is
// never stored by turtle_set_rgba, so the first sprite converts.
static TURTLE_FLOAT colour_seen_[4] = {NAN, NAN, NAN, NAN};
static uint32_t colour_bytes_;

static inline unsigned char colour_byte(TURTLE_FLOAT c) {
  return static_cast<unsigned char>(static_cast<int>(static_cast<float>(c) * 255.0f));
}

static inline uint32_t turtle_colour_bytes() {
  static_assert(offsetof(TURTLE, a) == offsetof(TURTLE, r) + 3 * sizeof(TURTLE_FLOAT));
  if (memcmp(&turtle.r, colour_seen_, sizeof colour_seen_) != 0) {
    const unsigned char rgba[4] = {colour_byte(turtle.r), colour_byte(turtle.g),
                                   colour_byte(turtle.b), colour_byte(turtle.a)};
    memcpy(&colour_bytes_, rgba, 4);
    memcpy(colour_seen_, &turtle.r, sizeof colour_seen_);
  }
  return colour_bytes_;
}

// Four floats or words worked on at once; the compiler maps them onto
// whatever vector registers the target has.
typedef float FLOAT4 __attribute__((vector_size(16)));
typedef uint32_t WORD4 __attribute__((vector_size(16)));
typedef double DOUBLE2 __attribute__((vector_size(16)));
typedef float FLOAT2 __attribute__((vector_size(8)));

static inline FLOAT2 float_pair(const TURTLE_FLOAT* p) {
  DOUBLE2 d;
  memcpy(&d, p, sizeof d);
  return __builtin_convertvector(d, FLOAT2);
}

// The texel words (u in the low half, v in the high half) of a quad's four
// corners depend on the sprite's picture, its atlas's height and the flip
// alone, and most frames draw a few pictures many times. They are kept in a
// small table keyed by all of that (never by the sprite's address alone, so
// a sprite record filled anew is never served old words).
static_assert(std::endian::native == std::endian::little, "u is the low half of the word");
struct TEXELS {
  WORD4 uv;
  uint64_t picture;  // atlasx, atlasy, w, h as stored in the sprite
  uint32_t height_flip;
  uint32_t unused;
};
enum { TEXELS_CACHED = 64 };
static TEXELS texels_[TEXELS_CACHED];

static inline const TEXELS& quad_texels(const SPRITE* sprite, const ATLAS* atlas, int flip) {
  static_assert(offsetof(SPRITE, h) == 6, "atlasx, atlasy, w, h make one 64-bit word");
  uint64_t picture;
  memcpy(&picture, sprite, sizeof picture);
  const uint32_t height_flip = static_cast<uint32_t>(atlas->image.texture_h) * 2 + flip;
  TEXELS& t = texels_[(reinterpret_cast<uintptr_t>(sprite) / sizeof(SPRITE)) % TEXELS_CACHED];
  if (t.picture != picture || t.height_flip != height_flip) {
    const int u0 = sprite->atlasx;
    const int u1 = sprite->atlasx + sprite->w;
    const uint32_t left = static_cast<uint32_t>(flip ? u1 : u0) & 0xffff;
    const uint32_t right = static_cast<uint32_t>(flip ? u0 : u1) & 0xffff;
    const int vtop = atlas->image.texture_h - sprite->atlasy;
    const uint32_t top = static_cast<uint32_t>(vtop) << 16;
    const uint32_t bottom = static_cast<uint32_t>(vtop - sprite->h) << 16;
    t.uv = WORD4{left | top, left | bottom, right | top, right | bottom};
    t.picture = picture;
    t.height_flip = height_flip;
  }
  return t;
}

void sprite_batch_plot(SPRITE* sprite, int flip, int which) {
  if (!sprite || !sprite->atlas) return;
  ATLAS* atlas = sprite->atlas;
  which = which != 0;
  flip = flip != 0;
  ATLAS_BATCH& batch = atlas->batch[which];
  // A batch without storage has size 0, so this also catches the first sprite.
  if ((batch.count >= batch.size || batch.count >= batch.max) && !batch_grow(atlas, which)) {
    return;
  }

  // The quad's centre is the turtle moved by the trimming offset, worked out
  // as turtle_trans would move it but without touching the turtle.
  FLOAT2 centre = float_pair(&turtle.x);
  if (sprite->xoff | sprite->yoff) {
    const TURTLE_FLOAT ox = (flip ? -sprite->xoff : sprite->xoff) * turtle.scalex;
    const TURTLE_FLOAT oy = -sprite->yoff * turtle.scaley;
    centre[0] = static_cast<float>(turtle.x + (turtle.xsin * ox + turtle.ysin * oy));
    centre[1] = static_cast<float>(turtle.y - (turtle.xcos * ox + turtle.ycos * oy));
  }
  const float z = static_cast<float>(turtle.z);
  const uint32_t rgba = turtle_colour_bytes();
  const FLOAT2 scale = float_pair(&turtle.scalex);
  const float pw = scale[0] * sprite->w * 0.5f;
  const float ph = scale[1] * sprite->h * 0.5f;
  const FLOAT2 xrot = float_pair(&turtle.xcos);  // xcos, xsin
  const FLOAT2 yrot = float_pair(&turtle.ycos);  // ycos, ysin
  // Screen offsets of the local half-extents: ax, ay along local x, bx, by along local y.
  const FLOAT4 m = FLOAT4{pw, pw, ph, ph} * FLOAT4{xrot[1], xrot[0], yrot[1], yrot[0]};
  const float ax = m[0], ay = m[1], bx = m[2], by = m[3];
  // Corners in the order of the items: (-pw, +ph), (-pw, -ph), (+pw, +ph), (+pw, -ph).
  const FLOAT4 xs = (centre[0] + FLOAT4{-ax, -ax, ax, ax}) + FLOAT4{bx, -bx, bx, -bx};
  const FLOAT4 ys = centre[1] - (FLOAT4{-ay, -ay, ay, ay} + FLOAT4{by, -by, by, -by});
  const FLOAT4 xy01 = __builtin_shufflevector(xs, ys, 0, 4, 1, 5);
  const FLOAT4 xy23 = __builtin_shufflevector(xs, ys, 2, 6, 3, 7);
  const WORD4 uv = quad_texels(sprite, atlas, flip).uv;
  uint32_t zbits;
  memcpy(&zbits, &z, 4);

  BATCH_ITEM* item = batch.entry + static_cast<size_t>(batch.count) * 4;
  const char* xy01b = reinterpret_cast<const char*>(&xy01);
  const char* xy23b = reinterpret_cast<const char*>(&xy23);
  for (int c = 0; c < 4; c++) {
    const uint64_t zuv = zbits | static_cast<uint64_t>(uv[c]) << 32;
    memcpy(&item[c].x, (c < 2 ? xy01b : xy23b) + (c & 1) * 8, 8);
    memcpy(&item[c].z, &zuv, 8);
    memcpy(&item[c].r, &rgba, 4);
  }
  batch.count++;
}

static void batch_draw(const ATLAS_BATCH& batch) {
  const char* items = reinterpret_cast<const char*>(batch.entry);
  glVertexPointer(3, GL_FLOAT, sizeof(BATCH_ITEM), items);
  glTexCoordPointer(2, GL_SHORT, sizeof(BATCH_ITEM), items + offsetof(BATCH_ITEM, u));
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(BATCH_ITEM), items + offsetof(BATCH_ITEM, r));
  glDrawElements(GL_TRIANGLES, batch.count * 6, GL_UNSIGNED_SHORT, element_list);
}

void sprite_batch_draw(IMAGE* image) {
  if (!element_init) {
    for (int q = 0; q < ATLAS_BATCH_MAX; q++) {
      GLushort* e = element_list + q * 6;
      const GLushort base = static_cast<GLushort>(q * 4);
      e[0] = base;
      e[1] = static_cast<GLushort>(base + 1);
      e[2] = static_cast<GLushort>(base + 2);
      e[3] = static_cast<GLushort>(base + 3);
      e[4] = static_cast<GLushort>(base + 2);
      e[5] = static_cast<GLushort>(base + 1);
    }
    element_init = 1;
  }
  if (!image) return;
  ATLAS* atlas = reinterpret_cast<ATLAS*>(image);
  ATLAS_BATCH& normal = atlas->batch[0];
  ATLAS_BATCH& additive = atlas->batch[1];
  if (!normal.count && !additive.count) return;
  // An atlas that was never uploaded has no picture to show: its sprites are
  // let go rather than drawn as blank quads.
  if (!image->opengl_texture) {
    normal.count = 0;
    additive.count = 0;
    return;
  }
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  draw_bind_texture(image);
  if (normal.count) {
    batch_draw(normal);
    normal.count = 0;
  }
  if (additive.count) {
    glBlendFunc(GL_ONE, GL_ONE);
    batch_draw(additive);
    additive.count = 0;
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
}

void sprite_draw(SPRITE* sprite, int flip) {
  if (!sprite || !sprite->atlas || !sprite->atlas->image.opengl_texture) return;
  turtle_trans(flip ? -sprite->xoff : sprite->xoff, -sprite->yoff);
  const float hw = static_cast<float>((sprite->w / 2) * turtle.scalex);
  const float hh = static_cast<float>((sprite->h / 2) * turtle.scaley);
  const float x = static_cast<float>(turtle.x);
  const float y = static_cast<float>(turtle.y);
  const float xsin = static_cast<float>(turtle.xsin);
  const float ysin = static_cast<float>(turtle.ysin);
  const float xcos = static_cast<float>(turtle.xcos);
  const float ycos = static_cast<float>(turtle.ycos);
  const float lx[4] = {-hw, -hw, hw, hw};
  const float ly[4] = {hh, -hh, hh, -hh};
  IMAGE* image = &sprite->atlas->image;
  int left = sprite->atlasx;
  int right = sprite->atlasx + sprite->w;
  if (flip) {
    const int t = left;
    left = right;
    right = t;
  }
  const int vtop = image->texture_h - sprite->atlasy;
  const int u[4] = {left, left, right, right};
  const int v[4] = {vtop, vtop - sprite->h, vtop, vtop - sprite->h};
  for (int i = 0; i < 4; i++) {
    points[i * 2] = x + lx[i] * xsin + ly[i] * ysin;
    points[i * 2 + 1] = y - (lx[i] * xcos + ly[i] * ycos);
    texcoords[i * 2] = static_cast<GLshort>(u[i]);
    texcoords[i * 2 + 1] = static_cast<GLshort>(v[i]);
  }
  glColor4f(static_cast<float>(turtle.r), static_cast<float>(turtle.g),
            static_cast<float>(turtle.b), static_cast<float>(turtle.a));
  draw_bind_texture(image);
  glDisableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glVertexPointer(2, GL_FLOAT, 0, points);
  glTexCoordPointer(2, GL_SHORT, 0, texcoords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The batches draw with per-vertex colours and do not switch the array back on.
  glEnableClientState(GL_COLOR_ARRAY);
}
