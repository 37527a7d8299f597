// The web platform: the program built with Emscripten, running in a page.
// Emscripten's own SDL 1.2 gives the OpenGL window (a WebGL canvas under its
// OpenGL 1.x emulation), the mouse and key events and the audio stream
// (wrapper_web_music). The run loop blocks as on the desktop: its sleeps hand
// the page back to the browser (Asyncify), which draws the canvas and
// delivers events meanwhile. The keys, the host services and the storage
// places are the desktop's (platforms/sdl: wrapper_keys, wrapper_host,
// wrapper_file); the per-user folder lies in the browser's storage
// (IndexedDB), mounted and read by the page before the program starts
// (shell.html) and written back from here.
//
// What has no meaning in a page has no web form: no signals end it (the
// page is closed, and the settings are saved as the program goes instead of
// at its end), no shut-down watchdog (nothing outlives the page), no display
// connection to lose, no lock file that another copy could hold (each page
// is its own copy; flock always succeeds), and no window icon (the page's).
//
// Touches are the page's own (shell.html), each finger a pointer: the first
// finger down is pointer 0, the one the screens act on, for as long as it
// is down, and each further finger takes the lowest pointer free.
#include <GL/gl.h>
#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw.h"
#include "input.h"
#include "log.h"
#include "vok.h"
#include "wrapper.h"
#include "wrapper_host.h"
#include "wrapper_keys.h"

static int display_w = 960;
static int display_h = 640;
static int desktop_w = 0;
static int desktop_h = 0;
static int window_ = 0;
static double origin_ms_ = -1;  // the clock's reading at the first start-up

// The settings are saved this long after the last input (the user's change)
// and written back to the browser's storage; and at the first pass after the
// page is hidden.
constexpr double SAVE_AFTER_INPUT = 1.0;
static double input_at_ = -1;  // seconds; -1: nothing to save

// The browser's touch identifier each pointer holds, or -1 when free.
static int finger_[INPUT_POINTERS];

// The page's viewport in device pixels (the canvas is drawn in whole ones).
static void viewport(int* w, int* h) {
  *w = EM_ASM_INT({ return Math.floor(window.innerWidth * (window.devicePixelRatio || 1)); });
  *h = EM_ASM_INT({ return Math.floor(window.innerHeight * (window.devicePixelRatio || 1)); });
}

// The program's sizes are 480 by 320 units at a whole zoom, turned to the
// viewport's way up: the largest that fits, and the smallest where none does.
static void fit(int vw, int vh, int* w, int* h) {
  const bool portrait = vh > vw;
  const int long_side = portrait ? vh : vw, short_side = portrait ? vw : vh;
  int zoom = std::min(long_side / 480, short_side / 320);
  if (zoom < 1) zoom = 1;
  *w = (portrait ? 320 : 480) * zoom;
  *h = (portrait ? 480 : 320) * zoom;
}

void wrapper_prepare_process() {}

int wrapper_init() {
  if (origin_ms_ < 0) origin_ms_ = emscripten_get_now();
  SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE);
  viewport(&desktop_w, &desktop_h);
  mouse_state.fill(MOUSE_STATE{});
  std::fill(std::begin(finger_), std::end(finger_), -1);
  host_refuse_requests();
  return 1;
}

void wrapper_exit() {
  wrapper_sound_exit();
  SDL_Quit();
  window_ = 0;
}

// No window icon in a page: the page has its own.
void wrapper_set_icon(const unsigned char*, int, int) {}

// The size asked for stands for the program's landscape window: the page
// takes the largest of the program's sizes that fits the viewport instead,
// landscape or portrait as the viewport is.
int wrapper_set_graphics(int w, int h, int depth, int) {
  vok_log("Set graphics %dx%d\n", w, h);
  viewport(&desktop_w, &desktop_h);
  fit(desktop_w, desktop_h, &display_w, &display_h);
  vok_log("Desktop: %dx%d\n", desktop_w, desktop_h);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_Surface* screen = SDL_SetVideoMode(display_w, display_h, depth, SDL_OPENGL);
  if (!screen) {
    window_ = 0;
    char why[256];
    snprintf(why, sizeof why, "WebGL refused a %dx%d canvas: %s", display_w, display_h,
             SDL_GetError());
    vok_error("%s: cannot open the window: %s\n", vok_app_name(), why);
    return -1;
  }
  window_ = 1;
  // The canvas shown at one CSS pixel per device pixel divided by the
  // page's ratio, so that every pixel drawn is a whole pixel on the screen.
  EM_ASM(
      {
        var c = Module['canvas'];
        var r = window.devicePixelRatio || 1;
        c.style.width = ($0 / r) + 'px';
        c.style.height = ($1 / r) + 'px';
      },
      display_w, display_h);
  draw_reset();
  wrapper_reset_opengl_matrix(0, 0);
  return 1;
}

// A page's full screen is the browser's (its own key or menu).
int wrapper_set_fullscreen(int) {
  return 1;
}

void wrapper_reset_opengl_matrix(float w, float h) {
  if (!window_) return;
  if (w == 0) w = static_cast<float>(display_w);
  if (h == 0) h = static_cast<float>(display_h);
  glLoadIdentity();
  glScalef(display_w / w, display_h / h, 1);
}

void wrapper_set_title(const char* title) {
  EM_ASM({ document.title = UTF8ToString($0); }, title);
}

// The browser shows the canvas once the page gets back to it, at the next
// sleep.
void wrapper_flip_screen() {}

// WebGL shows the canvas whole: every frame is drawn whole.
int wrapper_show_parts(int, int) {
  return 0;
}
void wrapper_show_part(int, int, int, int) {}

// Reading back is the desktop tests' check of what reached the window; the
// page's tests take screenshots instead.
int wrapper_read_window(unsigned char*, int, int) {
  return 0;
}

int wrapper_display_w() {
  return display_w;
}
int wrapper_display_h() {
  return display_h;
}
int wrapper_desktop_w() {
  return desktop_w;
}
int wrapper_desktop_h() {
  return desktop_h;
}
int wrapper_fullscreen() {
  return 0;
}

void wrapper_show_cursor(int set) {
  SDL_ShowCursor(set ? 1 : 0);
}

// The settings saved and written back to the browser's storage (the page's
// vokStore).
static void save() {
  input_at_ = -1;
  if (vok_save_now())
    EM_ASM({
      if (Module['vokStore']) Module['vokStore']();
    });
}

// A new viewport size or way up: the canvas fitted again, and the screens
// lay themselves out again at the next tick.
static void follow_viewport() {
  int vw, vh, w, h;
  viewport(&vw, &vh);
  fit(vw, vh, &w, &h);
  if (w != display_w || h != display_h) wrapper_set_graphics(w, h, 0, 0);
}

// The page's queue of finger events (shell.html), drained at each pass: the
// page must not call into the program while it sleeps. A finger not held
// (one that started before the program ran, or beyond the last pointer)
// is left out.
struct TOUCH {
  int kind;  // 0 start, 1 move, 2 end or cancel
  int finger;
  float x, y;
};

static bool next_touch(TOUCH* t) {
  return EM_ASM_INT(
      {
        var q = Module['vokTouches'];
        if (!q || !q.length) return 0;
        var e = q.shift();
        HEAP32[$0 >> 2] = e[0];
        HEAP32[($0 >> 2) + 1] = e[1];
        HEAPF32[($0 >> 2) + 2] = e[2];
        HEAPF32[($0 >> 2) + 3] = e[3];
        return 1;
      },
      t);
}

static void handle_touches() {
  TOUCH t;
  while (next_touch(&t)) {
    int* held = std::find(std::begin(finger_), std::end(finger_), t.kind == 0 ? -1 : t.finger);
    if (held == std::end(finger_) ||
        (t.kind == 0 && std::count(std::begin(finger_), std::end(finger_), t.finger)))
      continue;
    INPUT_EVENT e{};
    e.type = t.kind == 0 ? INPUT_DOWN : t.kind == 1 ? INPUT_MOVE : INPUT_UP;
    e.keyid = K_MOUSE;
    e.id = static_cast<int>(held - std::begin(finger_));
    e.x = t.x;
    e.y = t.y;
    *held = t.kind == 2 ? -1 : t.finger;
    input_add_event(&e);
    if (e.type != INPUT_MOVE) input_at_ = wrapper_get_seconds();
  }
}

void wrapper_handle_events() {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    // A press or a release may change what is saved; a move alone does not.
    if (keys_queue_event(ev) && ev.type != SDL_MOUSEMOTION) input_at_ = wrapper_get_seconds();
  }
  handle_touches();
  follow_viewport();
  const bool hidden = EM_ASM_INT({
    const due = Module['vokSaveDue'];
    Module['vokSaveDue'] = 0;
    return due ? 1 : 0;
  });
  if (hidden || (input_at_ >= 0 && wrapper_get_seconds() - input_at_ >= SAVE_AFTER_INPUT)) save();
}

// The page's monotonic clock, counted from the first start-up.
double wrapper_get_seconds() {
  return origin_ms_ < 0 ? 0 : (emscripten_get_now() - origin_ms_) / 1000.0;
}

unsigned int wrapper_ticks_at(uint64_t ms, float frequency) {
  double ticks = std::fmod(static_cast<double>(ms) * frequency / 1000.0, 4294967296.0);
  return ticks > 0 ? static_cast<unsigned int>(ticks) : 0;
}

unsigned int wrapper_get_ticks(float frequency) {
  return wrapper_ticks_at(static_cast<uint64_t>(wrapper_get_seconds() * 1000), frequency);
}

int wrapper_set_logic_rate(float) {
  return 0;
}

// Every sleep gives the page back to the browser for that long.
void wrapper_delay(double seconds) {
  emscripten_sleep(seconds > 0 ? static_cast<unsigned int>(std::ceil(seconds * 1000)) : 0);
}

void wrapper_yield() {
  wrapper_delay(0.001);
}

// Until the browser's next frame, when the page shows what was drawn: a
// pass a frame. A hidden page has no frames, and wakes when the wait is
// over instead (as seldom as the browser lets it).
EM_ASYNC_JS(void, wait_for_frame, (double ms), {
  await new Promise(function(resolve) {
    var done = false;
    var wake = function() {
      if (!done) {
        done = true;
        resolve();
      }
    };
    requestAnimationFrame(wake);
    setTimeout(wake, ms + 50);
  });
});

// Events wait in SDL's queue for the next tick; the sleep is not cut short.
void wrapper_wait(double seconds) {
  if (seconds > 0) wait_for_frame(seconds * 1000);
}

// Built without threads: the function runs at once, to its end.
void wrapper_run_thread(void* (*func)(void*), void* data) {
  func(data);
}

// The audio stream runs from the moment it is opened (and sounds from the
// page's first touch, click or key, which the browser waits for).
void wrapper_start_audio_stream() {}
void wrapper_stop_audio_stream() {}

// A link opens in a new tab.
int wrapper_open_url(int hint, const char* url) {
  vok_log("OPEN URL (hint %d): %s\n", hint, url);
  EM_ASM({ window.open(UTF8ToString($0), '_blank', 'noopener'); }, url);
  return 1;
}
