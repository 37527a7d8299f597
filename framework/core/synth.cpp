// synth: the record's setters, syn_update and the conversion to 16-bit samples.
//
// Every setter works on one stage by index and never allocates. Called from
// the effect programs and the audio callback (both on the audio thread, under
// the effect lock) and from tests and benchmarks on their own instances. How
// the render goes about it is told in synth_internal.h.
#include "synth.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "log.h"
#include "synth_internal.h"

// Turns a table of indexed stages into 16-bit audio. The setters write a stage's kind, parameters
// and input indices into a SYN that has been through syn_init, because slopes and phase steps are
// derived from its sample_rate at the moment of the call. Most kind setters also clear the mix and
// reset flags and the inputs, so wiring, syn_mix and syn_reset come after them. syn_update then
// cuts the request into chunks, has plan pick a way to render, converts the mixed floats and fires
// the beat callback between chunks. A disabled stage keeps its kind as a negative type, so it can
// be enabled again without being redefined.
SYN synraw;

using namespace synth_internal;

namespace {
// A frequency or ramp end that must not be zero becomes the smallest normal
// float: the stage then practically stands still.
constexpr float kTiny = FLT_MIN;

// A negative index passed by a caller becomes a huge unsigned value, so the single comparison
// rejects both ends of the range.
SYNFUNC* get(SYN* syn, unsigned i) {
  return i < SYN_MAX_STAGES ? &syn->stage[i] : nullptr;
}

// NaN fails both comparisons and comes back unchanged.
float clamp01(float v) {
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The five words overlay the input view of every kind, so this clears the wiring whatever the
// stage was before.
void disconnect(SYNFUNC* s) {
  for (int32_t& w : s->in.signal) w = -1;
}

// `word` picks one of the five input words. Only indices above 255 are refused; a negative `in` is
// stored and leaves that input unconnected.
int connect(SYN* syn, unsigned i, int in, size_t word) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  if (in > SYN_MAX_STAGES - 1) return -2;
  s->in.signal[word] = in;
  return 0;
}

int8_t abs_type(int8_t type) {
  return static_cast<int8_t>(type < 0 ? -type : type);
}

// Shared part of the four oscillator setters.
SYNFUNC* define_osc(SYN* syn, unsigned i, int8_t kind, float freq) {
  SYNFUNC* s = get(syn, i);
  if (!s) return nullptr;
  // Scaled by the rate so that the later division by the rate lands near kTiny again rather than
  // below it. A caller may thus pass 0 for an oscillator that is driven through its frequency
  // input, as growl_effect does.
  if (freq <= 0.0f) freq = static_cast<float>(syn->sample_rate) * kTiny;
  s->type = kind;
  s->reset = 0;
  s->mix = 0;
  disconnect(s);
  s->osc.freq = freq;
  s->osc.amp = 1.0f;
  s->osc.off = 0.0f;
  s->osc.period = 1.0f;
  return s;
}

// Envelope and filter slopes for a time in ms; zero times are handled by the callers.
float per_sample(SYN* syn, float ms) {
  // Gives the number of samples in `ms`, which callers divide by: 10 ms at 44100 Hz is 441.
  return ms * static_cast<float>(syn->sample_rate) / 1000.0f;
}

// Both kinds use one-pole coefficients that add up to 1 for the same cutoff. At 1000 Hz and a rate
// of 44100, w is about 6283, giving about 0.125 for the lowpass and 0.875 for the highpass.
// Cutoffs below 1 Hz count as 1 Hz, which keeps w away from zero.
int define_filter(SYN* syn, unsigned i, int8_t kind, float freq) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  const double w = 2.0 * kPi * (freq < 1.0f ? 1.0 : static_cast<double>(freq));
  const double rate = syn->adjusted_rate;
  s->type = kind;
  s->reset = 0;
  s->mix = 0;
  s->filt.q = 0.0f;
  s->filt.alpha =
      static_cast<float>(kind == SYN_LOWPASS ? 1.0 / (rate / w + 1.0) : 1.0 / (w / rate + 1.0));
  disconnect(s);
  return 0;
}

int define_math(SYN* syn, unsigned i, int8_t kind, int a, int b) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  // Both inputs are checked before anything is written, so a refused call leaves the stage as it
  // was.
  if (a > SYN_MAX_STAGES - 1) return -2;
  if (b > SYN_MAX_STAGES - 1) return -3;
  s->type = kind;
  s->reset = 0;
  s->mix = 0;
  disconnect(s);
  s->math_in.a = a;
  s->math_in.b = b;
  return 0;
}

// The 16-bit conversion: clip beyond +-1, otherwise round toward minus
// infinity (so -32768 is never produced). A NaN (only reachable through
// degenerate parameters) gives silence instead of an undefined conversion.
inline SAMPLETYPE to_sample(float total) {
  // NaN fails both clip comparisons and so reaches the x == x test, which turns it into 0.
  float x = total > 1.0f ? 1.0f : total;
  x = x < -1.0f ? -1.0f : x;
  x = x == x ? x * 32767.0f : 0.0f;
  // floor() without a library call: truncate, then step down below zero.
  int v = static_cast<int>(x);
  // For -0.5 the scaled value is -16383.5; truncation gives -16383, which is greater, so the
  // result becomes -16384.
  v -= static_cast<float>(v) > x ? 1 : 0;
  return static_cast<SAMPLETYPE>(v);
}

// to_sample of total x vol, four samples at a time.
void to_samples(const float* total, float vol, SAMPLETYPE* buf, unsigned count) {
  typedef int16_t S4 __attribute__((vector_size(8)));
  // Lane by lane a where the mask is set, else b.
  const auto select = [](const I4& mask, const F4& a, const F4& b) __attribute__((always_inline)) {
    // A vector comparison yields all ones or all zeros per lane, so the masks pass one operand's
    // bits whole and drop the other's.
    return __builtin_bit_cast(
        F4, (mask & __builtin_bit_cast(I4, a)) | (~mask & __builtin_bit_cast(I4, b)));
  };
  const F4 one = {1.0f, 1.0f, 1.0f, 1.0f}, zero = {};
  const F4 scale = {32767.0f, 32767.0f, 32767.0f, 32767.0f}, gain = {vol, vol, vol, vol};
  unsigned k = 0;
  for (; k + 4 <= count; k += 4) {
    F4 t;
    // Copying through memcpy asks no vector alignment of `total`; the store into `buf` below does
    // the same.
    std::memcpy(&t, total + k, sizeof(t));
    t *= gain;
    F4 x = select(t > one, one, t);
    x = select(x < -one, -one, x);
    x = select(x == x, x * scale, zero);
    I4 v = __builtin_convertvector(x, I4);
    v += __builtin_convertvector(v, F4) > x;  // -1 where the truncation rounded up
    // The lanes lie within -32767..32767, so narrowing loses nothing, and the signed bits equal
    // what to_sample stores in an unsigned word.
    const S4 samples = __builtin_convertvector(v, S4);
    std::memcpy(buf + k, &samples, sizeof(samples));
  }
  // Takes the last 0 to 3 samples; with count 10 the vector loop does 8 and this does 2. Both
  // paths must round alike, or a sample would depend on its place in the chunk.
  for (; k < count; k++) buf[k] = to_sample(total[k] * vol);
}

// Set while every render goes through the stages once per sample.
std::atomic<bool> reference_mode{false};

}  // namespace

void syn_init(SYN* syn, unsigned rate, float vol, unsigned stages) {
  // Also drops a beat callback and leaves type 0 in every stage. The zeroed input words name stage
  // 0 rather than "not connected"; disconnect is what puts -1 there.
  std::memset(static_cast<void*>(syn), 0, sizeof(*syn));
  syn->sample_rate = rate;
  // Must not be zero: syn_update and the pulse and triangle steps divide by it.
  syn->oversample = 1;
  syn->q_alpha = 1.0f;
  syn->vol = clamp01(vol);
  syn->stages = stages < SYN_MAX_STAGES ? stages : SYN_MAX_STAGES;
  syn->adjusted_rate = static_cast<float>(rate);
  vok_log("%s sample rate %d\n", "syn_init", static_cast<int>(rate));
}

void syn_vol(SYN* syn, float vol) {
  // The volume is applied in the sample conversion, so a change made from a beat callback is heard
  // from the next chunk on.
  syn->vol = clamp01(vol);
}

void syn_update(SYN* syn, SAMPLETYPE* buf, unsigned count) {
  // Read once per call, as is the oversampling: a beat callback that changes `stages` affects the
  // next syn_update, not the rest of this one.
  const unsigned n = syn->stages < SYN_MAX_STAGES ? syn->stages : SYN_MAX_STAGES;
  const Oversample over = {syn->oversample, 1.0f / static_cast<float>(syn->oversample)};
  const bool reference = reference_mode.load(std::memory_order_relaxed);
  float total[kChunk];
  bool planned = false;
  bool chunked = false;
  unsigned done = 0;
  while (done < count) {
    unsigned c = count - done < kChunk ? count - done : kChunk;
    // A beat ends a chunk: its callback may rewire the graph before the next sample.
    if (syn->tempo_callback) {
      // A counter of 0 arises when the beat rate exceeds the sample rate; counting it as 1 keeps
      // the chunk from being empty and the loop moving.
      const unsigned left = syn->tempo_counter > 0 ? static_cast<unsigned>(syn->tempo_counter) : 1;
      if (left < c) c = left;
    }
    if (!planned) {
      chunked = plan(syn, n, over, reference);
      planned = true;
    }
    if (chunked) {
      // A true result discards the plan, so the next chunk starts with a fresh one.
      if (render_chunk(syn, over, total, c)) planned = false;
    } else {
      render_samples(syn, n, over, total, c);
    }
    to_samples(total, syn->vol, buf + done, c);
    done += c;
    if (syn->tempo_callback) {
      // The chunk was cut to at most the samples left, so a positive counter reaches exactly 0 on
      // the beat and never skips past it.
      syn->tempo_counter -= static_cast<int32_t>(c);
      if (syn->tempo_counter <= 0) {
        // Runs before the counter is reloaded, so a callback that sets a new tempo has it used for
        // the very next beat. One that removes itself leaves a null pointer, and the loop goes on
        // without beats.
        syn->tempo_callback(syn);
        syn->tempo_counter = static_cast<int32_t>(syn->tempo_samples_per_beat);
        planned = false;
      }
    }
  }
}

int syn_reference_mode(int on) {
  // Relaxed order is enough because the flag guards no other data. A syn_update already running
  // has read it and finishes in its old mode.
  if (on == 0 || on == 1) reference_mode.store(on == 1, std::memory_order_relaxed);
  return reference_mode.load(std::memory_order_relaxed) ? 1 : 0;
}

// At 44100 Hz, 2 beats per second give 22050 samples per beat. The counter starts at 1, so the
// first beat comes after a single sample. A null callback or a rate that is not positive switches
// beats off.
int syn_set_beat_callback(SYN* syn, void (*callback)(SYN* syn), float bps) {
  if (bps > 0.0f && callback) {
    syn->tempo_samples_per_beat = static_cast<uint32_t>(static_cast<float>(syn->sample_rate) / bps);
    syn->tempo_counter = 1;
    syn->tempo_callback = callback;
    vok_print("tempo_samples_per_beat %d (%f bps)\n", static_cast<int>(syn->tempo_samples_per_beat),
              static_cast<double>(bps));
  } else {
    syn->tempo_samples_per_beat = 0;
    syn->tempo_counter = 0;
    syn->tempo_callback = nullptr;
  }
  return 1;
}

const SYNFUNC* syn_stage(SYN* syn, unsigned i) {
  return get(syn, i);
}

float syn_freqval(SYN* syn, float freq) {
  return freq / static_cast<float>(syn->sample_rate);
}

// Restarts a stage from the parameters already set, so it belongs after the setters. A disabled
// stage comes back enabled, since the positive kind is written at the end.
int syn_reset(SYN* syn, unsigned i) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  const int8_t kind = abs_type(s->type);
  SYNOSC& o = s->osc;
  const float rate = static_cast<float>(syn->sample_rate);
  switch (kind) {
    case SYN_ADSR:
      s->adsr.level = 0.0f;
      s->out = 0.0f;
      // This is what starts an envelope: syn_adsr leaves the step at 'f'.
      s->adsr.step = 'a';
      break;
    case SYN_NOISE:
      o.randval = noise_value(syn->randnum);
      s->out = o.randval;
      o.phase = 0.0f;
      o.period = 1.0f;
      o.phasestep = o.freq / rate * 8.0f;
      break;
    case SYN_PULSE:
      o.phase = 0.0f;
      s->out = 1.0f;
      o.period = 1.0f;
      o.phasestep = o.freq / rate / static_cast<float>(syn->oversample);
      break;
    case SYN_RAMP:
      s->out = s->ramp.start;
      break;
    case SYN_SINE:
      o.phase = 0.0f;
      s->out = 0.0f;
      o.period = 1.0f;
      o.phasestep = o.freq / rate;
      break;
    case SYN_TRIANGLE:
      // Follows the current duty: 0.25 gives a phase of 0.875, 0.5 gives 0.75. Changing the duty
      // alone does not move the phase.
      o.phase = 1.0f - 0.5f * o.duty;
      s->out = 0.0f;
      o.period = 1.0f;
      o.phasestep = o.freq / rate / static_cast<float>(syn->oversample);
      break;
    default:  // value, arithmetic and filters keep their state
      break;
  }
  s->reset = 1;
  s->end = 0;
  // The hold is dropped as well, so syn_adsr_hold has to come after the reset.
  s->hold = 0;
  s->type = kind;
  return 0;
}

int syn_enable(SYN* syn, unsigned i, int enable) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  const int8_t kind = abs_type(s->type);
  // 'S' (83) becomes -83 and back; parameters, phase and `out` are untouched. A stage that was
  // never defined has type 0 and stays off either way.
  s->type = enable ? kind : static_cast<int8_t>(-kind);
  return 0;
}

void syn_enable_range(SYN* syn, unsigned first, unsigned last, int flag) {
  // Also keeps the loop finite when `last` is the largest unsigned value. A `first` beyond `last`
  // does nothing.
  if (last > SYN_MAX_STAGES - 1) last = SYN_MAX_STAGES - 1;
  for (unsigned i = first; i <= last; i++) syn_enable(syn, i, flag);
}

int syn_mix(SYN* syn, unsigned i, int enable) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->mix = enable ? 1 : 0;
  return 0;
}

int syn_copy(const SYN* src, unsigned srci, SYN* dest, unsigned desti, unsigned count) {
  // Widened to 64 bits so that a huge index plus count cannot wrap round and pass the check.
  if (static_cast<uint64_t>(srci) + count > SYN_MAX_STAGES) return -1;
  if (static_cast<uint64_t>(desti) + count > SYN_MAX_STAGES) return -2;
  if (!src || !dest) return -3;
  if (count == 0) return 0;
  // memmove, because both blocks may overlap within one SYN.
  std::memmove(static_cast<void*>(&dest->stage[desti]), &src->stage[srci], count * sizeof(SYNFUNC));
  // Inputs are relative to the copied block's start; make them absolute.
  for (unsigned i = desti; i < desti + count; i++) {
    for (int32_t& w : dest->stage[i].in.signal) {
      // Input 1 of a block copied to stage 20 becomes 21, while -1 stays unconnected.
      if (w >= 0) w += static_cast<int32_t>(desti);
    }
  }
  return 0;
}

// Returns -1 as soon as one stage is enabled, mixed and not ended, else 0. The effect slot search
// takes 0 as free to use, so an unmixed helper stage does not keep a slot busy.
int syn_check_active(SYN* syn, unsigned slot, unsigned count) {
  if (count == 0 || static_cast<uint64_t>(slot) + count > SYN_MAX_STAGES) return 0;
  for (unsigned i = slot; i < slot + count; i++) {
    const SYNFUNC& s = syn->stage[i];
    if (s.type > 0 && !s.end && s.mix) return -1;
  }
  return 0;
}

// Returns 0 when the block was left alone, -1 when nothing in it was enabled, and -2 when
// something was switched off. The first pass only looks, so a block is never left half disabled.
int syn_disable_inactive(SYN* syn, unsigned slot, unsigned count) {
  if (static_cast<uint64_t>(slot) + count > SYN_MAX_STAGES) return 0;
  if (count == 0) return -1;
  for (unsigned i = slot; i < slot + count; i++) {
    const SYNFUNC& s = syn->stage[i];
    if (s.mix && (s.type > 0 || !s.end)) return 0;
  }
  int result = -1;
  for (unsigned i = slot; i < slot + count; i++) {
    if (syn->stage[i].type > 0) result = -2;
    syn_enable(syn, i, 0);
  }
  return result;
}

// synth_effects_update stores this plus one as the stage count, so -1 becomes zero stages.
int syn_find_last_used(SYN* syn) {
  for (int i = SYN_MAX_STAGES - 1; i >= 0; i--) {
    if (syn->stage[i].type > 0) return i;
  }
  return -1;
}

int syn_osc_sine(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = define_osc(syn, i, SYN_SINE, freq);
  if (!s) return -1;
  s->osc.phase = 0.0f;
  s->osc.phasestep = s->osc.freq / static_cast<float>(syn->sample_rate);
  return 0;
}

int syn_osc_triangle(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = define_osc(syn, i, SYN_TRIANGLE, freq);
  if (!s) return -1;
  s->osc.phasestep =
      s->osc.freq / static_cast<float>(syn->sample_rate) / static_cast<float>(syn->oversample);
  // Has to precede the phase, which is computed from the duty: 0.5 gives 0.75.
  syn_osc_duty(syn, i, 0.5f);
  s->osc.phase = 1.0f - 0.5f * s->osc.duty;
  return 0;
}

int syn_osc_pulse(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = define_osc(syn, i, SYN_PULSE, freq);
  if (!s) return -1;
  s->osc.phasestep =
      s->osc.freq / static_cast<float>(syn->sample_rate) / static_cast<float>(syn->oversample);
  syn_osc_duty(syn, i, 0.5f);
  s->osc.phase = 0.0f;
  return 0;
}

int syn_osc_noise(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = define_osc(syn, i, SYN_NOISE, freq);
  if (!s) return -1;
  s->osc.phase = 0.0f;
  // Eight phase cycles per period of `freq`: 100 Hz at 48000 gives a step of about 0.0167.
  // syn_reset must use the same factor.
  s->osc.phasestep = s->osc.freq / static_cast<float>(syn->sample_rate) * 8.0f;
  return 0;
}

int syn_osc_freq(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = get(syn, i);
  // Written as a negated comparison so that NaN is refused too. Unlike the oscillator setters,
  // zero is an error here and changes nothing; on success the phase is kept.
  if (!s || !(freq > 0.0f)) return -1;
  s->osc.freq = freq;
  s->osc.period = 1.0f;
  s->osc.phasestep = freq / static_cast<float>(syn->sample_rate);
  if (s->type == SYN_NOISE) s->osc.phasestep *= 8.0f;
  return 0;
}

int syn_osc_duty(SYN* syn, unsigned i, float duty) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  SYNOSC& o = s->osc;
  if (duty > 1.0f) {
    o.duty = 1.0f;
    o.steprise = 2.0f;
    o.stepfall = INFINITY;
  } else if (duty < 0.0f) {
    o.duty = 0.0f;
    o.steprise = INFINITY;
    o.stepfall = 2.0f;
  } else {
    // The slopes spread a swing of 2 over each part of the period: duty 0.25 gives a rise of 8 and
    // a fall of about 2.67. At exactly 0 or 1 the division yields infinity, matching the branches
    // above.
    o.duty = duty;
    o.steprise = 2.0f / duty;
    o.stepfall = 2.0f / (1.0f - duty);
  }
  return 0;
}

int syn_osc_amp(SYN* syn, unsigned i, float amp) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->osc.amp = amp;
  return 0;
}

int syn_osc_off(SYN* syn, unsigned i, float off) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->osc.off = off;
  return 0;
}

// This and the other input setters must follow the kind setter, which disconnects everything.
int syn_osc_in_amp(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kOscAmp);
}
int syn_osc_in_off(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kOscOff);
}
int syn_osc_in_sync(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kOscSync);
}
int syn_osc_in_freq(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kOscFreq);
}
int syn_osc_in_duty(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kOscDuty);
}

int syn_filt_lowpass(SYN* syn, unsigned i, float freq) {
  return define_filter(syn, i, SYN_LOWPASS, freq);
}

int syn_filt_highpass(SYN* syn, unsigned i, float freq) {
  return define_filter(syn, i, SYN_HIGHPASS, freq);
}

int syn_filt_cutoff(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  // Takes the magnitude and has no 1 Hz floor: at 0 a lowpass gets alpha 0 and a highpass 1.
  const double w = 2.0 * kPi * std::fabs(static_cast<double>(freq));
  const double rate = syn->sample_rate;
  s->filt.alpha =
      static_cast<float>(s->type == SYN_LOWPASS ? 1.0 / (rate / w + 1.0) : 1.0 / (w / rate + 1.0));
  return 0;
}

int syn_filt_q(SYN* syn, unsigned i, float q) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->filt.q = q;
  return 0;
}

int syn_filt_in(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kFiltSignal);
}
int syn_filt_in_cutoff(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kFiltCutoff);
}
int syn_filt_in_q(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kFiltQ);
}

int syn_math_mul(SYN* syn, unsigned i, int a, int b) {
  return define_math(syn, i, SYN_MUL, a, b);
}
int syn_math_add(SYN* syn, unsigned i, int a, int b) {
  return define_math(syn, i, SYN_ADD, a, b);
}

// Leaves `mix` and `reset` alone, so the constant can be changed in place by calling this again.
int syn_math_val(SYN* syn, unsigned i, float n) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->type = SYN_VAL;
  disconnect(s);
  s->math.n = n;
  return 0;
}

int syn_ramp(SYN* syn, unsigned i, float start, float end, float ms) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  if (end <= 0.0f) end = kTiny;
  s->type = SYN_RAMP;
  // Stages that read the ramp see its start value even before it is first rendered.
  s->out = start;
  s->ramp.start = start;
  s->ramp.end = end;
  s->reset = 0;
  s->mix = 0;
  // From 0 to 1 in 10 ms at 44100 Hz this is 1/441 per sample, about 0.00227.
  float step = (end - start) / per_sample(syn, ms);
  // A zero-length ramp that goes nowhere (0 / 0) holds still instead of
  // feeding NaN into the stages that read it.
  if (std::isnan(step)) step = 0.0f;
  s->ramp.step = step;
  return 0;
}

int syn_ramp_freq(SYN* syn, unsigned i, float start, float end, float ms) {
  const float rate = static_cast<float>(syn->sample_rate);
  const float fs = start / rate;
  const float fe = end / rate;
  // Both ends are capped at 1, the sample rate itself. Growl's 2000 Hz to 200 Hz becomes about
  // 0.045 to 0.0045 at 44100 Hz.
  return syn_ramp(syn, i, fs > 1.0f ? 1.0f : fs, fe > 1.0f ? 1.0f : fe, ms);
}

int syn_adsr(SYN* syn, unsigned i, float a, float d, float s, float r) {
  SYNFUNC* st = get(syn, i);
  if (!st) return -1;
  if (a < 0.0f) a = 0.0f;
  if (d < 0.0f) d = 0.0f;
  if (r < 0.0f) r = 0.0f;
  s = clamp01(s);
  SYNADSR& e = st->adsr;
  st->type = SYN_ADSR;
  st->reset = 0;
  st->mix = 0;
  st->hold = 0;
  st->end = 0;
  e.level = 0.0f;
  st->out = 0.0f;
  disconnect(st);
  // A zero time gets slope 1, the full range in one sample, and avoids dividing by zero. An attack
  // of 2 ms at 44100 Hz lasts 88.2 samples, a slope of about 0.0113.
  e.attack = a == 0.0f ? 1.0f : 1.0f / per_sample(syn, a);
  e.decay = d == 0.0f ? 1.0f : (1.0f - s) / per_sample(syn, d);
  e.sustain = s;
  // Measured from the sustain level, so `r` is the time to fall from there to 0.
  e.release = r == 0.0f ? 1.0f : s / per_sample(syn, r);
  e.step = 'f';
  return 0;
}

int syn_adsr_attack(SYN* syn, unsigned i, float a) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  // Only the slope changes; level and step stay, so an envelope under way carries on from where it
  // is.
  s->adsr.attack = 1.0f / per_sample(syn, a < 0.0f ? 0.0f : a);
  return 0;
}

int syn_adsr_decay(SYN* syn, unsigned i, float d) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  if (d < 0.0f) d = 0.0f;
  const float drop = 1.0f - s->adsr.sustain;
  // No time and nothing to fall (0 / 0): a finite slope, as syn_adsr uses for zero times.
  s->adsr.decay = d == 0.0f && drop == 0.0f ? 1.0f : drop / per_sample(syn, d);
  return 0;
}

int syn_adsr_sustain(SYN* syn, unsigned i, float s) {
  SYNFUNC* st = get(syn, i);
  if (!st) return -1;
  // The decay and release slopes are not recomputed. Set the sustain first, then call
  // syn_adsr_decay and syn_adsr_release, which both derive their slope from it.
  st->adsr.sustain = clamp01(s);
  return 0;
}

int syn_adsr_release(SYN* syn, unsigned i, float r) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->adsr.release = s->adsr.sustain / per_sample(syn, r < 0.0f ? 0.0f : r);
  return 0;
}

int syn_adsr_in(SYN* syn, unsigned i, int in) {
  return connect(syn, i, in, kAdsrSignal);
}

int syn_adsr_hold(SYN* syn, unsigned i, int enable) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  s->hold = static_cast<uint8_t>(enable & 0xff);
  return 0;
}

// Gives the step letter, or 0 when the stage is not an enabled envelope or when it sustains or
// releases at level 0, where nothing is left to hear.
int syn_adsr_get_step(SYN* syn, unsigned i) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  if (s->type != SYN_ADSR) return 0;
  if ((s->adsr.step == 'r' || s->adsr.step == 's') && s->adsr.sustain <= 0.0f) return 0;
  return s->adsr.step;
}

float syn_adsr_get_sustain(SYN* syn, unsigned i) {
  SYNFUNC* s = get(syn, i);
  // Cannot be mistaken for a level, as the setters clamp the sustain to 0..1.
  if (!s) return -1.0f;
  if (s->type != SYN_ADSR) return 0.0f;
  return s->adsr.sustain;
}
