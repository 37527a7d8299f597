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

// u and v of a vertex as the one 32-bit word they share in the item.
static_assert(std::endian::native == std::endian::little, "u is the low half of the word");
static inline uint32_t texel_pair(uint32_t u, uint32_t v_high) {
  return (u & 0xffff) | v_high;
}

// The padding behind the colour is never read and stays unwritten.
static inline void batch_item(BATCH_ITEM* item, float x, float y, float z, uint32_t uv,
                              uint32_t rgba) {
  item->x = x;
  item->y = y;
  item->z = z;
  memcpy(&item->u, &uv, 4);
  memcpy(&item->r, &rgba, 4);
}

void sprite_batch_plot(SPRITE* sprite, int flip, int which) {
  if (!sprite || !sprite->atlas) return;
  ATLAS* atlas = sprite->atlas;
  which = which != 0;
  ATLAS_BATCH& batch = atlas->batch[which];
  // A batch without storage has size 0, so this also catches the first sprite.
  if ((batch.count >= batch.size || batch.count >= batch.max) && !batch_grow(atlas, which)) {
    return;
  }

  // The quad's centre is the turtle moved by the trimming offset, worked out
  // as turtle_trans would move it but without touching the turtle.
  float x = static_cast<float>(turtle.x);
  float y = static_cast<float>(turtle.y);
  if (sprite->xoff | sprite->yoff) {
    const TURTLE_FLOAT ox = (flip ? -sprite->xoff : sprite->xoff) * turtle.scalex;
    const TURTLE_FLOAT oy = -sprite->yoff * turtle.scaley;
    x = static_cast<float>(turtle.x + (turtle.xsin * ox + turtle.ysin * oy));
    y = static_cast<float>(turtle.y - (turtle.xcos * ox + turtle.ycos * oy));
  }
  const float z = static_cast<float>(turtle.z);
  const uint32_t rgba = turtle_colour_bytes();
  const float pw = static_cast<float>(turtle.scalex) * sprite->w * 0.5f;
  const float ph = static_cast<float>(turtle.scaley) * sprite->h * 0.5f;
  // Screen offsets of the local half-extents along x and y.
  const float ax = pw * static_cast<float>(turtle.xsin), ay = pw * static_cast<float>(turtle.xcos);
  const float bx = ph * static_cast<float>(turtle.ysin), by = ph * static_cast<float>(turtle.ycos);

  const int u0 = sprite->atlasx;
  const int u1 = sprite->atlasx + sprite->w;
  const uint32_t left = static_cast<uint32_t>(flip ? u1 : u0);
  const uint32_t right = static_cast<uint32_t>(flip ? u0 : u1);
  const int vtop = atlas->image.texture_h - sprite->atlasy;
  const uint32_t top = static_cast<uint32_t>(vtop) << 16;
  const uint32_t bottom = static_cast<uint32_t>(vtop - sprite->h) << 16;
  BATCH_ITEM* item = batch.entry + static_cast<size_t>(batch.count) * 4;
  batch_item(item + 0, x - ax + bx, y - (-ay + by), z, texel_pair(left, top), rgba);
  batch_item(item + 1, x - ax - bx, y - (-ay - by), z, texel_pair(left, bottom), rgba);
  batch_item(item + 2, x + ax + bx, y - (ay + by), z, texel_pair(right, top), rgba);
  batch_item(item + 3, x + ax - bx, y - (ay - by), z, texel_pair(right, bottom), rgba);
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
