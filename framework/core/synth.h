// synth: the modular software synthesizer.
//
// One plain record, SYN, holds up to 256 stages (oscillators, filters,
// envelopes, ramps, arithmetic). Each output sample every enabled stage
// computes its `out` from its own state and the `out` of the stages it names
// by index, strictly in index order; stages with `mix` set are summed into the
// sample. There is no graph object and no allocation: wiring is by index, and a
// stage reading a later stage sees that stage's value from the previous sample.
// Frequencies between stages are freqvals (Hz / sample rate). The program has
// one instance, `synraw`, initialised and rendered by the audio stream and
// filled by the effect programs (synth_effects).
#pragma once

#include <cstdint>

// One output sample: a two's-complement 16-bit value in an unsigned word.
typedef uint16_t SAMPLETYPE;

constexpr int SYN_MAX_STAGES = 256;

// Kind codes; a stage is enabled while its `type` holds the positive code.
enum {
  SYN_VAL = '#',
  SYN_MUL = '*',
  SYN_ADD = '+',
  SYN_ADSR = 'A',
  SYN_HIGHPASS = 'H',
  SYN_LOWPASS = 'L',
  SYN_NOISE = 'N',
  SYN_PULSE = 'P',
  SYN_RAMP = 'R',
  SYN_SINE = 'S',
  SYN_TRIANGLE = 'T',
};

// Input views: stage indices read by a stage, -1 = not connected.
struct SYNOSC_INP {
  int32_t amp, off, sync, freq, duty;
};
struct SYNFILTER_INP {
  int32_t signal, cutoff, q;
};
struct SYNMATH_INP {
  int32_t a, b;
};
struct SYNADSR_INP {
  int32_t signal;
};
struct SYNARRAY_INP {
  int32_t signal[5];
};

// State views.
struct SYNOSC {
  SYNOSC_INP input;  // kept for the record's layout; the stage's inputs live in osc_in
  float freq, amp, off, duty, phasestep, period, steprise, stepfall, randval, phase;
};
struct SYNFILTER {
  float alpha, q, oldin, oldout;
};
struct SYNMATH {
  float n;
};
struct SYNRAMP {
  float start, end, step;
};
struct SYNADSR {
  char step;  // 'a' attack, 'd' decay, 's' sustain, 'r' release, 'f' finished
  float attack, decay, sustain, release, level;
};

struct SYNFUNC {
  int8_t type;
  uint8_t reset;
  uint8_t hold;
  uint8_t end;
  uint8_t mix;
  float pan;
  union {
    SYNOSC_INP osc_in;
    SYNFILTER_INP filt_in;
    SYNMATH_INP math_in;
    SYNADSR_INP adsr_in;
    SYNARRAY_INP in;
  };
  union {
    SYNOSC osc;
    SYNFILTER filt;
    SYNMATH math;
    SYNRAMP ramp;
    SYNADSR adsr;
  };
  float out;
};
// Relocation in syn_copy and the render's input reads treat every view as the
// same five words.
static_assert(sizeof(SYNOSC_INP) == sizeof(SYNARRAY_INP));
static_assert(sizeof(SYNFUNC::in) == 5 * sizeof(int32_t));

struct SYN {
  float vol;
  int32_t randnum;
  uint32_t oversample;
  uint32_t sample_rate;
  uint32_t sample_size;
  float q_alpha;
  float adjusted_rate;
  uint32_t stages;
  uint32_t tempo_samples_per_beat;
  int32_t tempo_counter;
  void (*tempo_callback)(SYN* syn);
  SYNFUNC stage[SYN_MAX_STAGES];
};

// The program's synthesizer.
extern SYN synraw;

// Instance and rendering.
void syn_init(SYN* syn, unsigned rate, float vol, unsigned stages);
void syn_vol(SYN* syn, float vol);
// Renders `count` samples. The renderer keeps its working rows in one buffer
// for the process, so renders of any instances take turns: the program's one
// render runs on the audio thread under the effect lock.
void syn_update(SYN* syn, SAMPLETYPE* buf, unsigned count);
// The widest vectors the renderer may use: 8 lanes where the CPU has AVX2
// (the default), or 4. Rendered samples are the same either way; tests and
// benchmarks narrow it to cover and measure both. 0 only asks. Returns the
// width in use.
int syn_vector_lanes(int lanes);
// 1: every render visits the stages once per sample in index order, the
// reference that the faster renders match bit for bit; 0: the renderer picks
// its way (the default). Any other value only asks. Returns the mode in use.
int syn_reference_mode(int on);
int syn_set_beat_callback(SYN* syn, void (*callback)(SYN* syn), float bps);
const SYNFUNC* syn_stage(SYN* syn, unsigned i);
float syn_freqval(SYN* syn, float freq);

// Stage control. Results: 0, -1 for a stage index above 255, -2 (-3 for a
// math setter's second input) for an input index above 255.
int syn_reset(SYN* syn, unsigned i);
int syn_enable(SYN* syn, unsigned i, int enable);
void syn_enable_range(SYN* syn, unsigned first, unsigned last, int flag);
int syn_mix(SYN* syn, unsigned i, int enable);
int syn_copy(const SYN* src, unsigned srci, SYN* dest, unsigned desti, unsigned count);
int syn_check_active(SYN* syn, unsigned slot, unsigned count);
int syn_disable_inactive(SYN* syn, unsigned slot, unsigned count);
int syn_find_last_used(SYN* syn);

// Oscillators.
int syn_osc_sine(SYN* syn, unsigned i, float freq);
int syn_osc_triangle(SYN* syn, unsigned i, float freq);
int syn_osc_pulse(SYN* syn, unsigned i, float freq);
int syn_osc_noise(SYN* syn, unsigned i, float freq);
int syn_osc_freq(SYN* syn, unsigned i, float freq);
int syn_osc_duty(SYN* syn, unsigned i, float duty);
int syn_osc_amp(SYN* syn, unsigned i, float amp);
int syn_osc_off(SYN* syn, unsigned i, float off);
int syn_osc_in_amp(SYN* syn, unsigned i, int in);
int syn_osc_in_off(SYN* syn, unsigned i, int in);
int syn_osc_in_sync(SYN* syn, unsigned i, int in);
int syn_osc_in_freq(SYN* syn, unsigned i, int in);
int syn_osc_in_duty(SYN* syn, unsigned i, int in);

// Filters.
int syn_filt_lowpass(SYN* syn, unsigned i, float freq);
int syn_filt_highpass(SYN* syn, unsigned i, float freq);
int syn_filt_cutoff(SYN* syn, unsigned i, float freq);
int syn_filt_q(SYN* syn, unsigned i, float q);
int syn_filt_in(SYN* syn, unsigned i, int in);
int syn_filt_in_cutoff(SYN* syn, unsigned i, int in);
int syn_filt_in_q(SYN* syn, unsigned i, int in);

// Arithmetic.
int syn_math_mul(SYN* syn, unsigned i, int a, int b);
int syn_math_add(SYN* syn, unsigned i, int a, int b);
int syn_math_val(SYN* syn, unsigned i, float n);

// Ramps: `syn_ramp` in plain values, `syn_ramp_freq` from Hz to freqvals.
int syn_ramp(SYN* syn, unsigned i, float start, float end, float ms);
int syn_ramp_freq(SYN* syn, unsigned i, float start, float end, float ms);

// Envelopes (times in ms, sustain a level 0..1).
int syn_adsr(SYN* syn, unsigned i, float a, float d, float s, float r);
int syn_adsr_attack(SYN* syn, unsigned i, float a);
int syn_adsr_decay(SYN* syn, unsigned i, float d);
int syn_adsr_sustain(SYN* syn, unsigned i, float s);
int syn_adsr_release(SYN* syn, unsigned i, float r);
int syn_adsr_in(SYN* syn, unsigned i, int in);
int syn_adsr_hold(SYN* syn, unsigned i, int enable);
int syn_adsr_get_step(SYN* syn, unsigned i);
float syn_adsr_get_sustain(SYN* syn, unsigned i);
