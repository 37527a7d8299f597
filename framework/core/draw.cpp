// draw: the OpenGL state under all drawing, the clear, texture binding, and
// the run loop's frame from its start to its present.
#include "draw.h"

#include <GL/gl.h>

#include <bit>

#include "areas.h"
#include "atlas.h"
#include "frame.h"
#include "log.h"
#include "present.h"
#include "switches.h"
#include "wrapper.h"

static_assert(sizeof(GLuint) == sizeof(unsigned int), "last_texture holds a GLuint");

unsigned int last_texture;

static bool redraw_ = true;  // nothing is on screen yet
static size_t sent_ = 0;     // bytes of the frame being built already sent by draw_submit
static int screen_w_ = 0;    // the window size the frame on screen was drawn at
static int screen_h_ = 0;
static unsigned int presented_ = 0;
static int areas_drawn_ = 0;
static unsigned int still_ = 0;  // frames in a row not presented: the same picture
static bool visible_ = true;     // the window is mapped and not iconified

// A still spell is logged (VOK_DRAW_LOG) when it reaches this many frames
// and at every doubling after, and its end once it has been logged: a few
// lines however long the program sits still, none while it draws.
constexpr unsigned int STILL_LOGGED = 120;

void draw_call(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
               const size_t* bytes) {
  draw_call_kept(call, areas, n, parts, bytes, nullptr);
}

void draw_call_kept(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
                    const size_t* bytes, const DRAW_KEPT* kept) {
  if (!frame_building()) {
    call(parts);
    return;
  }
  frame_take(call, areas, n, parts, bytes, kept);
}

int draw_in_area() {
  return present_in_areas();
}

int draw_outside_area(float x0, float y0, float x1, float y1) {
  return present_in_areas() && areas_miss(x0, y0, x1, y1);
}

void draw_frame_start() {
  sent_ = 0;
  // A frame that is drawn anyway need not be compared.
  frame_start(!redraw_);
}

void draw_redraw() {
  redraw_ = true;
}

void draw_submit() {
  if (!frame_building()) return;
  frame_send(sent_, frame_size());
  sent_ = frame_size();
  redraw_ = true;
}

unsigned int draw_presented() {
  return presented_;
}

int draw_areas() {
  return areas_drawn_;
}

void draw_set_visible(int visible) {
  if (visible_ == (visible != 0)) return;
  visible_ = visible != 0;
  // Whatever the window showed before it was hidden is gone.
  if (visible_) draw_redraw();
  if (switch_draw_log()) {
    vok_log("draw: window %s, %u presented\n", visible_ ? "shown" : "hidden", presented_);
  }
}

int draw_visible() {
  return visible_;
}

void draw_flip() {
  if (!frame_building()) {
    // Whatever was drawn outside a frame is not in the frame on screen.
    wrapper_flip_screen();
    redraw_ = true;
    present_lost();
    frame_off_screen();
    return;
  }
  const bool same = frame_end();
  const int w = wrapper_display_w();
  const int h = wrapper_display_h();
  const bool as_drawn = !redraw_ && w == screen_w_ && h == screen_h_;
  if (same && as_drawn) {
    // The window shows this very picture.
    frame_still();
    still_++;
    if (switch_draw_log() && still_ % STILL_LOGGED == 0 &&
        std::has_single_bit(still_ / STILL_LOGGED)) {
      vok_log("draw: still for %u frames, %u presented\n", still_, presented_);
    }
    return;
  }
  if (sent_ > 0) {
    // Part of the frame went to the window at once; the rest follows it.
    frame_send(sent_, frame_size());
    present_lost();
    wrapper_flip_screen();
    areas_drawn_ = 0;
  } else {
    areas_drawn_ = present_frame(w, h, as_drawn);
  }
  frame_on_screen();
  screen_w_ = w;
  screen_h_ = h;
  redraw_ = false;
  presented_++;
  if (switch_draw_log() && still_ >= STILL_LOGGED) {
    vok_log("draw: drawing again after %u still frames, %u presented\n", still_, presented_);
  }
  still_ = 0;
}

static void clear_now(const float* c) {
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

static void clear_call(const void* const* parts) {
  const float* colour = static_cast<const float*>(parts[0]);
  // Drawn again in areas, the clear reaches them only; nothing reads the
  // depth.
  if (present_in_areas()) {
    present_clear_areas(colour);
  } else {
    clear_now(colour);
  }
}

void draw_reset() {
  // Everything here goes to OpenGL at once, after what a frame built before it.
  draw_submit();
  const int w = wrapper_display_w();
  const int h = wrapper_display_h();
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, w, h, 0, -100, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float red[4] = {1, 0, 0, 0};
  clear_now(red);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The polygon batch switches the other arrays off and relies on this one.
  glEnableClientState(GL_VERTEX_ARRAY);
  glViewport(0, 0, w, h);
  // A new context or window size: nothing of the old picture can be trusted.
  present_reset();
  draw_redraw();
  vok_log("draw: reset (%d x %d)\n", w, h);
}

void draw_clear(float r, float g, float b) {
  draw_clear_ex(r, g, b, 0);
}

void draw_clear_ex(float r, float g, float b, float a) {
  const float colour[4] = {r, g, b, a};
  const void* parts[1] = {colour};
  const size_t bytes[1] = {sizeof colour};
  draw_call(clear_call, nullptr, 1, parts, bytes);
}

void draw_bind_texture(IMAGE* image) {
  if (!image || image->opengl_texture == last_texture) return;
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glScalef(1.0f / static_cast<float>(image->texture_w), 1.0f / static_cast<float>(image->texture_h),
           1);
  glMatrixMode(GL_MODELVIEW);
  glBindTexture(GL_TEXTURE_2D, image->opengl_texture);
  last_texture = image->opengl_texture;
}
