// synth_effects: the slot table, slot search and stealing, the per-tick
// program update, and the built-in growl.
//
// Slot s owns stages s * effect_slots_ .. s * effect_slots_ + effect_slots_ - 1
// of synraw; the stages above the last slot's block belong to no slot.
// Sounds are started on the main thread; the update runs on the audio thread.
// Both sides hold effects_mutex_ (see synth_effects.h).
#include "synth_effects.h"

#include <cstring>
#include <mutex>

#include "log.h"
#include "synth.h"
#include "vok.h"

namespace {

constexpr int kMaxSlots = 32;

SYNTH_EFFECT_STATE synth_effects[kMaxSlots];
int effect_max_ = 10;
int effect_slots_ = 10;
unsigned cur = 0;   // the slot last examined or taken; survives re-sizing
int allocated = 0;  // slots handed out minus slots freed, for the log only
SYNTH_EFFECT_STATE dummy;
unsigned ticks_old = 0;
double last_seconds = 0.0;

// Recursive, so that a switch that takes the lock itself (vok_enable_synth) may
// also be called from inside a tick, which already holds it.
std::recursive_mutex effects_mutex_;

void clear_record(SYNTH_EFFECT_STATE* fx) {
  std::memset(static_cast<void*>(fx), 0, sizeof(*fx));
}

unsigned block_first(int slot) {
  return static_cast<unsigned>(slot * effect_slots_);
}
unsigned block_last(int slot) {
  return block_first(slot) + static_cast<unsigned>(effect_slots_) - 1;
}

// The slot search. A busy slot is never taken; a free, silent one is taken at
// once; a free slot still ringing out may be stolen, the one released longest
// ago first (never one released in this very tick, whose age is 0).
int get_effect_ex(SYNTH_EFFECT func, int force, char priority) {
  if (!vok_settings.enable_synth) return -1;
  if (!func) return -2;
  if (effect_max_ < 1) return -1;
  int taken = -1;
  int best = -1;
  unsigned bestage = 0;
  for (int n = 0; n < effect_max_; n++) {
    cur = (cur + 1) % static_cast<unsigned>(effect_max_);
    const SYNTH_EFFECT_STATE& fx = synth_effects[cur];
    if (fx.func) continue;
    const int slot = static_cast<int>(cur);
    if (syn_check_active(&synraw, block_first(slot), static_cast<unsigned>(effect_slots_)) == 0) {
      taken = slot;
      break;
    }
    if (fx.priority < priority || (force && fx.priority == priority)) {
      const unsigned age = vok_ticks - fx.stop_time;
      if (age > bestage) {
        best = slot;
        bestage = age;
      }
    }
  }
  if (taken < 0) taken = best;
  if (taken < 0) return -1;
  SYNTH_EFFECT_STATE* fx = &synth_effects[taken];
  clear_record(fx);
  fx->func = func;
  fx->base = block_first(taken);
  // Kept so that a later request can weigh it when stealing.
  fx->priority = static_cast<int8_t>(priority);
  syn_enable_range(&synraw, block_first(taken), block_last(taken), 0);
  allocated++;
  return taken;
}

void free_slot(SYNTH_EFFECT_STATE* fx) {
  allocated--;
  fx->func = nullptr;
  fx->stop_time = vok_ticks;
}

void start_fields(SYNTH_EFFECT_STATE* fx) {
  fx->state = 0;
  fx->scale = 1.0f;
  fx->pitch = 1.0f;
  fx->i = 0;
  fx->j = 0;
  fx->k = 0;
}

int growl_effect(SYNTH_EFFECT_STATE* fx) {
  if (fx->freq == 0.0f) fx->freq = 32.704f;
  if (fx->d == 0.0f) fx->d = 3000.0f;
  if (fx->ramp_start == 0.0f) fx->ramp_start = 1800.0f;
  if (fx->ramp_end == 0.0f) fx->ramp_end = 200.0f;
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  const int bi = static_cast<int>(b);
  // The sweep sets the depth of the pitch swing, narrowing over the sound.
  syn_ramp_freq(syn, b, fx->ramp_start, fx->ramp_end, fx->d);
  syn_osc_triangle(syn, b + 1, fx->freq);
  syn_osc_duty(syn, b + 1, 0.25f);
  syn_osc_in_amp(syn, b + 1, bi);
  // Stands still until driven: its frequency is the swinging b+1.
  syn_osc_triangle(syn, b + 2, 0.0f);
  syn_osc_duty(syn, b + 2, 0.5f);
  syn_osc_amp(syn, b + 2, fx->scale);
  syn_osc_in_freq(syn, b + 2, bi + 1);
  syn_filt_lowpass(syn, b + 3, fx->filt);
  syn_filt_in(syn, b + 3, bi + 2);
  syn_filt_q(syn, b + 3, fx->q);
  syn_adsr(syn, b + 4, 2.0f, 200.0f, 0.9f, fx->d);
  syn_adsr_in(syn, b + 4, bi + 3);
  syn_mix(syn, b + 4, 1);
  syn_reset(syn, b + 4);
  return SYNTH_EFFECT_RELEASE;
}

}  // namespace

void synth_effects_init(int voices, int slots) {
  int v = voices > kMaxSlots ? kMaxSlots : voices;
  int s = slots > SYN_MAX_STAGES ? SYN_MAX_STAGES : slots;
  if (v == 0) v = 4;
  if (s == 0) s = 8;
  if (v < 0) v = effect_max_;
  if (s < 0) s = effect_slots_;
  if (s * v > SYN_MAX_STAGES) v = SYN_MAX_STAGES / s;
  effect_slots_ = s;
  effect_max_ = v;
  vok_log("EFFECT MAX   %d\n", effect_max_);
  vok_log("EFFECT SLOTS %d\n", effect_slots_);
  for (SYNTH_EFFECT_STATE& fx : synth_effects) clear_record(&fx);
}

SYNTH_EFFECT_STATE* synth_effect_ex(SYNTH_EFFECT func, char priority) {
  SYNTH_EFFECT_STATE* fx = &dummy;
  if (vok_settings.enable_synth) {
    int t = get_effect_ex(func, 0, priority);
    if (t < 0) {
      t = get_effect_ex(func, 1, priority);
      if (t < 0) {
        vok_log("NO EFFECTS FREE! (%d) %d / %d\n", t, allocated, effect_max_);
      } else {
        vok_log("FORCED EFFECT #%d\n", t);
      }
    }
    if (t >= 0) fx = &synth_effects[t];
  }
  start_fields(fx);
  return fx;
}

SYNTH_EFFECT_STATE* synth_effect(SYNTH_EFFECT func) {
  return synth_effect_ex(func, 0);
}

void synth_effects_update() {
  const double now = vok_seconds();
  if (!vok_settings.enable_synth || effect_max_ == 0 || effect_slots_ == 0) return;
  if (vok_ticks == ticks_old) return;
  const bool do_clear = now - last_seconds >= 1.0;
  if (do_clear) last_seconds = now;
  ticks_old = vok_ticks;
  for (int slot = 0; slot < effect_max_; slot++) {
    SYNTH_EFFECT_STATE* fx = &synth_effects[slot];
    if (!fx->func) {
      if (do_clear) {
        syn_disable_inactive(&synraw, block_first(slot), static_cast<unsigned>(effect_slots_));
      }
      continue;
    }
    if (fx->start_time == 0) fx->start_time = vok_ticks;
    const int result = fx->func(fx);
    if (result == SYNTH_EFFECT_STOP) {
      syn_enable_range(&synraw, block_first(slot), block_last(slot), 0);
      free_slot(fx);
    } else if (result == SYNTH_EFFECT_RELEASE) {
      free_slot(fx);
    }
  }
  synraw.stages = static_cast<uint32_t>(syn_find_last_used(&synraw) + 1);
}

int synth_effects_active() {
  int active = 0;
  for (int slot = 0; slot < effect_max_; slot++) {
    if (syn_check_active(&synraw, block_first(slot), static_cast<unsigned>(effect_slots_))) {
      active++;
    }
  }
  return active;
}

int synth_effects_tail_slot() {
  return effect_max_ * effect_slots_;
}

void synth_effects_lock() {
  effects_mutex_.lock();
}
void synth_effects_unlock() {
  effects_mutex_.unlock();
}

void growl(float freq, float length) {
  SYNTH_EFFECT_STATE* fx = synth_effect(growl_effect);
  fx->freq = freq;
  fx->q = 0.9f;
  fx->d = length;
  fx->filt = 2.0f * freq;
  fx->ramp_start = 2000.0f;
  fx->ramp_end = 200.0f;
}
