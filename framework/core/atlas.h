// atlas: texture atlases, decoded images, sprite sheets and the sprite table.
//
// Every picture the program draws is a SPRITE: a rectangle of one of the 16
// atlas slots plus trimming information. An atlas is filled on the CPU at
// start-up (atlas_create_texture, then fonts and sheets), uploaded once as an
// OpenGL texture (atlas_upload) and from then on only drawn through its two
// sprite batches (sprite.h). Sprites live in one global table of 4096 and are
// referred to by pointer or by id, their index, given out in load order.
// Images are decoded by the platform layer (wrapper_load_rgba, wrapper.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  PIXEL_RGBA8 = 0,    // 8-bit RGBA
  PIXEL_ALPHA8 = 1,   // 8-bit alpha only, taken from the red byte
  PIXEL_RGBA4 = 2,    // 16-bit 4-4-4-4
  PIXEL_RGB5_A1 = 3,  // 16-bit 5-5-5-1
};

enum {
  ATLAS_MODE_NO_BORDER = 0,           // packed with no padding
  ATLAS_MODE_TRANSPARENT_BORDER = 1,  // one-pixel frame of (0, 0, 0, 0)
  ATLAS_MODE_DOUBLE_BORDER = 2,       // one-pixel frame repeating the edge pixels
  ATLAS_MODE_WRAP_BORDER = 3,         // one-pixel frame from the opposite edge, for tiling
};

enum { ATLAS_SLOTS = 16, SPRITE_MAX = 4096, ATLAS_BATCH_MAX = 5000 };

// An atlas texture and its CPU copy.
struct IMAGE {
  const char* name;             // only for the creation log line
  int texture_w, texture_h;     // powers of two
  unsigned int opengl_texture;  // GLuint; 0 until uploaded
  int markerx, markery, markerh;
  unsigned char*
      rgba;  // texture_w * texture_h * 4 bytes, RGBA, rows top to bottom; kept after upload
};

// One vertex of a queued sprite quad: the OpenGL vertex-array layout.
struct BATCH_ITEM {
  float x, y, z;
  int16_t u, v;  // texels; v counted from the bottom row of the uploaded texture
  unsigned char r, g, b, a;
  float pad[3];
};
static_assert(sizeof(BATCH_ITEM) == 32, "BATCH_ITEM is a 32-byte vertex");
static_assert(offsetof(BATCH_ITEM, u) == 12 && offsetof(BATCH_ITEM, v) == 14);
static_assert(offsetof(BATCH_ITEM, r) == 16 && offsetof(BATCH_ITEM, pad) == 20);

// A growable array of queued quads, 4 items per sprite.
struct ATLAS_BATCH {
  BATCH_ITEM* entry;
  int count;  // sprites queued this frame
  int size;   // sprites the allocation holds
  int max;    // growth limit
  // The storage still holds the quads of the last flush: `kept` of them.
  // A quad queued over one of them equal to it is not written again, and
  // `differs` is set once a queued quad is not the one it replaces. What
  // writes into `entry` other than queueing sets `kept` to -1, and the
  // frame after it is queued afresh.
  int kept;
  int differs;
  unsigned int flushes;  // flushes so far
};

// An atlas slot. Its IMAGE comes first, so a pointer to a slot's IMAGE is a
// pointer to the slot: code holding an atlas IMAGE reaches its batches.
struct ATLAS {
  union {
    IMAGE image;
    IMAGE src_image;
  };
  ATLAS_BATCH batch[2];  // 0: alpha-blended sprites, 1: additive sprites
};

struct SPRITE {
  int16_t atlasx, atlasy;  // top-left of the stored (trimmed) picture in the atlas buffer
  int16_t w, h;            // size of the stored picture
  int16_t boxx, boxy;      // where the trimmed picture starts inside its sheet cell
  int16_t boxw, boxh;      // layout size: the untrimmed cell (glyphs: the glyph)
  int16_t xoff, yoff;      // from the cell's centre to the picture's centre, y down
  ATLAS* atlas;
};

struct SPRITEFONT {
  unsigned int glyphbase;  // sprite id of the first glyph
  unsigned int first;      // character code of the first glyph
  unsigned int count;
  SPRITE* glyphs;
};

// A decoded image file; the record and bytes are heap blocks of the loader's caller.
struct RGBA_DATA {
  int w, h;
  unsigned char* bytes;  // w * h * 4 bytes RGBA, rows top to bottom, no padding
};

struct SPRITESHEET {
  int total;  // cells wanted, 0 = every cell; set to the cells found when the sheet ends
  int uploaded;
  int spritew, spriteh;
  RGBA_DATA* rgba;
};

struct texture_atlas_t;

extern ATLAS atlas_[ATLAS_SLOTS];
// The packer of the atlas being filled; at most one exists at a time.
extern texture_atlas_t* freetype;
extern SPRITE sprites_[SPRITE_MAX];
extern int spritecount;

int atlas_init();
void atlas_exit();
IMAGE* atlas_get(int idx);
ATLAS* atlas_get_full(int idx);

RGBA_DATA* rgba_load(const char* name);
void rgba_free(RGBA_DATA* rgba);

unsigned char* atlas_create_texture(IMAGE* atlas, int w, int h);
SPRITE* atlas_add_rgba_image(IMAGE* atlas, unsigned char* rgba, int spritew, int spriteh,
                             int sheetw, int mode);
int atlas_add_sprite_sheet(IMAGE* atlas, SPRITESHEET* sheet, int mode);
int atlas_add_glyphs(IMAGE* atlas, RGBA_DATA* rgba_in, int mode);
int atlas_load_spritesheet(IMAGE* atlas, SPRITESHEET* sheet, int spritew, int spriteh, int count,
                           int mode, const char* filename);
int atlas_load_font(IMAGE* atlas, SPRITEFONT* font, unsigned char first_char, const char* filename);

int atlas_upload(IMAGE* atlas, int linear, unsigned int depth);
int atlas_update_texture(IMAGE* image);
int atlas_draw_full(IMAGE* atlas);

// The sprite table. Ids wrap modulo 4096.
SPRITE* sprite_get(unsigned int id);
SPRITE* sprite_last();  // the slot the next added sprite will take
int sprite_count();
unsigned int sprite_get_id(SPRITE* sprite);
