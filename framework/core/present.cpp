// present: the canvas, frames drawn there in their changed areas, and the
// copies to the window.
#include "present.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "areas.h"
#include "frame.h"
#include "log.h"
#include "switches.h"
#include "wrapper.h"

// Copies to the window per frame at most: each waits for the X server, and
// a burst of clicks while running lost some behind a frame of many copies.
constexpr size_t COPIES_MAX = 4;

// The framebuffer canvas: colour, and depth (the clear clears it too) with
// the stencil.
static GLuint fbo_ = 0;
static GLuint fbo_colour_ = 0;
static GLuint fbo_depth_ = 0;
static int fbo_w_ = 0;
static int fbo_h_ = 0;
static GLint alpha_bits_ = 0;  // the window's
static int fbo_usable_ = -1;   // for this context: -1 not yet known, 0 no, 1 yes
// What the window's picture is drawn into: 0, or a framebuffer of the SDL
// underneath (libsdl1.2-compat keeps one and copies it to the window).
static GLuint window_fb_ = 0;
// The framebuffer canvas is drawn upside down (row 0 its top) and copied
// to the window flipped back. Mesa lays a window of its own out top row
// first and a framebuffer object bottom row first; drawn upside down, the
// picture lies in memory as the window's does, and the rasteriser works out
// every pixel of it as it does there. Not when the window's picture is
// itself drawn into a framebuffer object.
static bool upside_down_ = false;
// Whether the window's back buffer is the canvas (it has a stencil, and
// parts of the window are shown alone): for this context, -1 not yet
// known, 0 no, 1 yes. A new window size has the first frame swapped in, so
// that the buffers take it; the frame after it is drawn whole again.
static int direct_usable_ = -1;
static bool swap_due_ = true;
static bool holds_screen_ = false;  // the canvas holds the frame on screen
static bool in_areas_ = false;      // the frame is being drawn again in its changed areas
// The stencil value of the changed areas of the frame being drawn in
// them: each frame takes the next, and the stencil is cleared only when
// they run out. 0: what the stencil holds is not known.
static int stencil_ref_ = 0;

static unsigned int checked_ = 0;      // frames drawn in areas and compared
static unsigned int differed_ = 0;     // of those, frames that were not as drawn whole
static unsigned int read_window_ = 0;  // of those, read back from the window itself
// The window shows the frame on screen: not once it could not be read back
// (covered, exposed), until a frame is shown on it whole.
static bool window_known_ = false;

void present_lost() {
  holds_screen_ = false;
  stencil_ref_ = 0;
}

void present_reset() {
  // The names belong to the context they were made in: in a new one they
  // name nothing, and are only let go in the one that made them.
  if (fbo_ && glIsFramebuffer(fbo_)) glDeleteFramebuffers(1, &fbo_);
  if (fbo_colour_ && glIsRenderbuffer(fbo_colour_)) glDeleteRenderbuffers(1, &fbo_colour_);
  if (fbo_depth_ && glIsRenderbuffer(fbo_depth_)) glDeleteRenderbuffers(1, &fbo_depth_);
  fbo_ = fbo_colour_ = fbo_depth_ = 0;
  fbo_w_ = fbo_h_ = 0;
  fbo_usable_ = -1;
  direct_usable_ = -1;
  swap_due_ = true;
  present_lost();
}

bool present_in_areas() {
  return in_areas_;
}

// Under VOK_DRAW_LOG, the way frames go to the window, each time it changes.
static void log_route(const char* route) {
  static const char* logged = nullptr;
  if (!switch_draw_log() || route == logged) return;
  logged = route;
  vok_log("draw: frames %s\n", route);
}

// Turns what is drawn upside down or back: the clip origin at the top
// flips the picture and the rasteriser's rule for pixels on an edge with
// it, as Mesa does for a window of its own.
static void turn(bool upside_down) {
  upside_down_ = upside_down;
  // WebGL has neither this nor the copies below; its version reads as 0,
  // so the web build never has the framebuffer canvas.
#ifndef __EMSCRIPTEN__
  glClipControl(upside_down ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
#endif
}

// The framebuffer canvas, made or resized for w by h; false when this
// context cannot have one like the window's.
static bool canvas_ready(int w, int h) {
  if (switch_draw_full() || fbo_usable_ == 0) return false;
  if (fbo_usable_ < 0) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    GLint r = 0, g = 0, b = 0;
    glGetIntegerv(GL_RED_BITS, &r);
    glGetIntegerv(GL_GREEN_BITS, &g);
    glGetIntegerv(GL_BLUE_BITS, &b);
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits_);
    int major = 0, minor = 0;
    if (version) sscanf(version, "%d.%d", &major, &minor);
    // Drawn upside down, the picture needs the clip origin turned (4.5).
    const bool turns = major > 4 || (major == 4 && minor >= 5);
    // The copy to the window must be exact: eight bits a channel there too.
    fbo_usable_ = major >= 3 && (window_fb_ != 0 || turns) && r == 8 && g == 8 && b == 8;
    if (!fbo_usable_) return false;
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &fbo_colour_);
    glGenRenderbuffers(1, &fbo_depth_);
  }
  if (w == fbo_w_ && h == fbo_h_) return true;
  present_lost();
  glBindRenderbuffer(GL_RENDERBUFFER, fbo_colour_);
  glRenderbufferStorage(GL_RENDERBUFFER, alpha_bits_ ? GL_RGBA8 : GL_RGB8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, fbo_depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fbo_colour_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            fbo_depth_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, window_fb_);
  if (!complete) {
    present_reset();
    fbo_usable_ = 0;
    return false;
  }
  fbo_w_ = w;
  fbo_h_ = h;
  return true;
}

// Whether the window's back buffer can be the canvas.
static bool direct_ready(int w, int h) {
  if (switch_draw_full() || window_fb_ != 0 || direct_usable_ == 0) return false;
  if (!wrapper_show_parts(w, h)) return false;
  if (direct_usable_ < 0) {
    GLint stencil = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    direct_usable_ = stencil > 0;
  }
  return direct_usable_ == 1;
}

// The changed areas of the frame against the frame on screen; false when
// it is drawn whole.
static bool find_areas(int w, int h) {
  if (!holds_screen_) return false;
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  if (m[1] != 0 || m[2] != 0 || m[4] != 0 || m[6] != 0 || m[3] != 0 || m[7] != 0 || m[15] != 1) {
    return false;
  }
  const float view[4] = {m[0], m[5], m[12], m[13]};
  areas_start(w, h, view);
  return frame_changes(areas_mark) && areas_join();
}

// Quads over the changed areas in one colour (RGBA bytes), blending and
// textures off, in window pixels.
static void fill_areas(const unsigned char* rgba) {
  const std::vector<AREA>& list = areas_list();
  // 16-bit indices, as every OpenGL has them: at most this many at a time.
  constexpr size_t QUADS = 16384;
  static std::vector<GLfloat> xy;
  static std::vector<GLubyte> colours;
  static std::vector<GLushort> index;
  const size_t n = std::min(list.size(), QUADS);
  xy.resize(n * 8);
  colours.resize(n * 16);
  index.resize(n * 6);
  for (size_t q = 0; q < n; q++) {
    static const int corner[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; i++) index[q * 6 + i] = static_cast<GLushort>(q * 4 + corner[i]);
    for (int i = 0; i < 4; i++) memcpy(&colours[q * 16 + i * 4], rgba, 4);
  }
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, xy.data());
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
  for (size_t from = 0; from < list.size(); from += QUADS) {
    const size_t m = std::min(list.size() - from, QUADS);
    for (size_t q = 0; q < m; q++) {
      const AREA& a = list[from + q];
      const GLfloat x0 = static_cast<GLfloat>(a.x0), x1 = static_cast<GLfloat>(a.x1);
      const GLfloat y0 = static_cast<GLfloat>(a.y0), y1 = static_cast<GLfloat>(a.y1);
      const GLfloat corners[8] = {x0, y0, x0, y1, x1, y0, x1, y1};
      memcpy(&xy[q * 8], corners, sizeof corners);
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m * 6), GL_UNSIGNED_SHORT, index.data());
  }
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glPopMatrix();
}

// A colour channel as glClear writes it into eight bits.
static unsigned char clear_byte(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  // Rounded to the nearest, as Mesa packs a clear colour: f * 255 / 256
  // lands in the low byte of the mantissa of 2^15 plus it.
  float sum = f * (255.0f / 256.0f) + 32768.0f;
  unsigned int bits;
  memcpy(&bits, &sum, sizeof bits);
  return static_cast<unsigned char>(bits);
}

void present_clear_areas(const float colour[4]) {
  const unsigned char rgba[4] = {clear_byte(colour[0]), clear_byte(colour[1]),
                                 clear_byte(colour[2]), clear_byte(colour[3])};
  fill_areas(rgba);
}

// The frame once more, into the canvas bound, held to its changed areas by
// the stencil (which, unlike a scissor, leaves how the rasteriser works out
// each primitive as it is); the clear is drawn there as quads of its
// colour, and the batches leave out what reaches no area. A pixel of an
// area goes through the operations it goes through when the frame is drawn
// whole; a pixel elsewhere keeps the value it had, which is the value the
// frame gives it, since no call that differs reaches it.
static void send_into_areas() {
  if (stencil_ref_ == 0 || stencil_ref_ == 255) {
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    stencil_ref_ = 0;
  }
  stencil_ref_++;
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, stencil_ref_, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  const unsigned char none[4] = {};
  fill_areas(none);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_EQUAL, stencil_ref_, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  in_areas_ = true;
  frame_send(0, frame_size());
  in_areas_ = false;
  glDisable(GL_STENCIL_TEST);
}

// The picture of the framebuffer bound, RGBA, top row first when
// `top_first`, else as OpenGL reads it (bottom row first).
static std::vector<unsigned char> read_picture(int w, int h, bool top_first) {
  std::vector<unsigned char> p(static_cast<size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  if (!top_first) return p;
  const size_t row = static_cast<size_t>(w) * 4;
  std::vector<unsigned char> flipped(p.size());
  for (size_t y = 0; y < static_cast<size_t>(h); y++) {
    memcpy(&flipped[y * row], &p[(h - 1 - y) * row], row);
  }
  return flipped;
}

// Under VOK_DRAW_CHECK, a frame drawn in areas and shown: what reached the
// window (read from the window itself where the platform can and nothing
// covers it, else from the canvas) against the frame drawn whole into the
// window's picture, pixel for pixel.
static void check_frame(int w, int h, GLuint canvas, bool upside_down) {
  std::vector<unsigned char> seen(static_cast<size_t>(w) * h * 4);
  window_known_ = window_known_ && wrapper_read_window(seen.data(), w, h);
  const bool window = window_known_;
  if (window) {
    read_window_++;
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, canvas);
    // Drawn upside down, its rows lie top first.
    seen = read_picture(w, h, !upside_down);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, window_fb_);
  frame_send(0, frame_size());
  const std::vector<unsigned char> whole = read_picture(w, h, true);
  size_t wrong = 0;
  for (size_t i = 0; i < whole.size(); i += 4) wrong += memcmp(&whole[i], &seen[i], 3) != 0;
  checked_++;
  if (wrong) {
    differed_++;
    vok_log("draw: check: frame drawn in %zu areas differs in %zu pixels %s\n", areas_list().size(),
            wrong, window ? "of the window" : "of the canvas");
  }
  if (checked_ % 60 == 0) {
    vok_log(
        "draw: check: %u frames drawn in areas, %u not as drawn whole, %u read from the window\n",
        checked_, differed_, read_window_);
  }
}

static void show_part(const AREA& a, int h) {
  wrapper_show_part(a.x0, h - a.y1, a.x1 - a.x0, a.y1 - a.y0);
}

// The frame drawn on the window's back buffer, which is the canvas, in its
// changed areas where it can be, and shown where it was drawn.
static int show_direct(int w, int h, bool areas) {
  if (areas && find_areas(w, h)) {
    const std::vector<AREA>& list = areas_list();
    if (!list.empty()) {
      send_into_areas();
      for (const AREA& a : areas_cover(COPIES_MAX)) show_part(a, h);
      log_route("drawn in areas in the window's back buffer and shown there");
      if (switch_draw_check()) check_frame(w, h, window_fb_, false);
    }
    return static_cast<int>(list.size());
  }
  frame_send(0, frame_size());
  window_known_ = true;
  if (swap_due_) {
    wrapper_flip_screen();
    swap_due_ = false;
    present_lost();
    return 0;
  }
  show_part(AREA{0, 0, w, h}, h);
  holds_screen_ = true;
  return 0;
}

// The rectangle a of the framebuffer canvas copied to the draw framebuffer.
static void copy(const AREA& a, int h, bool upside_down) {
  const int y0 = h - a.y1, y1 = h - a.y0;  // in the window, from the bottom
#ifdef __EMSCRIPTEN__
  (void)y0, (void)y1, (void)upside_down;
#else
  if (upside_down) {
    glBlitFramebuffer(a.x0, a.y0, a.x1, a.y1, a.x0, y1, a.x1, y0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    glBlitFramebuffer(a.x0, y0, a.x1, y1, a.x0, y0, a.x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
#endif
}

// The frame drawn on the framebuffer canvas, in its changed areas where it
// can be. Drawn in areas, it goes to the window only there where the window
// system can show parts of it alone: those parts copied into the window's
// own back buffer, past the SDL underneath and its framebuffer, whose copy
// and swap are whole, and shown. Else the canvas is copied whole to the
// window's picture and swapped in, which also has the window's buffers
// follow a new window size.
static int show_from_canvas(int w, int h, bool may_use_areas) {
  const bool areas = may_use_areas && find_areas(w, h);
  // Nothing that differs is on the window, which shows the frame already.
  if (areas && areas_list().empty()) return 0;
  const bool upside_down = window_fb_ == 0;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  if (upside_down) turn(true);
  if (areas) {
    send_into_areas();
  } else {
    frame_send(0, frame_size());
  }
  if (upside_down) turn(false);
  const bool parts = areas && wrapper_show_parts(w, h);
  const std::vector<AREA> whole = {AREA{0, 0, w, h}};
  const std::vector<AREA>& copies = parts ? areas_cover(COPIES_MAX) : whole;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, parts ? 0 : window_fb_);
  for (const AREA& a : copies) copy(a, h, upside_down);
  glBindFramebuffer(GL_FRAMEBUFFER, window_fb_);
  holds_screen_ = true;
  if (parts) {
    for (const AREA& a : copies) show_part(a, h);
    log_route("drawn in areas in a framebuffer and shown there");
  } else {
    if (areas) log_route("drawn in areas in a framebuffer and swapped in whole");
    wrapper_flip_screen();
    window_known_ = true;
  }
  if (areas && switch_draw_check()) check_frame(w, h, fbo_, upside_down);
  return areas ? static_cast<int>(areas_list().size()) : 0;
}

int present_frame(int w, int h, bool areas) {
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  // The canvas lies the way up its window needs.
  if (static_cast<GLuint>(bound) != window_fb_) present_lost();
  window_fb_ = static_cast<GLuint>(bound);
  if (direct_ready(w, h)) return show_direct(w, h, areas);
  if (!canvas_ready(w, h)) {
    frame_send(0, frame_size());
    present_lost();
    wrapper_flip_screen();
    window_known_ = true;
    return 0;
  }
  return show_from_canvas(w, h, areas);
}
