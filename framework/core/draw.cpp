// draw: the OpenGL state under all drawing; each frame kept, compared, then presented.
#include "draw.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atlas.h"
#include "log.h"
#include "wrapper.h"

static_assert(sizeof(GLuint) == sizeof(unsigned int), "last_texture holds a GLuint");

unsigned int last_texture;

// The frame record: one CALL_HEAD per draw call, then its parts, each
// padded with zeros to 16 bytes so that every part starts aligned for the
// vertex arrays OpenGL reads from it. shown_rec_ holds the frame on screen;
// a new frame is compared with it as its calls come, and only from the
// first byte that differs is it written out (into fresh_rec_, the equal
// start copied over), so a frame equal to the one on screen is never copied.
namespace {
struct CALL_HEAD {
  DRAW_CALL call;
  DRAW_AREAS areas;
  uint32_t n;
  uint32_t bytes[DRAW_CALL_PARTS];
  uint32_t unused[3];
};
static_assert(sizeof(CALL_HEAD) == 48, "no padding bytes of unknown value in a head");
constexpr size_t PART_ALIGN = 16;
constexpr unsigned char zeros[PART_ALIGN] = {};

// A rectangle of window pixels, x0 and y0 in it, x1 and y1 not; y down.
struct RECT {
  int x0, y0, x1, y1;
};
}  // namespace

static std::vector<unsigned char> shown_rec_;
static std::vector<unsigned char> fresh_rec_;
static size_t shown_ = 0;  // bytes of the frame on screen
static int shown_w_ = 0;   // the window size it was drawn at
static int shown_h_ = 0;
static bool recording_ = false;
static size_t at_ = 0;       // bytes of this frame so far
static size_t sent_ = 0;     // of those, already sent by draw_submit
static bool same_ = false;   // this frame so far is the start of the one on screen
static bool redraw_ = true;  // nothing is on screen yet
static unsigned int presented_ = 0;
static unsigned int still_ = 0;    // frames in a row not presented: the same picture
static bool shown_window_ = true;  // the window is mapped and not iconified

// Where it can (see picture_ready), a frame is drawn into a framebuffer of
// its own that keeps the picture, and copied to the window.
// A frame that differs from the one before in a few places is drawn again
// only there: the areas where its calls differ are marked on a grid of
// tiles, and the frame is sent once more with only the marked tiles open to
// it (its clears scissored to them, all else held to them by the stencil),
// each batch leaving out what cannot reach into them. A pixel of a marked
// tile goes through exactly the operations it goes through when the frame
// is drawn whole (what is left out has no fragment there), and a pixel
// elsewhere keeps the value it had, which is the value the new frame gives
// it, since no call that differs touches it.
constexpr int TILE = 16;
// Beyond this share of the window marked, the frame is drawn whole.
constexpr int REGION_MAX_PERCENT = 60;
static GLuint fbo_ = 0;
static GLuint fbo_colour_ = 0;
static GLuint fbo_depth_ = 0;  // depth (the clear clears it too) and stencil
static int fbo_w_ = 0;
static int fbo_h_ = 0;
static GLint alpha_bits_ = 0;  // the window's
static int fbo_usable_ = -1;   // for this context: -1 not yet known, 0 no, 1 yes
static bool kept_ = false;     // the framebuffer holds the frame on screen
// What the window's picture is drawn into: 0, or a framebuffer of the SDL
// underneath (libsdl1.2-compat keeps one and copies it to the window).
static GLuint window_fb_ = 0;
// The kept picture is drawn upside down (row 0 its top) and copied to the
// window flipped back. Mesa lays a window of its own out top row first and
// a framebuffer object bottom row first; drawn upside down, the picture
// lies in memory as the window's does, and the rasteriser works out every
// pixel of it as it does there. Not when the window's picture is itself
// drawn into a framebuffer object.
static bool upside_down_ = false;
// Where the window system shows parts of the window alone and the window
// has a stencil, the window's own back buffer keeps the picture: it is
// never swapped, only copied to the window where it changed, so a frame is
// drawn there in areas with no framebuffer of the program's and no copy of
// the whole picture. A new window size has the first frame swapped in, so
// that the buffers take it; the frame after it is drawn whole again.
static int direct_usable_ = -1;  // for this context: -1 not yet known, 0 no, 1 yes
static bool swap_due_ = true;
static std::vector<unsigned char> tiles_;
static int tiles_w_ = 0;
static int tiles_h_ = 0;
static bool marked_all_ = false;
static std::vector<RECT> rects_;
static bool in_areas_ = false;  // the frame is being drawn again into rects_
static int areas_drawn_ = 0;    // rects_ of the last presented frame, 0 when drawn whole
// The model-view transform of drawing units to window pixels (scale and
// offset); the projection is the window's pixels, y down.
static float view_[4] = {1, 1, 0, 0};

static bool env_on(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

// The still spells and the window's hiding are logged only on request
// (VOK_DRAW_LOG set and not empty): an ordinary run logs none of it.
static bool frame_log() {
  static const bool on = env_on("VOK_DRAW_LOG");
  return on;
}

// VOK_DRAW_FULL (for tests) draws every presented frame whole, straight
// into the window: the reference the changed-area drawing must match.
static bool draw_full() {
  static const bool on = env_on("VOK_DRAW_FULL");
  return on;
}

// VOK_DRAW_CHECK (for tests) draws every frame that is drawn in areas
// whole as well, into the window, and compares the two pictures pixel for
// pixel, logging what it finds.
static bool draw_check() {
  static const bool on = env_on("VOK_DRAW_CHECK");
  return on;
}
static unsigned int checked_ = 0;   // frames drawn in areas and compared
static unsigned int differed_ = 0;  // of those, frames that were not as drawn whole

// A still spell is logged when it reaches this many frames and at every
// doubling after, and its end once it has been logged: a few lines however
// long the program sits still, none while it draws.
constexpr unsigned int STILL_LOGGED = 120;

// Where the kept parts of the frames were taken, by key: the frame they
// were taken in (counted from 1) and their offset in its record. A part
// kept since the frame before, found again at the same offset, is already
// in the record on screen when that frame is the one it holds.
namespace {
struct KEPT_AT {
  const void* key;
  size_t at;
  unsigned int frame;
};
}  // namespace
static std::vector<KEPT_AT> kept_at_;
static unsigned int frame_no_ = 0;   // frames recorded
static unsigned int on_screen_ = 0;  // the frame whose bytes shown_rec_ holds; 0 none

static unsigned char* frame_bytes() {
  return same_ ? shown_rec_.data() : fresh_rec_.data();
}

static void take(const void* bytes, size_t n) {
  if (n == 0) return;
  if (same_) {
    if (at_ + n <= shown_ && memcmp(shown_rec_.data() + at_, bytes, n) == 0) {
      at_ += n;
      return;
    }
    same_ = false;
    if (fresh_rec_.size() < at_) fresh_rec_.resize(at_);
    if (at_) memcpy(fresh_rec_.data(), shown_rec_.data(), at_);
  }
  if (fresh_rec_.size() < at_ + n) fresh_rec_.resize(std::max(at_ + n, 2 * fresh_rec_.size()));
  memcpy(fresh_rec_.data() + at_, bytes, n);
  at_ += n;
}

static size_t padding(size_t n) {
  return (PART_ALIGN - n % PART_ALIGN) % PART_ALIGN;
}

// The call at `from` of a record: its head and its parts; the offset of the
// next.
static size_t call_at(const unsigned char* rec, size_t from, CALL_HEAD& head, const void** parts) {
  memcpy(&head, rec + from, sizeof head);
  from += sizeof head;
  for (uint32_t i = 0; i < DRAW_CALL_PARTS; i++) parts[i] = nullptr;
  for (uint32_t i = 0; i < head.n; i++) {
    parts[i] = rec + from;
    from += head.bytes[i] + padding(head.bytes[i]);
  }
  return from;
}

static void send(size_t from, size_t to) {
  const unsigned char* rec = frame_bytes();
  while (from < to) {
    CALL_HEAD head;
    const void* parts[DRAW_CALL_PARTS];
    from = call_at(rec, from, head, parts);
    head.call(parts);
  }
}

// The kept part `bytes`: not compared where the record on screen already
// holds it.
static void take_kept(const void* bytes, size_t n, const DRAW_KEPT& kept) {
  KEPT_AT* was = nullptr;
  for (KEPT_AT& k : kept_at_) {
    if (k.key == kept.key) was = &k;
  }
  const size_t at = at_;
  if (same_ && kept.kept && was && was->frame + 1 == frame_no_ && was->frame == on_screen_ &&
      was->at == at_ && at_ + n <= shown_) {
    at_ += n;
  } else {
    take(bytes, n);
  }
  if (!was) was = &kept_at_.emplace_back();
  *was = {kept.key, at, frame_no_};
}

void draw_call(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
               const size_t* bytes) {
  draw_call_kept(call, areas, n, parts, bytes, nullptr);
}

void draw_call_kept(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
                    const size_t* bytes, const DRAW_KEPT* kept) {
  if (!recording_) {
    call(parts);
    return;
  }
  CALL_HEAD head = {};
  head.call = call;
  head.areas = areas;
  head.n = static_cast<uint32_t>(n);
  for (int i = 0; i < n; i++) head.bytes[i] = static_cast<uint32_t>(bytes[i]);
  take(&head, sizeof head);
  for (int i = 0; i < n; i++) {
    if (kept && kept[i].key) {
      take_kept(parts[i], bytes[i], kept[i]);
    } else {
      take(parts[i], bytes[i]);
    }
    take(zeros, padding(bytes[i]));
  }
}

// Marks the tiles under x0..x1, y0..y1 in drawing units, with a pixel to
// spare around it for the rasteriser's rounding.
static void mark(float x0, float y0, float x1, float y1) {
  const float ax = view_[0] * x0 + view_[2], bx = view_[0] * x1 + view_[2];
  const float ay = view_[1] * y0 + view_[3], by = view_[1] * y1 + view_[3];
  const float lx = std::min(ax, bx) - 1, hx = std::max(ax, bx) + 1;
  const float ly = std::min(ay, by) - 1, hy = std::max(ay, by) + 1;
  if (!(lx == lx && hx == hx && ly == ly && hy == hy)) {
    marked_all_ = true;
    return;
  }
  const float w = static_cast<float>(tiles_w_ * TILE), h = static_cast<float>(tiles_h_ * TILE);
  if (hx < 0 || hy < 0 || lx >= w || ly >= h) return;
  const int tx0 = static_cast<int>(std::max(lx, 0.0f)) / TILE;
  const int ty0 = static_cast<int>(std::max(ly, 0.0f)) / TILE;
  const int tx1 = static_cast<int>(std::min(hx, w - 1)) / TILE;
  const int ty1 = static_cast<int>(std::min(hy, h - 1)) / TILE;
  for (int ty = ty0; ty <= ty1; ty++) {
    memset(tiles_.data() + static_cast<size_t>(ty) * tiles_w_ + tx0, 1,
           static_cast<size_t>(tx1 - tx0 + 1));
  }
}

// The tiles where the new frame (fresh_rec_) may differ from the one on
// screen, as rectangles in rects_; false when it must be drawn whole.
static bool changed_areas(int w, int h) {
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  if (m[1] != 0 || m[2] != 0 || m[4] != 0 || m[6] != 0 || m[3] != 0 || m[7] != 0 || m[15] != 1) {
    return false;
  }
  view_[0] = m[0];
  view_[1] = m[5];
  view_[2] = m[12];
  view_[3] = m[13];
  tiles_w_ = (w + TILE - 1) / TILE;
  tiles_h_ = (h + TILE - 1) / TILE;
  tiles_.assign(static_cast<size_t>(tiles_w_) * tiles_h_, 0);
  marked_all_ = false;
  const unsigned char* was = shown_rec_.data();
  const unsigned char* now = fresh_rec_.data();
  size_t a = 0, b = 0;
  while (a < shown_ && b < at_) {
    CALL_HEAD ha, hb;
    const void* pa[DRAW_CALL_PARTS];
    const void* pb[DRAW_CALL_PARTS];
    const size_t na = call_at(was, a, ha, pa);
    const size_t nb = call_at(now, b, hb, pb);
    if (na - a == nb - b && memcmp(was + a, now + b, na - a) == 0) {
      a = na;
      b = nb;
      continue;
    }
    if (ha.call != hb.call || ha.areas != hb.areas || ha.n != hb.n || !hb.areas) return false;
    if (!hb.areas(pa, pb, mark) || marked_all_) return false;
    a = na;
    b = nb;
  }
  if (a != shown_ || b != at_) return false;

  rects_.clear();
  size_t marked = 0;
  for (int ty = 0; ty < tiles_h_; ty++) {
    for (int tx = 0; tx < tiles_w_;) {
      if (!tiles_[static_cast<size_t>(ty) * tiles_w_ + tx]) {
        tx++;
        continue;
      }
      int end = tx;
      while (end < tiles_w_ && tiles_[static_cast<size_t>(ty) * tiles_w_ + end]) end++;
      marked += static_cast<size_t>(end - tx);
      const RECT r = {tx * TILE, ty * TILE, std::min(end * TILE, w), std::min((ty + 1) * TILE, h)};
      // The same columns marked in the row above grow that rectangle.
      bool grown = false;
      for (RECT& above : rects_) {
        if (above.y1 == r.y0 && above.x0 == r.x0 && above.x1 == r.x1) {
          above.y1 = r.y1;
          grown = true;
          break;
        }
      }
      if (!grown) rects_.push_back(r);
      tx = end;
    }
  }
  return marked * 100 <= static_cast<size_t>(tiles_w_) * tiles_h_ * REGION_MAX_PERCENT;
}

static void forget_picture() {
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
  kept_ = false;
}

// Turns what is drawn upside down or back: the clip origin at the top
// flips the picture and the rasteriser's rule for pixels on an edge with
// it, as Mesa does for a window of its own.
static void turn(bool upside_down) {
  upside_down_ = upside_down;
  glClipControl(upside_down ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
}

// The framebuffer that keeps the picture, made or resized for w by h; false
// when this context cannot have one like the window's (the frame then goes
// straight to the window).
static bool picture_ready(int w, int h) {
  if (draw_full() || fbo_usable_ == 0) return false;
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
  kept_ = false;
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
    forget_picture();
    fbo_usable_ = 0;
    return false;
  }
  fbo_w_ = w;
  fbo_h_ = h;
  return true;
}

int draw_in_area() {
  return in_areas_;
}

int draw_outside_area(float x0, float y0, float x1, float y1) {
  if (!in_areas_) return 0;
  const float ax = view_[0] * x0 + view_[2], bx = view_[0] * x1 + view_[2];
  const float ay = view_[1] * y0 + view_[3], by = view_[1] * y1 + view_[3];
  const float lx = std::min(ax, bx) - 1, hx = std::max(ax, bx) + 1;
  const float ly = std::min(ay, by) - 1, hy = std::max(ay, by) + 1;
  // Any doubt (a NaN corner) keeps it in.
  if (!(lx == lx && hx == hx && ly == ly && hy == hy)) return 0;
  const float w = static_cast<float>(tiles_w_ * TILE), h = static_cast<float>(tiles_h_ * TILE);
  if (hx < 0 || hy < 0 || lx >= w || ly >= h) return 1;
  const int tx0 = static_cast<int>(std::max(lx, 0.0f)) / TILE;
  const int ty0 = static_cast<int>(std::max(ly, 0.0f)) / TILE;
  const int tx1 = static_cast<int>(std::min(hx, w - 1)) / TILE;
  const int ty1 = static_cast<int>(std::min(hy, h - 1)) / TILE;
  for (int ty = ty0; ty <= ty1; ty++) {
    const unsigned char* row = tiles_.data() + static_cast<size_t>(ty) * tiles_w_;
    if (memchr(row + tx0, 1, static_cast<size_t>(tx1 - tx0 + 1))) return 0;
  }
  return 1;
}

// The frame once more, open only to rects_: their clears scissored to
// them, everything else held to them by the stencil, which, unlike a
// scissor, leaves how the rasteriser works out each primitive as it is.
static void send_into_areas(int w, int h) {
  glEnable(GL_SCISSOR_TEST);
  glClearStencil(0);
  glScissor(0, 0, w, h);
  glClear(GL_STENCIL_BUFFER_BIT);
  glClearStencil(1);
  for (const RECT& r : rects_) {
    glScissor(r.x0, upside_down_ ? r.y0 : h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    glClear(GL_STENCIL_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_EQUAL, 1, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  in_areas_ = true;
  send(0, at_);
  in_areas_ = false;
  glDisable(GL_STENCIL_TEST);
}

static std::vector<unsigned char> read_picture(int w, int h) {
  std::vector<unsigned char> p(static_cast<size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  return p;
}

// The picture drawn in areas against the frame drawn whole: `areas` as
// read from where it was drawn (upside down when it was), then the frame
// drawn whole into the window and read back.
static void check_areas(const std::vector<unsigned char>& areas, bool upside_down, int w, int h) {
  glBindFramebuffer(GL_FRAMEBUFFER, window_fb_);
  if (upside_down) turn(false);
  send(0, at_);
  const std::vector<unsigned char> whole = read_picture(w, h);
  if (upside_down) turn(true);
  size_t wrong = 0;
  const size_t row = static_cast<size_t>(w) * 4;
  for (size_t y = 0; y < static_cast<size_t>(h); y++) {
    const unsigned char* a = &areas[(upside_down ? h - 1 - y : y) * row];
    for (size_t i = 0; i < row; i += 4) wrong += memcmp(&whole[y * row + i], &a[i], 3) != 0;
  }
  checked_++;
  if (wrong) {
    differed_++;
    vok_log("draw: check: frame drawn in %zu areas differs in %zu pixels\n", rects_.size(), wrong);
  }
  if (checked_ % 60 == 0) {
    vok_log("draw: check: %u frames drawn in areas, %u not as drawn whole\n", checked_, differed_);
  }
}

// The rectangle r of the kept picture copied to the window's back buffer.
static void show(const RECT& r, int h, bool upside_down) {
  const int y0 = h - r.y1, y1 = h - r.y0;  // in the window, from the bottom
  if (upside_down) {
    glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, y1, r.x1, y0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    glBlitFramebuffer(r.x0, y0, r.x1, y1, r.x0, y0, r.x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
}

// The smallest rectangle that holds all of rects_.
static RECT bounds() {
  RECT b = rects_[0];
  for (const RECT& r : rects_) {
    b.x0 = std::min(b.x0, r.x0);
    b.y0 = std::min(b.y0, r.y0);
    b.x1 = std::max(b.x1, r.x1);
    b.y1 = std::max(b.y1, r.y1);
  }
  return b;
}

static void show_part(const RECT& r, int h) {
  wrapper_show_part(r.x0, h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
}

// Under VOK_DRAW_LOG, the way frames go to the window, each time it changes.
static void log_route(const char* route) {
  static const char* logged = nullptr;
  if (!frame_log() || route == logged) return;
  logged = route;
  vok_log("draw: frames %s\n", route);
}

// Whether the window's back buffer can keep the picture (direct_usable_).
static bool direct_ready(int w, int h) {
  if (draw_full() || window_fb_ != 0 || direct_usable_ == 0) return false;
  if (!wrapper_show_parts(w, h)) return false;
  if (direct_usable_ < 0) {
    GLint stencil = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    direct_usable_ = stencil > 0;
  }
  return direct_usable_ == 1;
}

// The frame drawn into the window's back buffer, which keeps the picture,
// in areas where it can be, and shown around where it was drawn.
static void flip_direct(int w, int h) {
  const bool areas = kept_ && !redraw_ && w == shown_w_ && h == shown_h_ && changed_areas(w, h);
  if (areas) {
    send_into_areas(w, h);
    areas_drawn_ = static_cast<int>(rects_.size());
    if (draw_check()) check_areas(read_picture(w, h), false, w, h);
    // One copy for them all: each copy waits for the X server, and the
    // picture between the areas is the one on screen already.
    show_part(bounds(), h);
    log_route("drawn in areas in the window's back buffer and shown there");
  } else {
    send(0, at_);
    if (swap_due_) {
      wrapper_flip_screen();
      swap_due_ = false;
      kept_ = false;
      return;
    }
    show_part(RECT{0, 0, w, h}, h);
  }
  kept_ = true;
}

void draw_frame_start() {
  recording_ = true;
  frame_no_ = frame_no_ + 1 ? frame_no_ + 1 : 1;
  at_ = 0;
  sent_ = 0;
  // A frame that is drawn anyway need not be compared.
  same_ = !redraw_;
}

void draw_redraw() {
  redraw_ = true;
}

void draw_submit() {
  if (!recording_) return;
  send(sent_, at_);
  sent_ = at_;
  redraw_ = true;
}

unsigned int draw_presented() {
  return presented_;
}

int draw_areas() {
  return areas_drawn_;
}

void draw_set_shown(int shown) {
  if (shown_window_ == (shown != 0)) return;
  shown_window_ = shown != 0;
  // Whatever the window showed before it was hidden is gone.
  if (shown_window_) draw_redraw();
  if (frame_log()) {
    vok_log("draw: window %s, %u presented\n", shown_window_ ? "shown" : "hidden", presented_);
  }
}

int draw_shown() {
  return shown_window_;
}

void draw_flip() {
  if (!recording_) {
    // Whatever was drawn outside a frame is not in the record.
    wrapper_flip_screen();
    redraw_ = true;
    kept_ = false;
    on_screen_ = 0;
    return;
  }
  recording_ = false;
  const int w = wrapper_display_w();
  const int h = wrapper_display_h();
  if (same_ && at_ == shown_ && !redraw_ && w == shown_w_ && h == shown_h_) {
    // The front buffer shows this very picture. The back buffer is left as
    // it is: a drawn frame starts with its clear and covers all of it.
    on_screen_ = frame_no_;
    still_++;
    if (frame_log() && still_ % STILL_LOGGED == 0 && std::has_single_bit(still_ / STILL_LOGGED)) {
      vok_log("draw: still for %u frames, %u presented\n", still_, presented_);
    }
    return;
  }
  if (same_) {
    // The frame is the start of the one on screen: fresh_rec_ gets it.
    if (fresh_rec_.size() < at_) fresh_rec_.resize(at_);
    if (at_) memcpy(fresh_rec_.data(), shown_rec_.data(), at_);
    same_ = false;
  }
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  // The kept picture lies the way up its window needs.
  if (static_cast<GLuint>(bound) != window_fb_) kept_ = false;
  window_fb_ = static_cast<GLuint>(bound);
  areas_drawn_ = 0;
  // Part of a frame drawn at once went to the window; the rest follows it.
  if (sent_ > 0) {
    send(sent_, at_);
    kept_ = false;
    wrapper_flip_screen();
  } else if (direct_ready(w, h)) {
    flip_direct(w, h);
  } else if (!picture_ready(w, h)) {
    send(0, at_);
    kept_ = false;
    wrapper_flip_screen();
  } else {
    const bool areas = kept_ && !redraw_ && w == shown_w_ && h == shown_h_ && changed_areas(w, h);
    const bool upside_down = window_fb_ == 0;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    if (upside_down) turn(true);
    if (areas) {
      send_into_areas(w, h);
      areas_drawn_ = static_cast<int>(rects_.size());
      if (draw_check()) {
        const std::vector<unsigned char> picture = read_picture(w, h);
        check_areas(picture, upside_down, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      }
    } else {
      send(0, at_);
    }
    if (upside_down) turn(false);
    // A frame drawn in areas goes to the window only there, where the
    // window system can show parts of it alone: the rectangle around them
    // copied into the window's own back buffer, past the SDL underneath
    // and its framebuffer, whose copy and swap are whole, and shown. A
    // frame drawn whole is swapped in whole, which also has the window's
    // buffers follow a new window size.
    const bool parts = areas && wrapper_show_parts(w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, parts ? 0 : window_fb_);
    const RECT shown = parts ? bounds() : RECT{0, 0, w, h};
    show(shown, h, upside_down);
    glBindFramebuffer(GL_FRAMEBUFFER, window_fb_);
    kept_ = true;
    if (parts) {
      show_part(shown, h);
      log_route("drawn in areas in a framebuffer and shown there");
    } else {
      if (areas) log_route("drawn in areas in a framebuffer and swapped in whole");
      wrapper_flip_screen();
    }
  }
  shown_rec_.swap(fresh_rec_);
  on_screen_ = frame_no_;
  shown_ = at_;
  shown_w_ = w;
  shown_h_ = h;
  redraw_ = false;
  presented_++;
  if (frame_log() && still_ >= STILL_LOGGED) {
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
  if (!in_areas_) {
    clear_now(colour);
    return;
  }
  const int h = wrapper_display_h();
  glEnable(GL_SCISSOR_TEST);
  for (const RECT& r : rects_) {
    glScissor(r.x0, upside_down_ ? r.y0 : h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    clear_now(colour);
  }
  glDisable(GL_SCISSOR_TEST);
}

void draw_reset() {
  // Everything here goes to OpenGL at once, after what a frame kept before it.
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
  forget_picture();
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
