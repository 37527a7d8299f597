// draw: the OpenGL state under all drawing; each frame kept, compared, then presented.
#include "draw.h"

#include <GL/gl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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
// vertex arrays OpenGL reads from it. It holds the frame on screen; a new
// frame is compared with it as its calls come and written over it from the
// first byte that differs, so a frame equal to the one on screen is never
// copied, and one that differs is kept for the next comparison.
namespace {
struct CALL_HEAD {
  DRAW_CALL call;
  uint32_t n;
  uint32_t bytes[DRAW_CALL_PARTS];
  uint32_t unused;
};
static_assert(sizeof(CALL_HEAD) == 32, "no padding bytes of unknown value in a head");
constexpr size_t PART_ALIGN = 16;
constexpr unsigned char zeros[PART_ALIGN] = {};
}  // namespace

static std::vector<unsigned char> record_;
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

// The still spells and the window's hiding are logged only on request
// (VOK_DRAW_LOG set and not empty): an ordinary run logs none of it.
static bool frame_log() {
  static const bool on = [] {
    const char* value = getenv("VOK_DRAW_LOG");
    return value && *value;
  }();
  return on;
}

// A still spell is logged when it reaches this many frames and at every
// doubling after, and its end once it has been logged: a few lines however
// long the program sits still, none while it draws.
constexpr unsigned int STILL_LOGGED = 120;

static void take(const void* bytes, size_t n) {
  if (n == 0) return;
  if (same_ && at_ + n <= shown_ && memcmp(record_.data() + at_, bytes, n) == 0) {
    at_ += n;
    return;
  }
  same_ = false;
  if (record_.size() < at_ + n) record_.resize(std::max(at_ + n, 2 * record_.size()));
  memcpy(record_.data() + at_, bytes, n);
  at_ += n;
}

static size_t padding(size_t n) {
  return (PART_ALIGN - n % PART_ALIGN) % PART_ALIGN;
}

static void send(size_t from, size_t to) {
  while (from < to) {
    CALL_HEAD head;
    memcpy(&head, record_.data() + from, sizeof head);
    from += sizeof head;
    const void* parts[DRAW_CALL_PARTS] = {};
    for (uint32_t i = 0; i < head.n; i++) {
      parts[i] = record_.data() + from;
      from += head.bytes[i] + padding(head.bytes[i]);
    }
    head.call(parts);
  }
}

void draw_call(DRAW_CALL call, int n, const void* const* parts, const size_t* bytes) {
  if (!recording_) {
    call(parts);
    return;
  }
  CALL_HEAD head = {};
  head.call = call;
  head.n = static_cast<uint32_t>(n);
  for (int i = 0; i < n; i++) head.bytes[i] = static_cast<uint32_t>(bytes[i]);
  take(&head, sizeof head);
  for (int i = 0; i < n; i++) {
    take(parts[i], bytes[i]);
    take(zeros, padding(bytes[i]));
  }
}

void draw_frame_start() {
  recording_ = true;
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
    return;
  }
  recording_ = false;
  const int w = wrapper_display_w();
  const int h = wrapper_display_h();
  if (same_ && at_ == shown_ && !redraw_ && w == shown_w_ && h == shown_h_) {
    // The front buffer shows this very picture. The back buffer is left as
    // it is: a drawn frame starts with its clear and covers all of it.
    still_++;
    if (frame_log() && still_ % STILL_LOGGED == 0 && std::has_single_bit(still_ / STILL_LOGGED)) {
      vok_log("draw: still for %u frames, %u presented\n", still_, presented_);
    }
    return;
  }
  send(sent_, at_);
  wrapper_flip_screen();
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
  clear_now(static_cast<const float*>(parts[0]));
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
  draw_call(clear_call, 1, parts, bytes);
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
