// draw: the OpenGL state under all 2-D drawing, frame clear and present,
// and atlas texture binding.
//
// draw_reset puts OpenGL into the fixed state the sprite and polygon batches
// expect: a pixel-exact orthographic view with y down, client-side vertex,
// texture-coordinate and colour arrays, alpha blending. The platform layer
// calls it after every video-mode change. draw_bind_texture loads a texture
// matrix so texture coordinates are given in texels.
//
// A frame of the run loop (draw_frame_start to draw_flip) passes these
// stages, each in a module of its own:
// 1. built (frame.h): the clear and every batch's draw call with the data
//    it hands to OpenGL go into the frame being built, compared as they
//    come with the frame on screen;
// 2. compared (draw_flip): a frame that is the frame on screen, in a window
//    of the same size with nothing shown behind its back (draw_redraw), is
//    not drawn at all;
// 3. placed (areas.h): where its calls differ, the changed areas;
// 4. drawn and shown (present.h): drawn again on the canvas that keeps the
//    picture only in its changed areas, or whole, and shown on the window
//    there.
// The environment switches for tests are in switches.h. Outside a frame
// every call goes to OpenGL at once.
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

// The run loop's frame: from here to draw_flip, draw calls are built into it.
void draw_frame_start();
// The next frame is drawn and presented whatever it holds: the window was
// exposed, resized or mapped again, a texture or the OpenGL context changed.
void draw_redraw();
// Sends what the frame has built so far to OpenGL now and has the frame
// presented: for code that is about to draw or change OpenGL state by other
// means in the middle of a frame. Nothing to do outside a frame.
void draw_submit();
// Frames presented since start-up (drawn and shown by draw_flip).
unsigned int draw_presented();
// The changed areas the last presented frame was drawn again in; 0 when it
// was drawn whole, or when nothing that differed lay on the window.
int draw_areas();
// Whether the window can be seen at all (mapped, not iconified): the run
// loop builds no frame for a window that is not visible. Visible again, it
// is drawn in full.
void draw_set_visible(int visible);
int draw_visible();

// One draw call: `call` sends it to OpenGL from its parts (parts[0] is
// usually a record of its parameters). Its bytes are all there is to it:
// two calls with the same function and the same bytes draw the same.
constexpr int DRAW_CALL_PARTS = 4;
typedef void (*DRAW_CALL)(const void* const* parts);
// Marks x0..x1, y0..y1 (drawing units, before the model-view scale) as a
// box where the picture may have changed.
typedef void (*DRAW_MARK)(float x0, float y0, float x1, float y1);
// For two calls of one function whose bytes differ: marks every box where
// what `was` drew and what `now` draws may differ, and returns 1; 0 when it
// cannot tell, and the frame is drawn whole. Null for a call whose every
// change is drawn whole (the clear).
typedef int (*DRAW_AREAS)(const void* const* was, const void* const* now, DRAW_MARK mark);
void draw_call(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
               const size_t* bytes);
// A part that its caller keeps from frame to frame (a batch's quads):
// `key` names it, and `kept` is 1 when its bytes are those it had at the
// last call that gave the same key. Where the frame on screen had it at the
// same place, it is not compared again. A null key: a part like any other.
struct DRAW_KEPT {
  const void* key;
  int kept;
};
void draw_call_kept(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
                    const size_t* bytes, const DRAW_KEPT* kept);
// While a call is sent again to draw the frame in its changed areas only: 1.
// And then draw_outside_area tells whether the box x0..x1, y0..y1 (drawing
// units) reaches no changed area, so that what lies there may be left out;
// it is 0 whenever the frame is not being drawn in areas.
int draw_in_area();
int draw_outside_area(float x0, float y0, float x1, float y1);
