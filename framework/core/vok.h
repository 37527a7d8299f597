// vok: the framework's spine: start-up and shut-down, the fixed-rate logic
// loop with its render scheduling and frame counter, and the global settings
// record shared with the audio thread. The clock (clock.h) and the default
// state (vok_state.h) come with it.
//
// Logic runs in ticks of 1/rate seconds on the clock. One pass of
// the loop runs every due tick (at most 4; the rest of a stall is dropped),
// renders one frame if a tick ran, counts frames and sleeps a millisecond.
// Everything here runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "clock.h"
#include "state.h"
#include "vok_state.h"

// The hook the audio callback calls on every device buffer before mixing:
// (interleaved stereo samples, frame count, sample rate).
using VOK_GLITCH_CALLBACK = void (*)(int16_t* buffer, int frames, int sample_rate);

// The fields the audio thread reads or writes are atomic.
struct VOK_SETTINGS {
  uint32_t stream_sample_rate;  // reserved, stays 0
  uint32_t stream_buffer_size;  // reserved, stays 0
  int8_t stream_init_result;    // > 0 once the audio stream is open
  // Logic ticks not yet seen by the audio thread: +1 per tick (wrapping at
  // 256), set back to 0 by the audio callback when it runs the effects.
  std::atomic<uint8_t> synth_effects_state;
  std::atomic<uint8_t> enable_synth;
  std::atomic<uint8_t> enable_wav;
  uint8_t render_first;  // cleared at start-up, read by nobody
  uint8_t delta_timing;  // cleared at start-up, read by nobody
  std::atomic<VOK_GLITCH_CALLBACK> callback_glitch;
};

extern VOK_SETTINGS vok_settings;

int vok_init();
void vok_exit();
// Loops until quit, shuts down and returns 0; in idle mode (idle != 0) runs
// one pass and returns 1. A negative result is a failed start-up.
int vok_run(int idle);
// One pass of the loop (what vok_run repeats).
void vok_pass(int idle);
void vok_quit();
int vok_is_quit();
int vok_set_logic_rate(unsigned int rate);
unsigned int vok_logic_rate();
float vok_lerp(float t, float start, float end);
int vok_graphics(int w, int h, int depth, int fullscreen);
float vok_w();
float vok_h();
int vok_fps();
void vok_pause(int pause);
int vok_is_paused();
void vok_disable_render(int set);
// The application's save, set once its record holds what the user has.
// vok_save() runs it at most once per process: the application's own exit
// work calls it, and so does the platform when the program must end without
// getting back from the run loop (the display connection lost).
void vok_set_save_hook(void (*save)());
// 1 when the hook ran now, 0 when it had run already or none is set.
int vok_save();
// Runs the save hook now, however often: for the web platform, whose page
// is closed without an ending of its own and so saves as it goes. 0 while
// there is no hook.
int vok_save_now();
// Keeps the pointer, the text is not copied.
void vok_set_app_name(const char* name);
const char* vok_app_name();
