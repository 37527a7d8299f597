// draw: the OpenGL state under all 2-D drawing, frame clear and present,
// and atlas texture binding.
//
// draw_reset puts OpenGL into the fixed state the sprite and polygon batches
// expect: a pixel-exact orthographic view with y down, client-side vertex,
// texture-coordinate and colour arrays, alpha blending. The platform layer
// calls it after every video-mode change. draw_bind_texture loads a texture
// matrix so texture coordinates are given in texels.
//
// A frame of the run loop (draw_frame_start to draw_flip) is kept rather
// than sent: the clear and every batch's draw call with the data it hands
// to OpenGL go into one record, compared byte for byte with the record of
// the frame on screen. draw_flip sends the frame and swaps buffers only when
// the two differ, or the window size does, or something showed or changed
// the window's contents behind the frame's back (draw_redraw). A still
// picture thus costs its rendering code and one comparison, not a draw.
// Where the window's picture is drawn into a framebuffer object anyway, a
// frame that differs is drawn again only in the areas where its calls
// differ, over a kept picture (see draw.cpp). For tests: VOK_DRAW_FULL
// draws every presented frame whole, VOK_DRAW_CHECK compares each frame
// drawn in areas with the frame drawn whole, VOK_DRAW_LOG logs still
// spells and the window's hiding. Outside such a frame every call goes to
// OpenGL at once.
#pragma once

#include <cstddef>

struct IMAGE;

// The texture most recently bound through draw_bind_texture, to skip repeated
// binds. Code that binds a texture by other means leaves it stale; clearing it
// to 0 makes the next draw_bind_texture bind again.
extern unsigned int last_texture;

void draw_reset();
void draw_clear(float r, float g, float b);
void draw_clear_ex(float r, float g, float b, float a);
void draw_flip();
void draw_bind_texture(IMAGE* image);

// The run loop's frame: from here to draw_flip, draw calls are kept.
void draw_frame_start();
// The next frame is drawn and presented whatever it holds: the window was
// exposed, resized or mapped again, a texture or the OpenGL context changed.
void draw_redraw();
// Sends what the frame has kept so far to OpenGL now and has the frame
// presented: for code that is about to draw or change OpenGL state by other
// means in the middle of a frame. Nothing to do outside a frame.
void draw_submit();
// Frames presented since start-up (drawn and swapped by draw_flip).
unsigned int draw_presented();
// The rectangles the last presented frame was drawn again in; 0 when it
// was drawn whole.
int draw_areas();
// Whether the window can be seen at all (mapped, not iconified): the run
// loop builds no frame for a hidden one. Shown again, it is drawn in full.
void draw_set_shown(int shown);
int draw_shown();

// One draw call: `call` sends it to OpenGL from its parts (parts[0] is
// usually a record of its parameters). Its bytes are all there is to it:
// two calls with the same function and the same bytes draw the same.
constexpr int DRAW_CALL_PARTS = 4;
typedef void (*DRAW_CALL)(const void* const* parts);
// Marks x0..x1, y0..y1 (drawing units, before the model-view scale) as an
// area where the picture may have changed.
typedef void (*DRAW_MARK)(float x0, float y0, float x1, float y1);
// For two calls of one function whose bytes differ: marks every area where
// what `was` drew and what `now` draws may differ, and returns 1; 0 when it
// cannot tell, and the frame is drawn whole. Null for a call whose every
// change is drawn whole (the clear).
typedef int (*DRAW_AREAS)(const void* const* was, const void* const* now, DRAW_MARK mark);
void draw_call(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
               const size_t* bytes);
// A part that its caller keeps from frame to frame (a batch's quads):
// `key` names it, and `kept` is 1 when its bytes are those it had at the
// last call that gave the same key. Where the frame before had it at the
// same place, it is not compared again. A null key: a part like any other.
struct DRAW_KEPT {
  const void* key;
  int kept;
};
void draw_call_kept(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
                    const size_t* bytes, const DRAW_KEPT* kept);
// While a call draws again into one area of the window only: 1. And then
// draw_outside_area tells whether the box x0..x1, y0..y1 (drawing units)
// cannot reach into that area, so that what lies there may be left out; it
// is 0 whenever no area is being drawn.
int draw_in_area();
int draw_outside_area(float x0, float y0, float x1, float y1);
