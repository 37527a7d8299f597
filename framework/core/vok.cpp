// vok: start-up and shut-down, the fixed-rate run loop and the settings record.
#include "vok.h"

#include <cmath>
#include <ctime>

#include "atlas.h"
#include "draw.h"
#include "input.h"
#include "log.h"
#include "rnd.h"
#include "sine.h"
#include "switches.h"
#include "synth_effects.h"
#include "turtle.h"
#include "wrapper.h"

VOK_SETTINGS vok_settings;

static int is_init_ = 0;
static int quit_ = 0;
static unsigned int logic_rate = 60;
static unsigned int time_ticks = 0;   // clock tick at which the rate was last set
static unsigned int logic_ticks = 0;  // clock tick up to which logic has run
static int fps_ = 0;
static int paused_ = 0;
static int render_disabled_ = 0;
static const char* appname_ = nullptr;

// Kept between passes of the loop.
static int seconds = 0;  // last whole second at which frames were counted
static int frames = 0;   // frames rendered since then
static unsigned int old_rate = 0;
static int logic_updated = 0;  // a tick has run since the last render

// A stall costs at most this many ticks of catch-up; the rest is dropped.
constexpr int skip_limit = 4;

static void settings_clear() {
  vok_settings.stream_sample_rate = 0;
  vok_settings.stream_buffer_size = 0;
  vok_settings.stream_init_result = 0;
  vok_settings.synth_effects_state = 0;
  vok_settings.enable_synth = 0;
  vok_settings.enable_wav = 0;
  vok_settings.render_first = 0;
  vok_settings.delta_timing = 0;
  vok_settings.callback_glitch = nullptr;
}

int vok_init() {
  if (is_init_) return 1;
  wrapper_prepare_process();
  vok_clock_starting();
  vok_log("vok init\n");
  settings_clear();
  mrand_seed = static_cast<uint32_t>(time(nullptr));
  input_init();
  wrapper_init();
  synth_effects_init(0, 0);
  atlas_init();
  init_sine_table();
  turtle_home();
  vok_set_logic_rate(60);
  vok_clock_started();
  state_set(&vok_state);
  is_init_ = 1;
  return 1;
}

void vok_exit() {
  if (!is_init_) return;
  vok_log("Quitting...\n");
  atlas_exit();
  wrapper_exit();
  is_init_ = 0;
  vok_log("Bye! :)\n");
}

static void render_frame() {
  // A window that cannot be seen gets no frame; logic runs on.
  if (!draw_visible()) return;
  draw_frame_start();
  state_render();
  draw_flip();
  frames++;
}

// The audio thread reads vok_ticks and runs the sounds that an update starts
// and fills, so a tick runs under the effects lock; the pending tick is
// raised under it too. Main thread only.
static int in_tick_ = 0;

static void run_tick() {
  synth_effects_lock();
  in_tick_ = 1;
  logic_ticks++;
  vok_ticks++;
  wrapper_handle_events();
  input_update_events();
  state_update();
  vok_settings.synth_effects_state++;
  input_clear_events();
  in_tick_ = 0;
  synth_effects_unlock();
}

// A rate change from inside a tick (a debug key) already holds the lock.
static void set_vok_ticks(unsigned int t) {
  if (in_tick_) {
    vok_ticks = t;
    return;
  }
  synth_effects_lock();
  vok_ticks = t;
  synth_effects_unlock();
}

// Seconds until the clock reaches the tick after the last one run: before
// that a pass has nothing to do. 0 while ticks are due.
static double next_tick_wait() {
  if (logic_rate == 0) return 0.001;
  const double rate = logic_rate;
  const double now = vok_clock_seconds();
  // Logic may run ahead of the clock after a stall.
  const int ahead = static_cast<int>(logic_ticks - vok_clock_ticks(static_cast<float>(rate)));
  if (ahead < 0) return 0;
  return (std::floor(now * rate) + ahead + 1) / rate - now;
}

void vok_pass(int idle) {
  unsigned int ticks = vok_clock_ticks(static_cast<float>(logic_rate));
  if (logic_rate != old_rate) {
    vok_log("changed logic rate %u -> %u\n", old_rate, logic_rate);
    logic_ticks = time_ticks;
    old_rate = logic_rate;
  }
  int updates = static_cast<int>(ticks - logic_ticks);
  if (updates > skip_limit) {
    // Catch up from the clock tick itself: logic then runs ahead of the
    // clock by the catch-up ticks and waits for the clock to pass it.
    logic_ticks = ticks;
    updates = skip_limit;
  }
  if (idle && !render_disabled_) render_frame();
  int cur_seconds = static_cast<int>(vok_clock_seconds());
  for (int i = 0; i < updates; i++) run_tick();
  wrapper_sound_watch();
  if (updates > 0) logic_updated = 1;
  if (!idle && logic_updated) {
    logic_updated = 0;
    if (!render_disabled_) render_frame();
  }
  if (cur_seconds > seconds) {
    fps_ = frames;
    frames = 0;
    seconds = cur_seconds;
    if (switch_frame_rate()) vok_log("frames: %d in the last second\n", fps_);
  }
  if (!idle) vok_clock_yield(next_tick_wait());
}

int vok_run(int idle) {
  if (!is_init_) {
    int result = vok_init();
    if (result < 0) return result;
    // Without a window there is nothing to run: never render without a
    // drawing context.
    if (vok_graphics(0, 0, 0, 0) < 0) {
      vok_exit();
      return -1;
    }
  }
  while (!quit_) {
    vok_pass(idle);
    if (idle) return 1;
  }
  vok_exit();
  return 0;
}

void vok_quit() {
  quit_ = 1;
}

int vok_is_quit() {
  return quit_;
}

int vok_set_logic_rate(unsigned int rate) {
  VOK_TRACE("vok_set_logic_rate");
  vok_log("RATE %u\n", rate);
  logic_rate = rate;
  if (wrapper_set_logic_rate(static_cast<float>(rate)) < 0) return -1;
  unsigned int t = vok_clock_ticks(static_cast<float>(rate));
  time_ticks = t;
  logic_ticks = t;
  set_vok_ticks(t);
  return 1;
}

unsigned int vok_logic_rate() {
  return logic_rate;
}

float vok_lerp(float t, float start, float end) {
  return (1 - t) * start + t * end;
}

int vok_graphics(int w, int h, int depth, int fullscreen) {
  return wrapper_set_graphics(w, h, depth, fullscreen) < 0 ? -1 : 1;
}

float vok_w() {
  return static_cast<float>(wrapper_display_w());
}

float vok_h() {
  return static_cast<float>(wrapper_display_h());
}

int vok_fps() {
  return fps_;
}

void vok_pause(int pause) {
  paused_ = pause;
}

int vok_is_paused() {
  return paused_;
}

void vok_disable_render(int set) {
  if (set != render_disabled_)
    vok_log("%s %d _> %d\n", "vok_disable_render", render_disabled_, set);
  render_disabled_ = set;
}

static void (*save_hook_)() = nullptr;
static int saved_ = 0;

void vok_set_save_hook(void (*save)()) {
  save_hook_ = save;
}

int vok_save() {
  if (!save_hook_ || saved_) return 0;
  saved_ = 1;
  save_hook_();
  return 1;
}

int vok_save_now() {
  if (!save_hook_) return 0;
  save_hook_();
  return 1;
}

void vok_set_app_name(const char* name) {
  appname_ = name;
  wrapper_set_title(vok_app_name());
}

const char* vok_app_name() {
  return appname_ ? appname_ : "unnamed";
}
