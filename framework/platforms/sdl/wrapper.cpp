// The SDL 1.2 desktop platform: SDL start-up and shut-down, the OpenGL
// window, SDL events into the input queue, the clock, sleep and swap,
// threads, the host services this desktop has not got (they log and fail),
// the platform-message replier that refuses every request, and the ways the
// system ends a program (SIGTERM, SIGINT, SIGHUP, a lost display) turned into
// an ending that saves.
#include "wrapper.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "draw.h"
#include "input.h"
#include "log.h"
#include "plat_msg.h"
#include "vok.h"

static int display_w = 640;
static int display_h = 480;
static int desktop_w = 0;
static int desktop_h = 0;
static int fullscreen_ = 0;
static SDL_Joystick* joy = nullptr;

static int started_ = 0;  // the clock runs; before that it reads 0
static int window_ = 0;   // an OpenGL window is open
// The window's connection to the X server, which the wait between ticks
// watches for events; -1 when SDL does not tell it.
static int x_fd_ = -1;
// Why no window can be opened at all, empty while one can.
static char no_window_[256] = "";

static int replier_for_plat_msg(PLAT_MSG* msg) {
  if (msg->type_id == PLAT_MSG_TYPE_SCORE) {
    vok_log("Received score:\n");
    vok_log("'%s' %lld\n", msg->info.score.category, static_cast<long long>(msg->info.score.value));
  } else if (msg->type_id == PLAT_MSG_TYPE_IAP) {
    vok_log("Received IAP:\n");
    vok_log("'%s'\n", msg->info.iap.productid);
  }
  // No score service and no store here: every request is refused.
  return PLAT_MSG_CODE_ABORT;
}

// The quit signal the event poll has still to act on, 0 while none is
// pending. Set by the handler (on whichever thread the signal lands) and
// taken by the poll on the main thread, which quits through the run loop
// like a window close, so the settings are written on the way out.
static std::atomic<int> quit_signal_{0};
// The first quit signal of the process; every later one is absorbed, so
// nothing interrupts the shut-down and its save.
static std::atomic<int> first_signal_{0};
// The logic tick the poll saw last, for the watchdog's log line.
static std::atomic<unsigned int> poll_tick_{0};
// The monotonic clock at the first start-up in milliseconds: the platform
// clock counts from it, and so does the watchdog's line.
static std::atomic<long long> origin_ms_{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handlers may only touch lock-free atomics");

// A shut-down that has not ended this long after the first quit signal is
// stuck; the save is crash-safe, so ending it leaves settings.cfg whole.
constexpr unsigned int SHUTDOWN_SECONDS = 5;

static long long monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

static void on_quit_signal(int sig) {
  int none = 0;
  if (!first_signal_.compare_exchange_strong(none, sig)) return;
  quit_signal_.store(sig);
  alarm(SHUTDOWN_SECONDS);
}

// Text building for the watchdog, which may only use what is safe inside a
// signal handler.
struct SAFE_LINE {
  char text[192];
  size_t n = 0;
  void add(const char* s) {
    while (*s && n < sizeof text) text[n++] = *s++;
  }
  void add(unsigned long long v, int min_digits = 1) {
    char digits[24];
    int k = 0;
    while ((v || k < min_digits) && k < 24) {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    while (k > 0 && n < sizeof text) text[n++] = digits[--k];
  }
};

static void on_shutdown_overdue(int) {
  long long ms = monotonic_ms() - origin_ms_.load();
  if (ms < 0) ms = 0;
  SAFE_LINE line;
  line.add("[vok ");
  line.add(static_cast<unsigned long long>(ms / 1000));
  line.add(".");
  line.add(static_cast<unsigned long long>(ms % 1000 / 10), 2);
  line.add("s (");
  line.add(poll_tick_.load());
  line.add(")] shut-down not finished ");
  line.add(SHUTDOWN_SECONDS);
  line.add(" s after ");
  line.add(signal_name(first_signal_.load()));
  line.add(": ending now (settings.cfg is whole, the old one or the new)\n");
  ssize_t ignored = write(STDOUT_FILENO, line.text, line.n);
  ignored = write(STDERR_FILENO, line.text, line.n);
  (void)ignored;
  _exit(1);
}

// Installed after SDL's start-up, so they replace SDL's own handlers (which
// post an event from inside the handler). They stay for the whole process:
// a signal during the shut-down, the save included, is absorbed.
static void catch_quit_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_shutdown_overdue;
  sigaction(SIGALRM, &sa, nullptr);
}

// The display is gone for this program: the server ended, it dropped this
// client, or the window went away under it. The run loop is never got back
// to, so the record is saved here, once, and the program ends.
[[noreturn]] static void end_for_lost_display(const char* why) {
  const char* display = getenv("DISPLAY");
  fprintf(stderr, "%s: %s (display %s): saving the settings and ending\n", vok_app_name(), why,
          display ? display : "unknown");
  fflush(stderr);
  vok_log("display connection lost: saving and ending\n");
  vok_save();
  fflush(stdout);
  _exit(1);
}

// Xlib calls this when the connection to the server breaks; it must not
// return.
static int on_display_lost(Display*) {
  end_for_lost_display("lost the connection to the display server");
}

// What Xlib would do itself with an error nobody expects (say, a drawing
// request for a window the server has just killed) is to end the program:
// it does so here after the save. SDL's and Mesa's own handlers, which pass
// over the errors they expect, hand every other one on to this.
static int on_display_error(Display* display, XErrorEvent* e) {
  char text[128] = "";
  XGetErrorText(display, e->error_code, text, sizeof text);
  char why[256];
  snprintf(why, sizeof why, "the display server failed a request (X error %s, request %d.%d)", text,
           e->request_code, e->minor_code);
  end_for_lost_display(why);
}

// Xlib's handlers are process-wide. The error handler goes in before SDL
// starts, so that SDL's own handler hands on to it; SDL replaces the one for
// a broken connection with its own when the video starts, so that one is put
// back after each window change.
static void watch_display() {
  XSetIOErrorHandler(on_display_lost);
}

static int env_set(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

static void start_sdl() {
  // Of SDL's video drivers only x11 gives OpenGL here; left to choose, SDL
  // would fall back to a console driver and draw into the terminal.
  if (!env_set("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "x11", 0);
  // No parachute: SDL's crash-signal handler shuts SDL down from inside the
  // handler and can deadlock there; a crash takes its default action.
  if (SDL_Init(SDL_INIT_EVERYTHING | SDL_INIT_NOPARACHUTE) == 0) return;
  if (!env_set("DISPLAY")) {
    snprintf(no_window_, sizeof no_window_, "no display (DISPLAY is not set)");
  } else {
    snprintf(no_window_, sizeof no_window_, "cannot open display '%s': %s", getenv("DISPLAY"),
             SDL_GetError());
  }
  // Video failed first and took the other subsystems with it.
  SDL_Init((SDL_INIT_EVERYTHING & ~SDL_INIT_VIDEO) | SDL_INIT_NOPARACHUTE);
}

int wrapper_init() {
  no_window_[0] = 0;
  if (!started_) origin_ms_.store(monotonic_ms());
  XSetErrorHandler(on_display_error);
  start_sdl();
  catch_quit_signals();
  if (!no_window_[0]) watch_display();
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
  plat_msg_set_replier(replier_for_plat_msg);
  return 1;
}

void wrapper_exit() {
  wrapper_sound_exit();
  SDL_Quit();
  joy = nullptr;
  window_ = 0;
  x_fd_ = -1;
}

static int refuse_window(const char* why) {
  fprintf(stderr, "%s: cannot open the window: %s\n", vok_app_name(), why);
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
  Uint32 flags = SDL_OPENGL | (fullscreen ? SDL_FULLSCREEN : 0);
  SDL_Surface* screen = SDL_SetVideoMode(display_w, display_h, depth, flags);
  if (!screen || !(screen->flags & SDL_OPENGL)) {
    window_ = 0;
    x_fd_ = -1;
    char why[256];
    snprintf(why, sizeof why, "OpenGL refused a %dx%d %s: %s", display_w, display_h,
             fullscreen ? "full screen" : "window", screen ? "no OpenGL context" : SDL_GetError());
    return refuse_window(why);
  }
  window_ = 1;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  x_fd_ = SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11
              ? ConnectionNumber(info.info.x11.display)
              : -1;
  watch_display();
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
  if (window_) SDL_WM_SetCaption(title, title);
}

void wrapper_flip_screen() {
  if (window_) SDL_GL_SwapBuffers();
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
  SDL_ShowCursor(set ? 1 : 0);
}

struct KEY_TRANSLATION {
  int sdl;
  int key;
};

static constexpr KEY_TRANSLATION key_table[] = {
    {SDLK_BACKSPACE, K_BS},
    {SDLK_TAB, K_TAB},
    {SDLK_RETURN, K_ENTER},
    {SDLK_ESCAPE, K_ESC},
    {SDLK_BACKQUOTE, K_TILDE},
    {SDLK_a, K_A},
    {SDLK_c, K_BUTTON3},
    {SDLK_d, K_D},
    {SDLK_s, K_S},
    {SDLK_w, K_W},
    {SDLK_x, K_BUTTON2},
    {SDLK_y, K_BUTTON1},
    {SDLK_z, K_BUTTON1},
    {SDLK_DELETE, K_DEL},
    {SDLK_UP, K_UP},
    {SDLK_DOWN, K_DOWN},
    {SDLK_RIGHT, K_RIGHT},
    {SDLK_LEFT, K_LEFT},
};

int translate_symbol(int symbol) {
  if (symbol >= SDLK_0 && symbol <= SDLK_9) return K_0 + (symbol - SDLK_0);
  if (symbol >= SDLK_F1 && symbol <= SDLK_F12) return K_F1 + (symbol - SDLK_F1);
  for (const KEY_TRANSLATION& t : key_table) {
    if (t.sdl == symbol) return t.key;
  }
  return K_NONE;
}

static void queue_event(int type, int keyid, int id, float x, float y) {
  INPUT_EVENT e{};
  e.type = type;
  e.keyid = keyid;
  e.id = id;
  e.x = x;
  e.y = y;
  input_add_event(&e);
}

// An Escape press queued by the last poll: a tap released within one tick
// leaves the key state at 0, and must still quit.
static bool escape_queued_ = false;

static void check_events() {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_KEYDOWN: {
        int key = translate_symbol(ev.key.keysym.sym);
        if (key == K_ESC) escape_queued_ = true;
        queue_event(INPUT_DOWN, key, 0, 0, 0);
        break;
      }
      case SDL_KEYUP:
        queue_event(INPUT_UP, translate_symbol(ev.key.keysym.sym), 0, 0, 0);
        break;
      case SDL_MOUSEMOTION:
        queue_event(INPUT_MOVE, K_MOUSE, 0, ev.motion.x, ev.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
        queue_event(INPUT_DOWN, K_MOUSE, ev.button.button - 1, ev.button.x, ev.button.y);
        break;
      case SDL_MOUSEBUTTONUP:
        queue_event(INPUT_UP, K_MOUSE, ev.button.button - 1, ev.button.x, ev.button.y);
        break;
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
        if (ev.active.state & SDL_APPACTIVE) draw_set_shown(ev.active.gain);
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
  poll_tick_.store(vok_ticks, std::memory_order_relaxed);
  bool escape_was_queued = escape_queued_;
  escape_queued_ = false;
  check_events();
  if (int sig = quit_signal_.exchange(0, std::memory_order_relaxed)) {
    vok_log("%s received: quitting\n", signal_name(sig));
    vok_quit();
  }
  // The key state is folded in from the queue after this returns, so an
  // Escape press ends the program at the next tick's poll.
  if (keys[K_ESC] || escape_was_queued) vok_quit();
}

// The clock is the monotonic one, counted from the first start-up and never
// restarted: SDL's millisecond count starts again after SDL_Quit under SDL 2
// (libsdl1.2-compat), which would take the time back for what is logged
// after the shut-down and for a later start-up.
static uint64_t clock_ms() {
  return started_ ? static_cast<uint64_t>(monotonic_ms() - origin_ms_.load()) : 0;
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
  if (poll(&fd, 1, ms) > 0) SDL_PumpEvents();
}

void wrapper_run_thread(void* (*func)(void*), void* data) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, func, data) == 0) pthread_detach(thread);
}

// The audio stream runs from the moment it is opened.
void wrapper_start_audio_stream() {}
void wrapper_stop_audio_stream() {}

int wrapper_tweet_start() {
  vok_log("TWEET START\n");
  return -1;
}

int wrapper_tweet_add_text(const char* text) {
  vok_log("TWEET ADD TEXT '%s'\n", text);
  return -1;
}

int wrapper_tweet_add_url(const char* url) {
  vok_log("TWEET ADD URL '%s'\n", url);
  return -1;
}

int wrapper_tweet_finish() {
  vok_log("TWEET FINISH\n");
  return -1;
}

int wrapper_open_url(int hint, const char* url) {
  vok_log("OPEN URL (hint %d): %s\n", hint, url);
  return -1;
}

int wrapper_copy_data_to_clipboard(const char* hint, const char* data, int size) {
  vok_log("Copy data %p size %d (hint '%s') to clipboard\n", static_cast<const void*>(data), size,
          hint);
  return -1;
}

int wrapper_copy_file_to_clipboard(const char* hint, const char* filename,
                                   void (*)(unsigned int, unsigned int)) {
  vok_log("Copy file '%s' (hint '%s') to clipboard\n", filename, hint);
  return -1;
}

// There is no host to call out to on this desktop: nothing is run and the
// callback never comes.
int wrapper_call_ex(const char*, int, const char**, void (*)(void*, int)) {
  return 0;
}

int wrapper_call(const char*, const char*) {
  return 0;
}
