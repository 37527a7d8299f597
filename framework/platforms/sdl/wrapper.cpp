// The SDL 1.2 desktop platform: SDL start-up and shut-down (the audio apart,
// see wrapper_music), the OpenGL window on X11 or, through libsdl1.2-compat,
// Wayland, with its icon, SDL events into the input queue, the clock, sleep
// and swap, threads, links (logged, not opened), and the platform-message replier that refuses
// every request. How the system's endings reach the program is wrapper_signal's; the keys and the
// other host services are shared with the web platform (wrapper_keys, wrapper_host).
#include "wrapper.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw.h"
#include "input.h"
#include "log.h"
#include "plat_msg.h"
#include "switches.h"
#include "vok.h"
#include "wrapper_host.h"
#include "wrapper_keys.h"
#include "wrapper_signal.h"

static int display_w = 640;
static int display_h = 480;
static int desktop_w = 0;
static int desktop_h = 0;
static int fullscreen_ = 0;
static SDL_Joystick* joy = nullptr;
// The window's icon for the next video mode, null while none is given.
static SDL_Surface* icon_ = nullptr;

static int started_ = 0;  // the clock runs; before that it reads 0
static int window_ = 0;   // an OpenGL window is open
// The window's connection to the X server, which the wait between ticks
// watches for events; -1 when SDL does not tell it.
static int x_fd_ = -1;
static Display* x_display_ = nullptr;
// SDL's event pump costs a flush, a read and a select of the connection.
// A tick may leave it out when the wait before it saw the connection quiet
// all through and nothing has spoken to the X server since the last pump:
// a request that waits for a reply (a swap, a copy to the window, a new
// caption) may read events into Xlib's queues, where the connection does
// not show them. The pump still runs every PUMP_EVERY ticks, for what SDL
// does there besides reading events.
constexpr int PUMP_EVERY = 8;
static bool x_quiet_ = false;  // the last wait timed out with nothing to read
static bool x_spoken_ = true;  // a request since the last pump
static int unpumped_ = 0;      // ticks since the last pump

static void x_speak() {
  x_spoken_ = true;
}
// Why no window can be opened at all, empty while one can.
static char no_window_[256] = "";

static int env_set(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

// libsdl1.2-compat, SDL 2 underneath, tells itself apart by a patch level of
// 50 or more.
static bool sdl_is_compat() {
  return SDL_Linked_Version()->patch >= 50;
}

// Why there is no window when SDL's video would not start.
static void explain_no_video(bool wayland_only) {
  if (wayland_only && !sdl_is_compat()) {
    snprintf(no_window_, sizeof no_window_,
             "no X display: under Wayland this program needs Xwayland (DISPLAY) or the SDL 1.2 "
             "compatibility library (libsdl1.2-compat)");
  } else if (wayland_only) {
    snprintf(no_window_, sizeof no_window_,
             "cannot open Wayland display '%s': %s; with Xwayland running, set DISPLAY",
             getenv("WAYLAND_DISPLAY"), SDL_GetError());
  } else if (!env_set("DISPLAY")) {
    snprintf(no_window_, sizeof no_window_, "no display (DISPLAY is not set)");
  } else {
    snprintf(no_window_, sizeof no_window_, "cannot open display '%s': %s", getenv("DISPLAY"),
             SDL_GetError());
  }
}

static void start_sdl() {
  bool wayland_only = !env_set("DISPLAY") && env_set("WAYLAND_DISPLAY");
  // Of SDL's video drivers only x11 and wayland give OpenGL here; left to
  // choose, SDL would fall back to a console driver and draw into the
  // terminal, and libsdl1.2-compat, seeing a program that links Xlib, would
  // insist on x11 even in a Wayland-only session.
  if (!env_set("SDL_VIDEODRIVER")) {
    setenv("SDL_VIDEODRIVER", wayland_only && sdl_is_compat() ? "wayland" : "x11", 0);
  }
  // SDL 2 (under libsdl1.2-compat) grabs the pointer at every press and
  // lets go at every release, each a round trip to the server: a flood of
  // clicks then piles up in the display connection's queue, in this
  // process, faster than it is read, and the ticks wait behind it. The
  // server's own grab of a pressed button already sends the release here.
  if (!env_set("SDL_MOUSE_AUTO_CAPTURE")) setenv("SDL_MOUSE_AUTO_CAPTURE", "0", 0);
  // SDL 2 drops a press that comes right behind the window's gaining the
  // focus, which is the click a window manager raises it with; the classic
  // SDL 1.2 takes it like any other.
  if (!env_set("SDL_MOUSE_FOCUS_CLICKTHROUGH")) setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1", 0);
  // The audio starts on its own when the stream opens: a sound server that
  // is not there must not take the window with it. SDL's timers go unused
  // (the clock and the sleeps are SDL's without them), and the classic
  // SDL 1.2 runs them on a thread that wakes every millisecond. No
  // parachute: SDL's crash-signal handler shuts SDL down from inside the
  // handler and can deadlock there; a crash takes its default action.
  const Uint32 subsystems = SDL_INIT_EVERYTHING & ~(SDL_INIT_AUDIO | SDL_INIT_TIMER);
  if (SDL_Init(subsystems | SDL_INIT_NOPARACHUTE) == 0) return;
  explain_no_video(wayland_only);
  // Video failed first and took the other subsystems with it.
  SDL_Init((subsystems & ~SDL_INIT_VIDEO) | SDL_INIT_NOPARACHUTE);
}

int wrapper_init() {
  no_window_[0] = 0;
  if (!started_) signal_set_origin(signal_clock_ms());
  signal_watch_display_errors();
  start_sdl();
  signal_catch_quits();
  if (!no_window_[0]) signal_watch_display();
  started_ = 1;
  joy = SDL_JoystickOpen(0);
  if (desktop_w == 0 && desktop_h == 0) {
    const SDL_VideoInfo* info = no_window_[0] ? nullptr : SDL_GetVideoInfo();
    if (info) {
      desktop_w = info->current_w;
      desktop_h = info->current_h;
    } else if (!no_window_[0]) {
      snprintf(no_window_, sizeof no_window_, "the display gives no video information: %s",
               SDL_GetError());
    }
  }
  mouse_state.fill(MOUSE_STATE{});
  host_refuse_requests();
  return 1;
}

void wrapper_exit() {
  // SDL's audio, while a sound server that does not answer holds it, is
  // left to the process's end, and the rest of SDL with it.
  bool audio_closed = wrapper_sound_exit();
  if (icon_) SDL_FreeSurface(icon_);
  icon_ = nullptr;
  if (audio_closed) SDL_Quit();
  joy = nullptr;
  window_ = 0;
  x_fd_ = -1;
  x_display_ = nullptr;
}

void wrapper_set_icon(const unsigned char* rgba, int w, int h) {
  if (icon_) SDL_FreeSurface(icon_);
    // Masks that read the bytes in the order R, G, B, A.
#if SDL_BYTEORDER == SDL_BIG_ENDIAN
  icon_ = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF);
#else
  icon_ = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
#endif
  if (!icon_) return;
  for (int y = 0; y < h; y++) {
    memcpy(static_cast<Uint8*>(icon_->pixels) + y * icon_->pitch,
           rgba + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
  }
}

// Taskbars and window switchers read the icon from _NET_WM_ICON, which the
// classic SDL 1.2 leaves unset (it gives only the old WM_HINTS pixmap); SDL 2
// sets it itself.
static void set_net_wm_icon() {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!icon_ || sdl_is_compat() || SDL_GetWMInfo(&wm) != 1 || wm.subsystem != SDL_SYSWM_X11) return;
  int w = icon_->w, h = icon_->h;
  // The property's format 32 is a C long per number: width, height, then
  // the pixels as 0xAARRGGBB.
  long* data = static_cast<long*>(malloc(sizeof(long) * (2 + static_cast<size_t>(w) * h)));
  if (!data) return;
  data[0] = w;
  data[1] = h;
  for (int y = 0; y < h; y++) {
    const Uint8* p = static_cast<const Uint8*>(icon_->pixels) + y * icon_->pitch;
    for (int x = 0; x < w; x++, p += 4) {
      data[2 + y * w + x] = static_cast<long>(static_cast<unsigned long>(p[3]) << 24 |
                                              static_cast<unsigned long>(p[0]) << 16 |
                                              static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  }
  wm.info.x11.lock_func();
  Display* display = wm.info.x11.display;
  XChangeProperty(display, wm.info.x11.wmwindow, XInternAtom(display, "_NET_WM_ICON", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data),
                  2 + w * h);
  XFlush(display);
  wm.info.x11.unlock_func();
  free(data);
}

// What GLX_MESA_copy_sub_buffer needs, found once per window at its first
// frame: the display and drawable of the context in use (none under EGL,
// as on Wayland) and the drawable's size. Mesa's buffers take a new window
// size at a swap, so draw swaps the first frame after one in whole.
namespace {
struct PARTS {
  bool known;
  bool usable;
  Display* display;
  GLXDrawable drawable;
  unsigned int w, h;
  PFNGLXCOPYSUBBUFFERMESAPROC copy;
};
}  // namespace
static PARTS parts_ = {};

static bool has_word(const char* list, const char* word) {
  const size_t n = strlen(word);
  for (const char* at = list; at && (at = strstr(at, word)); at += n) {
    if ((at == list || at[-1] == ' ') && (at[n] == ' ' || at[n] == 0)) return true;
  }
  return false;
}

static void find_parts() {
  parts_ = {};
  parts_.known = true;
  if (!window_) return;
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (!display || !drawable) return;
  if (!has_word(glXQueryExtensionsString(display, DefaultScreen(display)),
                "GLX_MESA_copy_sub_buffer")) {
    return;
  }
  parts_.copy = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
  if (!parts_.copy) return;
  glXQueryDrawable(display, drawable, GLX_WIDTH, &parts_.w);
  glXQueryDrawable(display, drawable, GLX_HEIGHT, &parts_.h);
  parts_.display = display;
  parts_.drawable = drawable;
  parts_.usable = true;
}

static int refuse_window(const char* why) {
  vok_error("%s: cannot open the window: %s\n", vok_app_name(), why);
  return -1;
}

int wrapper_set_graphics(int w, int h, int depth, int fullscreen) {
  vok_log("Set graphics %dx%d\n", w, h);
  display_w = w ? w : desktop_w;
  display_h = h ? h : desktop_h;
  if (!fullscreen && (w == 0 || h == 0)) {
    display_w /= 2;
    display_h /= 2;
  }
  vok_log("Desktop: %dx%d\n", desktop_w, desktop_h);
  if (no_window_[0]) return refuse_window(no_window_);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 8);
  // The frame is drawn again only where it changed, held there by the stencil.
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  // The classic SDL 1.2 takes the icon only before the video mode is set.
  if (icon_) SDL_WM_SetIcon(icon_, nullptr);
  Uint32 flags = SDL_OPENGL | (fullscreen ? SDL_FULLSCREEN : 0);
  SDL_Surface* screen = SDL_SetVideoMode(display_w, display_h, depth, flags);
  x_speak();
  if (!screen || !(screen->flags & SDL_OPENGL)) {
    window_ = 0;
    x_fd_ = -1;
    x_display_ = nullptr;
    char why[256];
    snprintf(why, sizeof why, "OpenGL refused a %dx%d %s: %s", display_w, display_h,
             fullscreen ? "full screen" : "window", screen ? "no OpenGL context" : SDL_GetError());
    return refuse_window(why);
  }
  window_ = 1;
  parts_.known = false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  x_display_ =
      SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.display : nullptr;
  x_fd_ = x_display_ ? ConnectionNumber(x_display_) : -1;
  signal_watch_display();
  set_net_wm_icon();
  wrapper_set_title(vok_app_name());
  draw_reset();
  wrapper_reset_opengl_matrix(0, 0);
  fullscreen_ = fullscreen;
  return 1;
}

int wrapper_set_fullscreen(int set) {
  if ((set != 0) == (fullscreen_ != 0)) return 1;
  return wrapper_set_graphics(display_w, display_h, 0, set);
}

void wrapper_reset_opengl_matrix(float w, float h) {
  if (!window_) return;
  if (w == 0) w = static_cast<float>(display_w);
  if (h == 0) h = static_cast<float>(display_h);
  glLoadIdentity();
  glScalef(display_w / w, display_h / h, 1);
}

void wrapper_set_title(const char* title) {
  if (!window_) return;
  x_speak();
  SDL_WM_SetCaption(title, title);
}

void wrapper_flip_screen() {
  if (!window_) return;
  x_speak();
  SDL_GL_SwapBuffers();
}

int wrapper_show_parts(int w, int h) {
  if (switch_draw_swap()) return 0;
  if (!parts_.known) find_parts();
  return parts_.usable && parts_.w == static_cast<unsigned int>(w) &&
         parts_.h == static_cast<unsigned int>(h);
}

void wrapper_show_part(int x, int y, int w, int h) {
  if (!parts_.usable) return;
  x_speak();
  parts_.copy(parts_.display, parts_.drawable, x, y, w, h);
}

// Whether a window stacked above the top-level window that holds `window`
// overlaps it.
static bool covered(Display* display, Window window) {
  Window root = 0, parent = 0, top = window;
  Window* children = nullptr;
  unsigned int n = 0;
  // Up to the child of the root that holds it.
  for (Window at = window; XQueryTree(display, at, &root, &parent, &children, &n); at = parent) {
    if (children) XFree(children);
    children = nullptr;
    top = at;
    if (parent == root || parent == 0) break;
  }
  XWindowAttributes mine;
  if (!XGetWindowAttributes(display, top, &mine) ||
      !XQueryTree(display, root, &root, &parent, &children, &n)) {
    return true;
  }
  bool above = false, over = false;
  for (unsigned int i = 0; i < n && !over; i++) {
    if (children[i] == top) {
      above = true;
      continue;
    }
    XWindowAttributes other;
    if (!above || !XGetWindowAttributes(display, children[i], &other) ||
        other.map_state != IsViewable) {
      continue;
    }
    over = other.x < mine.x + mine.width && mine.x < other.x + other.width &&
           other.y < mine.y + mine.height && mine.y < other.y + other.height;
  }
  if (children) XFree(children);
  return over;
}

int wrapper_read_window(unsigned char* rgba, int w, int h) {
  if (!window_) return 0;
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (!display || !drawable) return 0;
  x_speak();
  XWindowAttributes at;
  if (!XGetWindowAttributes(display, drawable, &at) || at.map_state != IsViewable ||
      at.width != w || at.height != h || covered(display, drawable)) {
    return 0;
  }
  // Uncovered since the last frame drawn whole, the window shows what lay
  // over it until the expose has the next frame drawn whole.
  XSync(display, False);
  XEvent expose;
  if (XCheckTypedWindowEvent(display, drawable, Expose, &expose)) {
    XPutBackEvent(display, &expose);
    return 0;
  }
  XImage* image = XGetImage(display, drawable, 0, 0, static_cast<unsigned int>(w),
                            static_cast<unsigned int>(h), AllPlanes, ZPixmap);
  if (!image) return 0;
  // Eight bits a channel, as the canvas has them.
  for (unsigned long mask : {image->red_mask, image->green_mask, image->blue_mask}) {
    if (!mask || mask >> __builtin_ctzl(mask) != 0xff) {
      XDestroyImage(image);
      return 0;
    }
  }
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const unsigned long p = XGetPixel(image, x, y);
      unsigned char* out = rgba + (static_cast<size_t>(y) * w + x) * 4;
      out[0] = static_cast<unsigned char>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
      out[1] =
          static_cast<unsigned char>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
      out[2] =
          static_cast<unsigned char>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return 1;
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
  return fullscreen_;
}

void wrapper_show_cursor(int set) {
  x_speak();
  SDL_ShowCursor(set ? 1 : 0);
}

// An Escape press queued by the last poll: a tap released within one tick
// leaves the key state at 0, and must still quit.
static bool escape_queued_ = false;

// Whether this tick's drain of SDL's queue pumps events into it first.
static bool pump_due() {
  const bool quiet = x_quiet_;
  x_quiet_ = false;
  if (quiet && x_display_ && !x_spoken_ && !joy && ++unpumped_ < PUMP_EVERY &&
      XQLength(x_display_) == 0) {
    return false;
  }
  unpumped_ = 0;
  x_spoken_ = false;
  return true;
}

static void check_events() {
  SDL_Event ev;
  const bool pump = pump_due();
  while (pump ? SDL_PollEvent(&ev) : SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {
    if (ev.type == SDL_KEYDOWN && translate_symbol(ev.key.keysym.sym) == K_ESC) {
      escape_queued_ = true;
    }
    if (keys_queue_event(ev)) continue;
    switch (ev.type) {
      case SDL_QUIT:
        vok_log("SDL_QUIT\n");
        vok_quit();
        break;
      // The window's contents may be gone or stale while the frame stays
      // the same: the next one is drawn in full.
      case SDL_VIDEOEXPOSE:
      case SDL_VIDEORESIZE:
        draw_redraw();
        break;
      case SDL_ACTIVEEVENT:
        // Unmapped or iconified: nothing of it can be seen, nothing is drawn.
        if (ev.active.state & SDL_APPACTIVE) draw_set_visible(ev.active.gain);
        if (ev.active.gain && (ev.active.state & (SDL_APPACTIVE | SDL_APPINPUTFOCUS))) {
          draw_redraw();
        }
        break;
      default:
        break;
    }
  }
}

void wrapper_handle_events() {
  bool escape_was_queued = escape_queued_;
  escape_queued_ = false;
  check_events();
  if (int sig = signal_take_quit(vok_ticks)) {
    vok_log("%s received: quitting\n", signal_name(sig));
    vok_quit();
  }
  // The key state is folded in from the queue after this returns, so an
  // Escape press ends the program at the next tick's poll. SDL's own queue
  // is small and, in a flood of clicks, drops what does not fit, an Escape
  // press among them; the key's state that SDL keeps is set all the same.
  if (keys[K_ESC] || escape_was_queued || SDL_GetKeyState(nullptr)[SDLK_ESCAPE]) vok_quit();
}

// The clock is the monotonic one, counted from the first start-up and never
// restarted: SDL's millisecond count starts again after SDL_Quit under SDL 2
// (libsdl1.2-compat), which would take the time back for what is logged
// after the shut-down and for a later start-up.
static uint64_t clock_ms() {
  return started_ ? static_cast<uint64_t>(signal_clock_ms() - signal_origin()) : 0;
}

double wrapper_get_seconds() {
  return clock_ms() / 1000.0;
}

unsigned int wrapper_ticks_at(uint64_t ms, float frequency) {
  double ticks = std::fmod(static_cast<double>(ms) * frequency / 1000.0, 4294967296.0);
  return ticks > 0 ? static_cast<unsigned int>(ticks) : 0;
}

unsigned int wrapper_get_ticks(float frequency) {
  return wrapper_ticks_at(clock_ms(), frequency);
}

int wrapper_set_logic_rate(float) {
  return 0;
}

void wrapper_delay(double seconds) {
  if (seconds > 0) SDL_Delay(static_cast<Uint32>(1000 * seconds));
}

void wrapper_yield() {
  wrapper_delay(0.001);
}

void wrapper_wait(double seconds) {
  if (!(seconds > 0)) return;
  const int ms = static_cast<int>(std::ceil(seconds * 1000));
  if (x_fd_ < 0) {
    SDL_Delay(static_cast<Uint32>(ms));
    return;
  }
  // An event cuts the wait short; it is taken into SDL's queue at once, so
  // that the connection is quiet for the next wait and the event waits in
  // order for the tick that drains the queue. A signal ends the wait too.
  pollfd fd = {x_fd_, POLLIN, 0};
  const int ready = poll(&fd, 1, ms);
  x_quiet_ = ready == 0;
  if (ready > 0) SDL_PumpEvents();
}

void wrapper_run_thread(void* (*func)(void*), void* data) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, func, data) == 0) pthread_detach(thread);
}

// The audio stream runs from the moment it is opened.
void wrapper_start_audio_stream() {}
void wrapper_stop_audio_stream() {}

int wrapper_open_url(int hint, const char* url) {
  vok_log("OPEN URL (hint %d): %s\n", hint, url);
  return -1;
}
