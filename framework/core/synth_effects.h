// synth_effects: effect slots, the sound programs' share of the synthesizer.
//
// A sound is a small program (SYNTH_EFFECT) run once per serviced logic tick
// on the audio thread with its slot's record, building a stage graph in the
// slot's fixed block of `synraw`. Starting a sound (main thread) hands out a
// free slot, stealing the one released longest ago when none is silent, and
// never fails: without a slot the caller gets a dummy record that never runs.
//
// Thread safety: the run loop holds synth_effects_lock() around each tick's
// state update (where sounds are started and filled) and the audio callback
// holds it around synth_effects_update() and the synthesizer render, so a
// program never sees a half-filled record and no slot is taken while its block
// is being rendered. Code that starts sounds outside a tick takes the lock
// itself. synth_effect_ex() does not lock.
#pragma once

#include <cstdint>

enum { SYNTH_EFFECT_STOP = -1, SYNTH_EFFECT_CONT = 0, SYNTH_EFFECT_RELEASE = 1 };

struct SYNTH_EFFECT_STATE;
// Returns SYNTH_EFFECT_STOP (cut the block, free the slot), SYNTH_EFFECT_CONT
// (run again next tick) or SYNTH_EFFECT_RELEASE (free the slot, let it ring).
typedef int (*SYNTH_EFFECT)(SYNTH_EFFECT_STATE* fx);

struct SYNTH_EFFECT_STATE {
  SYNTH_EFFECT func;  // null: slot free
  uint32_t base;      // first stage of the slot's block
  uint32_t start_time;
  uint32_t stop_time;
  uint32_t counter;
  int8_t priority;
  int32_t state;
  int32_t i, j, k;
  int32_t delay;
  float scale;
  float pitch;
  float freq, freq2;
  float filt, filt_high;
  float q;
  float duty, duty2;
  float ramp_start, ramp_end;
  float a, d, s, r;
  float value;
  void* info;
};

void synth_effects_init(int voices, int slots);
SYNTH_EFFECT_STATE* synth_effect_ex(SYNTH_EFFECT func, char priority);
SYNTH_EFFECT_STATE* synth_effect(SYNTH_EFFECT func);
void synth_effects_update();
int synth_effects_active();
int synth_effects_tail_slot();

void synth_effects_lock();
void synth_effects_unlock();

// The framework's built-in low growl (`length` in ms).
void growl(float freq, float length);
