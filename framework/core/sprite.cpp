// sprite: atlas sprites queued through the turtle as quads, sent a batch per atlas.
#include "sprite.h"

#include <GL/gl.h>

#include <algorithm>
#include <bit>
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
    // Cleared like the first storage: the items' padding is never written,
    // and a frame is compared with the one on screen byte for byte.
    memset(batch.entry + static_cast<size_t>(batch.size) * 4, 0, BATCH_STEP * BATCH_ITEM_BYTES);
    batch.size = size;
    vok_log("ATLAS %d BATCH %d grown to %d entries (%d bytes)\n", atlas_slot_number(atlas), which,
            size, static_cast<int>(size * BATCH_ITEM_BYTES));
  }
  return batch.count < batch.max && batch.count < batch.size;
}

// Queueing a sprite. Everything of its quad but the position comes from the
// sprite, its atlas's height, the flip and the turtle's depth, scale,
// rotation and colour, and a frame draws the same few pictures again and
// again in the same few of those: a grid of cells, the pieces of button
// frames, the glyphs of labels. So that work is done once and kept in a
// small table of shapes, one per picture and size, and a quad costs its
// position and its four items. A kept shape is recognised by everything it
// was made from, compared bit for bit, never by address alone: whatever
// writes the turtle or a sprite record between two plots is seen, and the
// items come out exactly as if worked out afresh.

// Two or four lanes worked on at once; the compiler maps them onto whatever
// vector registers the target has.
typedef float FLOAT4 __attribute__((vector_size(16)));
typedef float FLOAT2 __attribute__((vector_size(8)));
typedef int32_t INT4 __attribute__((vector_size(16)));
typedef uint32_t WORD4 __attribute__((vector_size(16)));
typedef double DOUBLE2 __attribute__((vector_size(16)));
typedef uint64_t BITS2 __attribute__((vector_size(16)));

// Two consecutive turtle fields as floats, and four.
static inline FLOAT2 turtle_floats2(const TURTLE_FLOAT* p) {
  DOUBLE2 d;
  memcpy(&d, p, sizeof d);
  return __builtin_convertvector(d, FLOAT2);
}
static inline FLOAT4 turtle_floats4(const TURTLE_FLOAT* p) {
  return __builtin_shufflevector(turtle_floats2(p), turtle_floats2(p + 2), 0, 1, 2, 3);
}

// Two consecutive turtle fields as raw bits.
static inline BITS2 turtle_bits(const TURTLE_FLOAT* p) {
  BITS2 b;
  memcpy(&b, p, sizeof b);
  return b;
}

static inline FLOAT4 splat(float f) {
  return FLOAT4{f, f, f, f};
}

// Flips the sign bit of the lanes set in the mask, exactly as unary minus does.
static inline FLOAT4 negate_lanes(FLOAT4 v, WORD4 mask) {
  return reinterpret_cast<FLOAT4>(reinterpret_cast<WORD4>(v) ^ mask);
}

// The colour bytes of the last turtle colour seen; runs of sprites share a
// colour. They start as those of the all-zero colour, which are 0.
static_assert(offsetof(TURTLE, a) == offsetof(TURTLE, r) + 3 * sizeof(TURTLE_FLOAT));
static BITS2 colour_seen_[2];
static uint32_t colour_bytes_;

static inline BITS2 colour_difference() {
  return (turtle_bits(&turtle.r) ^ colour_seen_[0]) | (turtle_bits(&turtle.b) ^ colour_seen_[1]);
}

static void colour_take_in() {
  memcpy(colour_seen_, &turtle.r, sizeof colour_seen_);
  // Truncated toward zero and cut to a byte, as a plain cast does.
  const WORD4 c =
      reinterpret_cast<WORD4>(__builtin_convertvector(turtle_floats4(&turtle.r) * 255.0f, INT4)) &
      0xff;
  colour_bytes_ = c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24;
}

// The corners of a quad less its position: for corners 0 and 1, and for 2
// and 3, two addends each for x and y.
struct CORNERS {
  FLOAT4 first01, second01, first23, second23;
};

// From the sprite's size and the turtle's scale and rotation, in single
// precision.
static inline CORNERS corners_of(int w, int h) {
  const FLOAT2 scale = turtle_floats2(&turtle.scalex);
  const float pw = scale[0] * w * 0.5f;
  const float ph = scale[1] * h * 0.5f;
  static_assert(offsetof(TURTLE, ysin) == offsetof(TURTLE, xcos) + 3 * sizeof(TURTLE_FLOAT));
  const FLOAT4 rot = turtle_floats4(&turtle.xcos);  // xcos, xsin, ycos, ysin
  // Where the half-extents along local x (ax, ay) and local y (bx, by) land.
  const float ax = pw * rot[1], ay = pw * rot[0], bx = ph * rot[3], by = ph * rot[2];
  // Corners in the order of the items: (-pw, +ph), (-pw, -ph), (+pw, +ph),
  // (+pw, -ph). Each coordinate is summed in the order of the one-corner
  // formula, x + lx*xsin + ly*ysin and y - (lx*xcos + ly*ycos), so that it
  // rounds the same: y - s is worked as y + (-s), then + (-0), which leaves
  // every sum as it is, so that x and y take the same two additions.
  const WORD4 left_half = {0x80000000u, 0x80000000u, 0, 0};
  const WORD4 bottom_edge = {0, 0x80000000u, 0, 0x80000000u};
  const FLOAT4 x_first = negate_lanes(splat(ax), left_half);
  const FLOAT4 x_second = negate_lanes(splat(bx), bottom_edge);
  const FLOAT4 y_first =
      -(negate_lanes(splat(ay), left_half) + negate_lanes(splat(by), bottom_edge));
  const FLOAT4 y_second = splat(-0.0f);
  return {__builtin_shufflevector(x_first, y_first, 0, 4, 1, 5),
          __builtin_shufflevector(x_second, y_second, 0, 4, 1, 5),
          __builtin_shufflevector(x_first, y_first, 2, 6, 3, 7),
          __builtin_shufflevector(x_second, y_second, 2, 6, 3, 7)};
}

// z and the texel word of corners 0 and 1, and of 2 and 3: whole texels, v
// counted from the bottom row.
struct TEXELS {
  WORD4 zuv01, zuv23;
};

static inline TEXELS texels_of(int atlasx, int atlasy, int w, int h, int texture_h, int flip,
                               uint32_t zbits) {
  static_assert(std::endian::native == std::endian::little, "u is the low half of the word");
  const int u0 = atlasx;
  const int u1 = atlasx + w;
  const uint32_t left = static_cast<uint32_t>(flip ? u1 : u0) & 0xffff;
  const uint32_t right = static_cast<uint32_t>(flip ? u0 : u1) & 0xffff;
  const int vtop = texture_h - atlasy;
  const uint32_t top = static_cast<uint32_t>(vtop) << 16;
  const uint32_t bottom = static_cast<uint32_t>(vtop - h) << 16;
  return {WORD4{zbits, left | top, zbits, left | bottom},
          WORD4{zbits, right | top, zbits, right | bottom}};
}

static inline uint32_t turtle_z_bits() {
  const float z = static_cast<float>(turtle.z);
  uint32_t zbits;
  memcpy(&zbits, &z, sizeof zbits);
  return zbits;
}

// The sprite's four items at the end of the batch, centred on (x, y).
static inline void quad_write(ATLAS_BATCH& batch, int count, const CORNERS& corners,
                              const TEXELS& texels, DOUBLE2 centre) {
  const FLOAT4 at =
      __builtin_convertvector(__builtin_shufflevector(centre, centre, 0, 1, 0, 1), FLOAT4);
  const WORD4 xy01 = reinterpret_cast<WORD4>((at + corners.first01) + corners.second01);
  const WORD4 xy23 = reinterpret_cast<WORD4>((at + corners.first23) + corners.second23);
  // x, y, z and the texel word of each corner make the first 16 bytes of its
  // item; the padding behind the colour is never read and stays unwritten.
  const WORD4 head[4] = {
      __builtin_shufflevector(xy01, texels.zuv01, 0, 1, 4, 5),
      __builtin_shufflevector(xy01, texels.zuv01, 2, 3, 6, 7),
      __builtin_shufflevector(xy23, texels.zuv23, 0, 1, 4, 5),
      __builtin_shufflevector(xy23, texels.zuv23, 2, 3, 6, 7),
  };
  const uint32_t rgba = colour_bytes_;
  BATCH_ITEM* item = batch.entry + static_cast<size_t>(count) * 4;
  batch.count = count + 1;
  // Most of a frame is the quads of the frame before, in the same places:
  // those are only read, and the batch knows it is unchanged.
  if (count < batch.kept) {
    WORD4 w0, w1, w2, w3;
    uint32_t c0, c1, c2, c3;
    memcpy(&w0, &item[0].x, 16);
    memcpy(&w1, &item[1].x, 16);
    memcpy(&w2, &item[2].x, 16);
    memcpy(&w3, &item[3].x, 16);
    memcpy(&c0, &item[0].r, 4);
    memcpy(&c1, &item[1].r, 4);
    memcpy(&c2, &item[2].r, 4);
    memcpy(&c3, &item[3].r, 4);
    const WORD4 diff = (w0 ^ head[0]) | (w1 ^ head[1]) | (w2 ^ head[2]) | (w3 ^ head[3]);
    uint64_t halves[2];
    memcpy(halves, &diff, sizeof halves);
    if (!(halves[0] | halves[1] | ((c0 | c1 | c2 | c3) ^ rgba) | ((c0 & c1 & c2 & c3) ^ rgba))) {
      return;
    }
  }
  batch.differs = 1;
  memcpy(&item[0].x, &head[0], 16);
  memcpy(&item[0].r, &rgba, 4);
  memcpy(&item[1].x, &head[1], 16);
  memcpy(&item[1].r, &rgba, 4);
  memcpy(&item[2].x, &head[2], 16);
  memcpy(&item[2].r, &rgba, 4);
  memcpy(&item[3].x, &head[3], 16);
  memcpy(&item[3].r, &rgba, 4);
}

// A batch without storage has size 0, so this also catches the first sprite.
static inline int batch_full(const ATLAS_BATCH& batch) {
  return batch.count >= batch.size || batch.count >= batch.max;
}

static_assert(offsetof(TURTLE, ysin) == offsetof(TURTLE, z) + 7 * sizeof(TURTLE_FLOAT),
              "z, scalex, scaley, angle and the rotation terms are 64 bytes in a row");
static_assert(offsetof(SPRITE, h) == 6 && offsetof(SPRITE, yoff) == 18,
              "atlasx, atlasy, w, h make one 64-bit word and xoff, yoff one 32-bit word");
// A whole number of cache lines, and a power of two for the table's index.
struct alignas(64) SHAPE {
  BITS2 frame[4];  // the turtle's z .. ysin
  BITS2 picture;   // see shape_picture
  int flip;
  // The quad less its position: the trimming offset's move of the centre,
  // subtracted from the position, then the corners and texels.
  DOUBLE2 offset;
  CORNERS corners;
  TEXELS texels;
};
static_assert(sizeof(SHAPE) == 256);
enum { SHAPES_KEPT = 256 };
static SHAPE shapes_[SHAPES_KEPT];

// atlasx, atlasy, w, h; xoff, yoff; and the atlas's height with the top bit
// set, so that the zero-filled slots match no sprite before they are made.
static inline BITS2 shape_picture(const SPRITE* sprite, const ATLAS* atlas) {
  uint64_t picture;
  uint32_t trim;
  memcpy(&picture, &sprite->atlasx, sizeof picture);
  memcpy(&trim, &sprite->xoff, sizeof trim);
  const uint64_t height = static_cast<uint32_t>(atlas->image.texture_h) | 1u << 31;
  return BITS2{picture, trim | height << 32};
}

// A picture drawn at several sizes (the backing of buttons of several
// widths) or both ways round gets a slot for each.
static inline SHAPE& shape_slot(const SPRITE* sprite, int flip) {
  uint64_t sx, sy;
  memcpy(&sx, &turtle.scalex, sizeof sx);
  memcpy(&sy, &turtle.scaley, sizeof sy);
  // Sign, exponent and leading mantissa bits of the two scales.
  const uint64_t size = (sx ^ sy >> 8) >> 44;
  const uintptr_t id = reinterpret_cast<uintptr_t>(sprite) / sizeof(SPRITE);
  return shapes_[(id + size + static_cast<unsigned>(flip)) % SHAPES_KEPT];
}

// What the shape was made from against the turtle and sprite as they are:
// all zero while it holds (the flip aside).
static inline BITS2 shape_difference(const SHAPE& shape, const SPRITE* sprite, const ATLAS* atlas) {
  return (turtle_bits(&turtle.z) ^ shape.frame[0]) |
         (turtle_bits(&turtle.scaley) ^ shape.frame[1]) |
         (turtle_bits(&turtle.xcos) ^ shape.frame[2]) |
         (turtle_bits(&turtle.ycos) ^ shape.frame[3]) |
         (shape_picture(sprite, atlas) ^ shape.picture);
}

static void shape_make(SHAPE& shape, const SPRITE* sprite, const ATLAS* atlas, int flip) {
  memcpy(shape.frame, &turtle.z, sizeof shape.frame);
  shape.picture = shape_picture(sprite, atlas);
  shape.flip = flip;

  // The trimming offset moves the centre as turtle_trans would move the
  // turtle, in double precision; x + dx is worked as x - (-dx). Untrimmed,
  // x - 0 and y - 0 give x and y exactly, -0 included.
  shape.offset = DOUBLE2{0, 0};
  if (sprite->xoff | sprite->yoff) {
    const TURTLE_FLOAT ox = (flip ? -sprite->xoff : sprite->xoff) * turtle.scalex;
    const TURTLE_FLOAT oy = -sprite->yoff * turtle.scaley;
    shape.offset =
        DOUBLE2{-(turtle.xsin * ox + turtle.ysin * oy), turtle.xcos * ox + turtle.ycos * oy};
  }
  shape.corners = corners_of(sprite->w, sprite->h);
  shape.texels = texels_of(sprite->atlasx, sprite->atlasy, sprite->w, sprite->h,
                           atlas->image.texture_h, flip, turtle_z_bits());
}

static inline void shape_write(ATLAS_BATCH& batch, int count, const SHAPE& shape, TURTLE_FLOAT x,
                               TURTLE_FLOAT y) {
  quad_write(batch, count, shape.corners, shape.texels, DOUBLE2{x, y} - shape.offset);
}

// Brings the colour bytes and the sprite's shape up to date with the
// turtle, then queues the quad centred on (x, y) before the trimming
// offset. The batch has room.
[[gnu::noinline]] static void plot_after_refresh(SPRITE* sprite, int flip, int which,
                                                 TURTLE_FLOAT x, TURTLE_FLOAT y) {
  ATLAS_BATCH& batch = sprite->atlas->batch[which != 0];
  const BITS2 colour = colour_difference();
  if (colour[0] | colour[1]) colour_take_in();
  SHAPE& shape = shape_slot(sprite, flip);
  const BITS2 diff = shape_difference(shape, sprite, sprite->atlas);
  if (diff[0] | diff[1] || shape.flip != flip) shape_make(shape, sprite, sprite->atlas, flip);
  shape_write(batch, batch.count, shape, x, y);
}

// Grows the batch and queues the sprite after all, or drops it when the
// batch cannot take it.
[[gnu::noinline, gnu::cold]] static void plot_after_growth(SPRITE* sprite, int flip, int which) {
  if (batch_grow(sprite->atlas, which != 0)) sprite_batch_plot(sprite, flip, which);
}

// The common path makes no call (the two above are reached by tail calls),
// so it needs no registers saved. The turtle is only read.
void sprite_batch_plot(SPRITE* sprite, int flip, int which) {
  if (!sprite || !sprite->atlas) return;
  ATLAS* atlas = sprite->atlas;
  ATLAS_BATCH& batch = atlas->batch[which != 0];
  if (batch_full(batch)) return plot_after_growth(sprite, flip, which);
  // One test for the colour bytes and the shape together.
  const SHAPE& shape = shape_slot(sprite, flip);
  const BITS2 diff = colour_difference() | shape_difference(shape, sprite, atlas);
  if (diff[0] | diff[1] || shape.flip != flip) {
    return plot_after_refresh(sprite, flip, which, turtle.x, turtle.y);
  }
  shape_write(batch, batch.count, shape, turtle.x, turtle.y);
}

int sprite_batch_again(ATLAS* atlas, int which, int start, int n, unsigned int flushes_before) {
  if (!atlas || n <= 0) return 0;
  ATLAS_BATCH& batch = atlas->batch[which != 0];
  // Queued since that flush, the batch has written only below `start`.
  if (batch.count != start || batch.flushes != flushes_before + 1 || start + n > batch.kept) {
    return 0;
  }
  batch.count = start + n;
  return 1;
}

// A row is queued under one look at the turtle: nothing else runs while it
// is queued, so its colour, depth, scale and rotation hold for the whole
// row. Rows are mostly glyphs, untrimmed and of one size and atlas, and
// their quads differ only in their places and texels: the corners are taken
// from the shape of the first sprite of each size, and the texels worked
// out from its place in the atlas. Trimmed sprites go through their shapes.
void sprite_batch_plot_row(SPRITE* const* sprites, const TURTLE_FLOAT* x, const TURTLE_FLOAT* y,
                           int n, int which) {
  if (n <= 0) return;
  const BITS2 colour = colour_difference();
  if (colour[0] | colour[1]) colour_take_in();
  const int which_batch = which != 0;
  const uint32_t zbits = turtle_z_bits();
  // For the size and atlas last seen: the corners, and the texel words of
  // a picture at the atlas's origin with no width, to which each picture
  // adds its own u and the drop of its top row. Texel words hold u in their
  // low half and v in their high half, both modulo 2^16, so the sums come
  // out as the words worked out afresh.
  const ATLAS* seen_atlas = nullptr;
  uint32_t seen_size = 0;
  CORNERS corners = {};
  WORD4 origin = {};
  const WORD4 texel_lanes = {0, ~0u, 0, ~0u};
  for (int i = 0; i < n; i++) {
    SPRITE* sprite = sprites[i];
    if (!sprite || !sprite->atlas) continue;
    ATLAS* atlas = sprite->atlas;
    ATLAS_BATCH& batch = atlas->batch[which_batch];
    if (batch_full(batch) && !batch_grow(atlas, which_batch)) continue;
    if (sprite->xoff | sprite->yoff) {
      plot_after_refresh(sprite, 0, which_batch, x[i], y[i]);
      continue;
    }
    uint32_t size;
    memcpy(&size, &sprite->w, sizeof size);
    if (size != seen_size || atlas != seen_atlas) {
      seen_size = size;
      seen_atlas = atlas;
      SHAPE& shape = shape_slot(sprite, 0);
      const BITS2 diff = shape_difference(shape, sprite, atlas);
      if (diff[0] | diff[1] || shape.flip) shape_make(shape, sprite, atlas, 0);
      corners = shape.corners;
      origin = texels_of(0, 0, 0, sprite->h, atlas->image.texture_h, 0, zbits).zuv01;
    }
    const uint32_t drop = static_cast<uint32_t>(sprite->atlasy) << 16;
    const uint32_t left = (static_cast<uint32_t>(sprite->atlasx) & 0xffff) - drop;
    const uint32_t right = (static_cast<uint32_t>(sprite->atlasx + sprite->w) & 0xffff) - drop;
    const TEXELS texels = {origin + (WORD4{left, left, left, left} & texel_lanes),
                           origin + (WORD4{right, right, right, right} & texel_lanes)};
    quad_write(batch, batch.count, corners, texels, DOUBLE2{x[i], y[i]});
  }
}

// The screen box of a quad's four corners.
static void quad_box(const BATCH_ITEM* q, float* box) {
  box[0] = box[2] = q[0].x;
  box[1] = box[3] = q[0].y;
  for (int i = 1; i < 4; i++) {
    box[0] = std::min(box[0], q[i].x);
    box[1] = std::min(box[1], q[i].y);
    box[2] = std::max(box[2], q[i].x);
    box[3] = std::max(box[3], q[i].y);
  }
}

// The quads that reach a changed area, in order, copied together: OpenGL
// then takes in only those, not the whole batch around them.
static BATCH_ITEM area_quads[ATLAS_BATCH_MAX * 4];

static void batch_draw(const void* items, int count) {
  const BATCH_ITEM* quads = static_cast<const BATCH_ITEM*>(items);
  int n = count;
  if (draw_in_area()) {
    n = 0;
    for (int q = 0; q < count; q++) {
      const BATCH_ITEM* quad = quads + static_cast<size_t>(q) * 4;
      float box[4];
      quad_box(quad, box);
      if (draw_outside_area(box[0], box[1], box[2], box[3])) continue;
      memcpy(area_quads + static_cast<size_t>(n) * 4, quad, BATCH_ITEM_BYTES);
      n++;
    }
    if (n == 0) return;
    quads = area_quads;
  }
  const char* bytes = reinterpret_cast<const char*>(quads);
  glVertexPointer(3, GL_FLOAT, sizeof(BATCH_ITEM), bytes);
  glTexCoordPointer(2, GL_SHORT, sizeof(BATCH_ITEM), bytes + offsetof(BATCH_ITEM, u));
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(BATCH_ITEM), bytes + offsetof(BATCH_ITEM, r));
  glDrawElements(GL_TRIANGLES, n * 6, GL_UNSIGNED_SHORT, element_list);
}

// One flush of an atlas: its texture, and how many quads of each batch
// follow as parts 1 (normal) and 2 (additive).
struct SPRITE_CALL {
  uint32_t texture;
  int32_t texture_w, texture_h;
  int32_t normal, additive;
};

static void sprites_call(const void* const* parts) {
  const SPRITE_CALL& c = *static_cast<const SPRITE_CALL*>(parts[0]);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  IMAGE texture = {};
  texture.texture_w = c.texture_w;
  texture.texture_h = c.texture_h;
  texture.opengl_texture = c.texture;
  draw_bind_texture(&texture);
  if (c.normal) batch_draw(parts[1], c.normal);
  if (c.additive) {
    glBlendFunc(GL_ONE, GL_ONE);
    batch_draw(parts[2], c.additive);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
}

static void quad_mark(const BATCH_ITEM* q, DRAW_MARK mark) {
  float box[4];
  quad_box(q, box);
  mark(box[0], box[1], box[2], box[3]);
}

// Quad by quad in drawing order: a quad that differs marks where it was
// and where it is; a quad only one of the two has marks where it lies.
static void batch_areas(const void* was, int was_count, const void* now, int now_count,
                        DRAW_MARK mark) {
  const auto* a = static_cast<const BATCH_ITEM*>(was);
  const auto* b = static_cast<const BATCH_ITEM*>(now);
  for (int q = 0; q < std::max(was_count, now_count); q++) {
    const size_t at = static_cast<size_t>(q) * 4;
    if (q < was_count && q < now_count && memcmp(a + at, b + at, BATCH_ITEM_BYTES) == 0) continue;
    if (q < was_count) quad_mark(a + at, mark);
    if (q < now_count) quad_mark(b + at, mark);
  }
}

static int sprites_areas(const void* const* was, const void* const* now, DRAW_MARK mark) {
  const SPRITE_CALL& a = *static_cast<const SPRITE_CALL*>(was[0]);
  const SPRITE_CALL& b = *static_cast<const SPRITE_CALL*>(now[0]);
  if (a.texture != b.texture || a.texture_w != b.texture_w || a.texture_h != b.texture_h) return 0;
  batch_areas(was[1], a.normal, now[1], b.normal, mark);
  batch_areas(was[2], a.additive, now[2], b.additive, mark);
  return 1;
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
  // The quads are the last flush's when none was written and there are as
  // many; written into past queueing, they are nothing kept.
  const int normal_kept = !normal.differs && normal.count == normal.kept;
  const int additive_kept = !additive.differs && additive.count == additive.kept;
  for (ATLAS_BATCH* batch : {&normal, &additive}) {
    batch->kept = batch->kept < 0 ? 0 : batch->count;
    batch->differs = 0;
    batch->flushes++;
  }
  // An atlas that was never uploaded has no picture to show: its sprites are
  // let go rather than drawn as blank quads.
  if (image->opengl_texture) {
    const SPRITE_CALL c = {image->opengl_texture, image->texture_w, image->texture_h, normal.count,
                           additive.count};
    const void* parts[3] = {&c, normal.entry, additive.entry};
    const size_t bytes[3] = {sizeof c, static_cast<size_t>(normal.count) * BATCH_ITEM_BYTES,
                             static_cast<size_t>(additive.count) * BATCH_ITEM_BYTES};
    const DRAW_KEPT kept[3] = {{nullptr, 0}, {&normal, normal_kept}, {&additive, additive_kept}};
    draw_call_kept(sprites_call, sprites_areas, 3, parts, bytes, kept);
  }
  normal.count = 0;
  additive.count = 0;
}

void sprite_draw(SPRITE* sprite, int flip) {
  if (!sprite || !sprite->atlas || !sprite->atlas->image.opengl_texture) return;
  // Drawn at once, over what the frame has built so far.
  draw_submit();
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
