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

// Four floats, words or two doubles worked on at once; the compiler maps
// them onto whatever vector registers the target has.
typedef float FLOAT4 __attribute__((vector_size(16)));
typedef float FLOAT2 __attribute__((vector_size(8)));
typedef int32_t INT4 __attribute__((vector_size(16)));
typedef uint32_t WORD4 __attribute__((vector_size(16)));
typedef double DOUBLE2 __attribute__((vector_size(16)));
typedef uint64_t BITS2 __attribute__((vector_size(16)));

// Two consecutive turtle fields.
static inline DOUBLE2 turtle_pair(const TURTLE_FLOAT* p) {
  DOUBLE2 d;
  memcpy(&d, p, sizeof d);
  return d;
}

static inline FLOAT4 turtle_floats(const TURTLE_FLOAT* p) {
  return __builtin_shufflevector(__builtin_convertvector(turtle_pair(p), FLOAT2),
                                 __builtin_convertvector(turtle_pair(p + 2), FLOAT2), 0, 1, 2, 3);
}

static inline FLOAT4 splat(float f) { return FLOAT4{f, f, f, f}; }

// Flips the sign bit of the lanes set in the mask, exactly as unary minus does.
static inline FLOAT4 negate_lanes(FLOAT4 v, WORD4 mask) {
  return reinterpret_cast<FLOAT4>(reinterpret_cast<WORD4>(v) ^ mask);
}

// The colour bytes of the last turtle colour seen: most sprites of a frame
// come in runs of one colour, and converting costs more than comparing. The
// comparison is bitwise (equal bits convert alike); the NaN it starts from is
// never stored by the turtle, so the first sprite converts.
static_assert(offsetof(TURTLE, a) == offsetof(TURTLE, r) + 3 * sizeof(TURTLE_FLOAT));
static BITS2 colour_seen_[2] = {{0x7ff8000000000000u, 0}, {0, 0}};
static uint32_t colour_bytes_;

[[gnu::noinline]] static uint32_t colour_bytes_refresh() {
  memcpy(colour_seen_, &turtle.r, sizeof colour_seen_);
  // Truncated toward zero and cut to a byte, as a plain cast does.
  const INT4 c = __builtin_convertvector(turtle_floats(&turtle.r) * 255.0f, INT4) & 0xff;
  colour_bytes_ = static_cast<uint32_t>(c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24);
  return colour_bytes_;
}

static inline uint32_t turtle_colour_bytes() {
  const BITS2 now[2] = {reinterpret_cast<BITS2>(turtle_pair(&turtle.r)),
                        reinterpret_cast<BITS2>(turtle_pair(&turtle.b))};
  const BITS2 changed = (now[0] ^ colour_seen_[0]) | (now[1] ^ colour_seen_[1]);
  if (changed[0] | changed[1]) return colour_bytes_refresh();
  return colour_bytes_;
}

// The texel words (u in the low half, v in the high half) of a quad's four
// corners depend on the sprite's picture, its atlas's height and the flip
// alone, and most frames draw a few pictures many times. They are kept in a
// small table keyed by all of that (never by the sprite's address alone, so
// a sprite record filled anew is never served old words).
static_assert(std::endian::native == std::endian::little, "u is the low half of the word");
static_assert(offsetof(SPRITE, h) == 6, "atlasx, atlasy, w, h make one 64-bit word");
struct TEXELS {
  WORD4 uv;
  uint64_t picture;  // atlasx, atlasy, w, h as stored in the sprite
  uint32_t height_flip;
  uint32_t unused;
};
enum { TEXELS_KEPT = 64 };
static TEXELS texels_[TEXELS_KEPT];

[[gnu::noinline]] static WORD4 texels_refresh(TEXELS& t, const SPRITE* sprite, int texture_h,
                                              int flip) {
  const int u0 = sprite->atlasx;
  const int u1 = sprite->atlasx + sprite->w;
  const uint32_t left = static_cast<uint32_t>(flip ? u1 : u0) & 0xffff;
  const uint32_t right = static_cast<uint32_t>(flip ? u0 : u1) & 0xffff;
  const int vtop = texture_h - sprite->atlasy;
  const uint32_t top = static_cast<uint32_t>(vtop) << 16;
  const uint32_t bottom = static_cast<uint32_t>(vtop - sprite->h) << 16;
  t.uv = WORD4{left | top, left | bottom, right | top, right | bottom};
  memcpy(&t.picture, sprite, sizeof t.picture);
  t.height_flip = static_cast<uint32_t>(texture_h) * 2 + static_cast<uint32_t>(flip);
  return t.uv;
}

static inline WORD4 quad_texels(const SPRITE* sprite, int texture_h, int flip) {
  uint64_t picture;
  memcpy(&picture, sprite, sizeof picture);
  TEXELS& t = texels_[reinterpret_cast<uintptr_t>(sprite) / sizeof(SPRITE) % TEXELS_KEPT];
  if (t.picture != picture ||
      t.height_flip != static_cast<uint32_t>(texture_h) * 2 + static_cast<uint32_t>(flip)) {
    return texels_refresh(t, sprite, texture_h, flip);
  }
  return t.uv;
}

// Grows the batch and queues the sprite after all, or drops it when the
// batch cannot take it. A tail call from the queueing below, so that the
// common path carries no call.
[[gnu::noinline, gnu::cold]] static void plot_after_growth(SPRITE* sprite, int flip, int which) {
  if (batch_grow(sprite->atlas, which)) sprite_batch_plot(sprite, flip, which);
}

void sprite_batch_plot(SPRITE* sprite, int flip, int which) {
  if (!sprite || !sprite->atlas) return;
  ATLAS* atlas = sprite->atlas;
  which = which != 0;
  flip = flip != 0;
  ATLAS_BATCH& batch = atlas->batch[which];
  // A batch without storage has size 0, so this also catches the first sprite.
  if (batch.count >= batch.size || batch.count >= batch.max) {
    return plot_after_growth(sprite, flip, which);
  }

  // The quad's centre is the turtle moved by the trimming offset, worked out
  // as turtle_trans would move it but without touching the turtle.
  FLOAT2 centre = __builtin_convertvector(turtle_pair(&turtle.x), FLOAT2);
  if (sprite->xoff | sprite->yoff) {
    const TURTLE_FLOAT ox = (flip ? -sprite->xoff : sprite->xoff) * turtle.scalex;
    const TURTLE_FLOAT oy = -sprite->yoff * turtle.scaley;
    centre[0] = static_cast<float>(turtle.x + (turtle.xsin * ox + turtle.ysin * oy));
    centre[1] = static_cast<float>(turtle.y - (turtle.xcos * ox + turtle.ycos * oy));
  }
  const uint32_t rgba = turtle_colour_bytes();
  const FLOAT2 scale = __builtin_convertvector(turtle_pair(&turtle.scalex), FLOAT2);
  const FLOAT2 half = scale * FLOAT2{static_cast<float>(sprite->w), static_cast<float>(sprite->h)} *
                      0.5f;  // pw, ph
  static_assert(offsetof(TURTLE, ysin) == offsetof(TURTLE, xcos) + 3 * sizeof(TURTLE_FLOAT));
  // pw * xcos, pw * xsin, ph * ycos, ph * ysin: where the half-extents along
  // local x (ax, ay) and local y (bx, by) land on screen.
  const FLOAT4 m = __builtin_shufflevector(half, half, 0, 0, 1, 1) * turtle_floats(&turtle.xcos);
  const float ay = m[0], ax = m[1], by = m[2], bx = m[3];
  // Corners in the order of the items: (-pw, +ph), (-pw, -ph), (+pw, +ph),
  // (+pw, -ph). Each coordinate is summed in the order of the one-corner
  // formula, x + lx*xsin + ly*ysin and y - (lx*xcos + ly*ycos), so the
  // rounding is the same.
  const WORD4 left_half = {0x80000000u, 0x80000000u, 0, 0};
  const WORD4 bottom_edge = {0, 0x80000000u, 0, 0x80000000u};
  const FLOAT4 xs = (splat(centre[0]) + negate_lanes(splat(ax), left_half)) +
                    negate_lanes(splat(bx), bottom_edge);
  const FLOAT4 ys = splat(centre[1]) - (negate_lanes(splat(ay), left_half) +
                                        negate_lanes(splat(by), bottom_edge));
  const WORD4 xy01 = reinterpret_cast<WORD4>(__builtin_shufflevector(xs, ys, 0, 4, 1, 5));
  const WORD4 xy23 = reinterpret_cast<WORD4>(__builtin_shufflevector(xs, ys, 2, 6, 3, 7));
  const WORD4 zs = reinterpret_cast<WORD4>(splat(static_cast<float>(turtle.z)));
  const WORD4 uv = quad_texels(sprite, atlas->image.texture_h, flip);
  const WORD4 zuv01 = __builtin_shufflevector(zs, uv, 0, 4, 1, 5);
  const WORD4 zuv23 = __builtin_shufflevector(zs, uv, 2, 6, 3, 7);
  // x, y, z and the texel word of each corner make the first 16 bytes of its
  // item; the padding behind the colour is never read and stays unwritten.
  const WORD4 head[4] = {
      __builtin_shufflevector(xy01, zuv01, 0, 1, 4, 5),
      __builtin_shufflevector(xy01, zuv01, 2, 3, 6, 7),
      __builtin_shufflevector(xy23, zuv23, 0, 1, 4, 5),
      __builtin_shufflevector(xy23, zuv23, 2, 3, 6, 7),
  };
  BATCH_ITEM* item = batch.entry + static_cast<size_t>(batch.count) * 4;
  memcpy(&item[0].x, &head[0], 16);
  memcpy(&item[0].r, &rgba, 4);
  memcpy(&item[1].x, &head[1], 16);
  memcpy(&item[1].r, &rgba, 4);
  memcpy(&item[2].x, &head[2], 16);
  memcpy(&item[2].r, &rgba, 4);
  memcpy(&item[3].x, &head[3], 16);
  memcpy(&item[3].r, &rgba, 4);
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
