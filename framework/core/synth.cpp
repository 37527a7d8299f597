// synth: stage setters and the renderer.
//
// Every setter works on one stage by index and never allocates. The renderer
// gives, sample for sample and bit for bit, what visiting stages 0 .. stages-1
// once per sample gives; for the usual graphs it gets there faster by running
// each stage over a chunk of samples at a time (see "Chunked rendering").
// Called from the effect programs and the audio callback (both on the audio
// thread, under the effect lock) and from tests and benchmarks on their own
// instances.
#include "synth.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "log.h"

SYN synraw;

namespace {

constexpr double kPi = 3.141592653589793;
// A frequency or ramp end that must not be zero becomes the smallest normal
// float: the stage then practically stands still.
constexpr float kTiny = FLT_MIN;

// Word positions of the inputs within the five input words.
constexpr size_t kWord = sizeof(int32_t);
constexpr size_t kOscAmp = offsetof(SYNOSC_INP, amp) / kWord;
constexpr size_t kOscOff = offsetof(SYNOSC_INP, off) / kWord;
constexpr size_t kOscSync = offsetof(SYNOSC_INP, sync) / kWord;
constexpr size_t kOscFreq = offsetof(SYNOSC_INP, freq) / kWord;
constexpr size_t kOscDuty = offsetof(SYNOSC_INP, duty) / kWord;
constexpr size_t kFiltSignal = offsetof(SYNFILTER_INP, signal) / kWord;
constexpr size_t kFiltCutoff = offsetof(SYNFILTER_INP, cutoff) / kWord;
constexpr size_t kFiltQ = offsetof(SYNFILTER_INP, q) / kWord;
constexpr size_t kAdsrSignal = offsetof(SYNADSR_INP, signal) / kWord;

// An input is connected when it names a stage. Indices pushed past 255 (by
// syn_copy's relocation, or written directly) count as not connected rather
// than reading outside the table.
inline bool connected(int32_t in) {
  return static_cast<uint32_t>(in) < SYN_MAX_STAGES;
}

SYNFUNC* get(SYN* syn, unsigned i) {
  return i < SYN_MAX_STAGES ? &syn->stage[i] : nullptr;
}

float clamp01(float v) {
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

void disconnect(SYNFUNC* s) {
  for (int32_t& w : s->in.signal) w = -1;
}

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

float noise_value(int32_t randnum) {
  return static_cast<float>(static_cast<uint32_t>(randnum) & 0xffffu) / 32767.0f - 1.0f;
}

int32_t noise_next(int32_t randnum) {
  return static_cast<int32_t>(static_cast<uint32_t>(randnum) * 1103515245u + 12345u);
}

// Envelope and filter slopes for a time in ms; zero times are handled by the callers.
float per_sample(SYN* syn, float ms) {
  return ms * static_cast<float>(syn->sample_rate) / 1000.0f;
}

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

// Stage kernels. Each kind's math is written once, as a kernel that advances
// one stage over a span of samples: a chunk of up to kChunk samples on the
// per-stage path, a single sample on the per-sample path. A kernel keeps the
// stage's state in locals and writes it back at the end; sample k of input
// word w is word[w][k * step[w]] (null: not connected; step 0: a value that
// holds for the whole span, 1: a stage's own row, 4: a lane of a stage group).
struct Inputs {
  const float* word[5];
  unsigned step[5];
  const uint8_t* sync;  // the sync source's reset flag for sample k: sync[k * sync_step]
  unsigned sync_step;
};

struct Oversample {
  unsigned steps;
  float inv;
};

// The fractional part of the phase (plus 1 when negative). Below 2^23 it is
// phase - trunc(phase), which is exact, without the library call whose
// register clobbering would slow the whole oscillator loop.
inline float wrap_phase(float phase) {
  float p;
  if (std::fabs(phase) < 8388608.0f) {
    p = phase - static_cast<float>(static_cast<int32_t>(phase));
  } else {
    p = std::fmod(phase, 1.0f);
  }
  if (p < 0.0f) p += 1.0f;
  return p;
}

// Oscillators: per step advance, read the modulation inputs, wrap or sync,
// and scale the waveform by amplitude plus offset. Pulse and triangle take
// `oversample` steps per sample and average them.
// Which inputs a kernel reads, as bits; kWireAny: whatever is connected, tested
// per sample. The wirings the sound programs use get loops of their own.
constexpr unsigned kWireAmp = 1;
constexpr unsigned kWireOff = 2;
constexpr unsigned kWireFreq = 4;
constexpr unsigned kWireDuty = 8;
constexpr unsigned kWireSync = 16;
constexpr unsigned kWireSignal = 32;
constexpr unsigned kWireCutoff = 64;
constexpr unsigned kWireQ = 128;
constexpr unsigned kWireAny = 256;

constexpr bool wired(unsigned wiring, unsigned bit, const void* in) {
  return wiring == kWireAny ? in != nullptr : (wiring & bit) != 0;
}

template <int kind, unsigned wiring>
unsigned osc_loop(SYN* syn, SYNFUNC* s, const Inputs& in, float* out, uint8_t* flags,
                  unsigned count, Oversample over) {
  constexpr bool shaped = kind == SYN_PULSE || kind == SYN_TRIANGLE;
  const float factor = kind == SYN_SINE ? 1.0f : (kind == SYN_NOISE ? 16.0f : over.inv);
  SYNOSC& o = s->osc;
  float phase = o.phase, phasestep = o.phasestep, duty = o.duty;
  float steprise = o.steprise, stepfall = o.stepfall, randval = o.randval;
  const float amp = o.amp, off = o.off;
  int32_t randnum = syn->randnum;
  uint8_t reset = s->reset;
  float v = s->out;
  {
    const float* __restrict amp_in = in.word[kOscAmp];
    const float* __restrict off_in = in.word[kOscOff];
    const float* __restrict freq_in = in.word[kOscFreq];
    const float* __restrict duty_in = in.word[kOscDuty];
    const uint8_t* __restrict sync_in = in.sync;
    const bool has_amp = wired(wiring, kWireAmp, amp_in);
    const bool has_off = wired(wiring, kWireOff, off_in);
    const bool has_freq = wired(wiring, kWireFreq, freq_in);
    const bool has_duty = shaped && wired(wiring, kWireDuty, duty_in);
    const bool has_sync = kind != SYN_NOISE && wired(wiring, kWireSync, sync_in);
    const unsigned amp_step = in.step[kOscAmp], off_step = in.step[kOscOff];
    const unsigned freq_step = in.step[kOscFreq], duty_step = in.step[kOscDuty];
    float* __restrict dst = out;
    const unsigned sync_step = in.sync_step;
    // Inlined into both loops below; as a call it would keep the state in memory.
    const auto step = [&](unsigned k) __attribute__((always_inline)) {
      phase += phasestep;
      if (has_duty) {
        duty = std::fabs(duty_in[k * duty_step]);
        if (kind == SYN_TRIANGLE) {
          steprise = 2.0f / duty;
          stepfall = 2.0f / (1.0f - duty);
        }
      }
      if (has_freq) phasestep = freq_in[k * freq_step] * factor;
      if (phase >= 1.0f || phase <= 0.0f) {
        phase = wrap_phase(phase);
        reset = 1;
        if (kind == SYN_NOISE) {
          randnum = noise_next(randnum);
          randval = noise_value(randnum);
        }
      } else if (has_sync && sync_in[k * sync_step] == 1) {
        phase = 1.0f - 0.5f * duty;
        reset = 1;
      } else {
        reset = 0;
      }
      float wave;
      if constexpr (kind == SYN_SINE) {
        wave = static_cast<float>(std::sin(2.0 * kPi * static_cast<double>(phase)));
      } else if constexpr (kind == SYN_NOISE) {
        wave = randval;
      } else if constexpr (kind == SYN_PULSE) {
        wave = duty > phase ? 1.0f : -1.0f;
      } else {
        wave = duty > phase ? 1.0f - steprise * phase : 1.0f - (1.0f - phase) * stepfall;
      }
      return wave * (has_amp ? amp_in[k * amp_step] : amp) + (has_off ? off_in[k * off_step] : off);
    };
    if (!shaped || over.steps == 1) {
      // One step per sample (always so in this program): the average of one
      // step is (0 + step) x inv, without the loop.
      for (unsigned k = 0; k < count; k++) {
        v = shaped ? (0.0f + step(k)) * over.inv : step(k);
        dst[k] = v;
        if (flags) flags[k] = reset;
      }
    } else {
      for (unsigned k = 0; k < count; k++) {
        float sum = 0.0f;
        for (unsigned n = 0; n < over.steps; n++) sum += step(k);
        v = sum * over.inv;
        dst[k] = v;
        if (flags) flags[k] = reset;
      }
    }
  }
  o.phase = phase;
  o.phasestep = phasestep;
  o.duty = duty;
  o.steprise = steprise;
  o.stepfall = stepfall;
  o.randval = randval;
  if (kind == SYN_NOISE) syn->randnum = randnum;
  s->reset = reset;
  s->out = v;
  return count;
}

template <int kind>
unsigned run_osc(SYN* syn, SYNFUNC* s, const Inputs& in, float* out, uint8_t* flags, unsigned count,
                 Oversample over) {
  const unsigned wiring = (in.word[kOscAmp] ? kWireAmp : 0u) | (in.word[kOscOff] ? kWireOff : 0u) |
                          (in.word[kOscFreq] ? kWireFreq : 0u) |
                          (in.word[kOscDuty] ? kWireDuty : 0u) | (in.sync ? kWireSync : 0u);
  switch (wiring) {
    case 0:  // a plain tone
      return osc_loop<kind, 0>(syn, s, in, out, flags, count, over);
    case kWireFreq:  // a glide
      return osc_loop<kind, kWireFreq>(syn, s, in, out, flags, count, over);
    case kWireAmp:  // a ring modulator
      return osc_loop<kind, kWireAmp>(syn, s, in, out, flags, count, over);
    default:
      return osc_loop<kind, kWireAny>(syn, s, in, out, flags, count, over);
  }
}

// Envelope: attack to 1, decay to sustain, sustain while held (one sample
// without hold), release to 0; a finished envelope disables itself. Each step
// runs as a loop of its own until the next step begins. Returns the samples
// computed: fewer than `count` when it finished.
template <unsigned wiring>
unsigned adsr_loop(SYNFUNC* s, const Inputs& in, float* out, unsigned count) {
  SYNADSR& e = s->adsr;
  char step = e.step;
  float level = e.level;
  const float attack = e.attack, decay = e.decay, sustain = e.sustain, release = e.release;
  const bool hold = s->hold;
  bool finished = false;
  float v = s->out;
  unsigned k = 0;
  {
    const float* __restrict signal = in.word[kAdsrSignal];
    const bool has_signal = wired(wiring, kWireSignal, signal);
    const unsigned signal_step = in.step[kAdsrSignal];
    float* __restrict dst = out;
    const auto emit = [&]() __attribute__((always_inline)) {
      v = has_signal ? level * signal[k * signal_step] : level;
      dst[k++] = v;
    };
    while (k < count && !finished) {
      switch (step) {
        case 'a':
          while (k < count) {
            level += attack;
            const bool top = level >= 1.0f;
            if (top) level = 1.0f;
            emit();
            if (top) {
              step = 'd';
              break;
            }
          }
          break;
        case 'd':
          while (k < count) {
            level -= decay;
            const bool low = sustain >= level;
            if (low) level = sustain;
            emit();
            if (low) {
              step = 's';
              break;
            }
          }
          break;
        case 's':
          // The level stays; without hold for exactly one sample.
          if (hold) {
            while (k < count) emit();
          } else {
            step = 'r';
            emit();
          }
          break;
        case 'r':
          while (k < count) {
            level -= release;
            const bool out_of_level = !(level > 0.0f);
            if (out_of_level) level = 0.0f;
            emit();
            if (out_of_level) {
              step = 'f';
              finished = true;
              break;
            }
          }
          break;
        default:
          level = 0.0f;
          emit();
          finished = true;
          break;
      }
    }
  }
  e.step = step;
  e.level = level;
  if (finished) {
    s->end = 1;
    s->type = -SYN_ADSR;
  }
  s->out = v;
  return k;
}

unsigned run_adsr(SYNFUNC* s, const Inputs& in, float* out, unsigned count) {
  if (in.word[kAdsrSignal]) return adsr_loop<kWireSignal>(s, in, out, count);
  return adsr_loop<0>(s, in, out, count);
}

// Lowpass: one pole plus a momentum term on the last output change.
template <unsigned wiring>
unsigned lowpass_loop(SYN* syn, SYNFUNC* s, const Inputs& in, float* out, unsigned count) {
  SYNFILTER& f = s->filt;
  float alpha = f.alpha, q = f.q, oldout = f.oldout, prev = s->out;
  const float q_alpha = syn->q_alpha;
  {
    const float* __restrict signal = in.word[kFiltSignal];
    const float* __restrict cutoff = in.word[kFiltCutoff];
    const float* __restrict q_in = in.word[kFiltQ];
    const bool has_signal = wired(wiring, kWireSignal, signal);
    const bool has_cutoff = wired(wiring, kWireCutoff, cutoff);
    const bool has_q = wired(wiring, kWireQ, q_in);
    const unsigned signal_step = in.step[kFiltSignal], cutoff_step = in.step[kFiltCutoff];
    const unsigned q_step = in.step[kFiltQ];
    float* __restrict dst = out;
    for (unsigned k = 0; k < count; k++) {
      if (has_cutoff) alpha = std::fabs(cutoff[k * cutoff_step]);
      const float x = has_signal ? signal[k * signal_step] : 0.0f;
      float v = prev + alpha * (x - prev);
      if (has_q) q = std::fabs(q_in[k * q_step]);
      v = v + (prev - oldout) * q * q_alpha;
      oldout = prev;
      prev = v;
      dst[k] = v;
    }
  }
  f.alpha = alpha;
  f.q = q;
  f.oldout = oldout;
  s->out = prev;
  return count;
}

unsigned run_lowpass(SYN* syn, SYNFUNC* s, const Inputs& in, float* out, unsigned count) {
  if (in.word[kFiltSignal] && !in.word[kFiltCutoff] && !in.word[kFiltQ]) {
    return lowpass_loop<kWireSignal>(syn, s, in, out, count);
  }
  return lowpass_loop<kWireAny>(syn, s, in, out, count);
}

unsigned run_highpass(SYNFUNC* s, const Inputs& in, float* out, unsigned count) {
  SYNFILTER& f = s->filt;
  float alpha = f.alpha, oldin = f.oldin, prev = s->out;
  {
    const float* __restrict signal = in.word[kFiltSignal];
    const float* __restrict cutoff = in.word[kFiltCutoff];
    const unsigned signal_step = in.step[kFiltSignal], cutoff_step = in.step[kFiltCutoff];
    float* __restrict dst = out;
    for (unsigned k = 0; k < count; k++) {
      if (cutoff) alpha = std::fabs(cutoff[k * cutoff_step]);
      const float x = signal ? signal[k * signal_step] : 0.0f;
      prev = alpha * (prev + x - oldin);
      oldin = x;
      dst[k] = prev;
    }
  }
  f.alpha = alpha;
  f.oldin = oldin;
  s->out = prev;
  return count;
}

// Ramp: a fixed step per sample until it passes `end`, then `end` for good.
template <bool rising>
void ramp_loop(float step, float end, float& prev, bool& reached, float* __restrict out,
               unsigned count) {
  for (unsigned k = 0; k < count; k++) {
    float v = prev + step;
    if (rising ? v > end : v < end) {
      v = end;
      reached = true;
    }
    prev = v;
    out[k] = v;
  }
}

unsigned run_ramp(SYNFUNC* s, float* out, unsigned count) {
  float prev = s->out;
  bool reached = s->end;
  if (s->ramp.step > 0.0f) {
    ramp_loop<true>(s->ramp.step, s->ramp.end, prev, reached, out, count);
  } else {
    ramp_loop<false>(s->ramp.step, s->ramp.end, prev, reached, out, count);
  }
  s->end = reached;
  s->out = prev;
  return count;
}

unsigned run_value(SYNFUNC* s, float* out, unsigned count) {
  for (unsigned k = 0; k < count; k++) out[k] = s->math.n;
  s->out = s->math.n;
  return count;
}

template <int kind>
unsigned run_math(SYNFUNC* s, const Inputs& in, float* out, unsigned count) {
  const float* __restrict a = in.word[0];
  const float* __restrict b = in.word[1];
  const unsigned as = in.step[0], bs = in.step[1];
  float v = 0.0f;
  for (unsigned k = 0; k < count; k++) {
    v = a && b ? (kind == SYN_MUL ? a[k * as] * b[k * bs] : a[k * as] + b[k * bs]) : 0.0f;
    out[k] = v;
  }
  s->out = v;
  return count;
}

// Advances stage s over `count` samples; 0 when it is not an enabled stage.
unsigned run_stage(SYN* syn, SYNFUNC* s, const Inputs& in, float* out, uint8_t* flags,
                   unsigned count, Oversample over) {
  switch (s->type) {
    case SYN_VAL:
      return run_value(s, out, count);
    case SYN_MUL:
      return run_math<SYN_MUL>(s, in, out, count);
    case SYN_ADD:
      return run_math<SYN_ADD>(s, in, out, count);
    case SYN_ADSR:
      return run_adsr(s, in, out, count);
    case SYN_HIGHPASS:
      return run_highpass(s, in, out, count);
    case SYN_LOWPASS:
      return run_lowpass(syn, s, in, out, count);
    case SYN_NOISE:
      return run_osc<SYN_NOISE>(syn, s, in, out, flags, count, over);
    case SYN_PULSE:
      return run_osc<SYN_PULSE>(syn, s, in, out, flags, count, over);
    case SYN_RAMP:
      return run_ramp(s, out, count);
    case SYN_SINE:
      return run_osc<SYN_SINE>(syn, s, in, out, flags, count, over);
    case SYN_TRIANGLE:
      return run_osc<SYN_TRIANGLE>(syn, s, in, out, flags, count, over);
    default:
      return 0;  // disabled or not a stage
  }
}

bool is_kind(int8_t type) {
  switch (type) {
    case SYN_VAL:
    case SYN_MUL:
    case SYN_ADD:
    case SYN_ADSR:
    case SYN_HIGHPASS:
    case SYN_LOWPASS:
    case SYN_NOISE:
    case SYN_PULSE:
    case SYN_RAMP:
    case SYN_SINE:
    case SYN_TRIANGLE:
      return true;
    default:
      return false;
  }
}

bool is_osc(int8_t type) {
  return type == SYN_SINE || type == SYN_NOISE || type == SYN_PULSE || type == SYN_TRIANGLE;
}

// Ramps and values read nothing: they can run ahead of the stages before them.
bool is_source(int8_t type) {
  return type == SYN_RAMP || type == SYN_VAL;
}

// Which of the five input words a kind reads (bit w = word w).
unsigned read_words(int8_t type) {
  switch (type) {
    case SYN_MUL:
    case SYN_ADD:
      return 0x3;
    case SYN_ADSR:
      return 1u << kAdsrSignal;
    case SYN_HIGHPASS:
      return (1u << kFiltSignal) | (1u << kFiltCutoff);
    case SYN_LOWPASS:
      return (1u << kFiltSignal) | (1u << kFiltCutoff) | (1u << kFiltQ);
    case SYN_NOISE:
      return (1u << kOscAmp) | (1u << kOscOff) | (1u << kOscFreq);
    case SYN_SINE:
      return (1u << kOscAmp) | (1u << kOscOff) | (1u << kOscSync) | (1u << kOscFreq);
    case SYN_PULSE:
    case SYN_TRIANGLE:
      return 0x1f;
    default:
      return 0;
  }
}

// Chunked rendering. Within a chunk each stage runs all its samples before
// the next stage starts, which gives the same numbers as running every stage
// once per sample whenever no stage needs a value that a later stage has yet
// to compute: every input reads an earlier stage, a stage that does not run
// (its `out` is constant), or a ramp or value stage, which run first (and are
// read one sample late when they sit above the reader, as in per-sample
// order). Sync reads an earlier oscillator or a constant flag; at most one
// noise stage draws from the shared generator. The mix is summed in stage
// order once every stage has run. Other graphs are rendered one sample at a
// time. The graph only changes between renders, when an envelope finishes and
// in the beat callback, so a plan is checked against the graph once per
// render and after each of those, and made anew when the graph changed.
//
// Within a chunk a stage only has to run after the stages it reads, so the
// plan orders stages by their height (the longest chain of readers below the
// end of the graph that hangs on them) and runs the stages of one height and
// kind side by side, four to a vector (a quad), a few quads per loop: the CPU
// then advances several filter or oscillator recurrences in the time of one.
// Every lane does exactly the float operations of the scalar kernel above, in
// the same order, so the results are the same to the bit; the kernels'
// branches become per-lane selects.
constexpr unsigned kChunk = 128;
constexpr unsigned kLanes = 4;
constexpr unsigned kJobQuads = 2;  // quads interleaved in one loop
constexpr unsigned kNone = ~0u;
// Stage outputs come from a pool: a row for a stage that runs alone, four
// rows for a quad. Padding lanes make a plan need more rows than it has
// stages; a graph that would need more than the pool holds (quads with two
// or three stages only, by the hundred) is rendered sample by sample.
constexpr unsigned kRow = kChunk + 4;
constexpr unsigned kPoolRows = SYN_MAX_STAGES + SYN_MAX_STAGES / 4;
constexpr unsigned kMaxQuads = kPoolRows / kLanes;
// What an input that is not connected reads in a filter.
constexpr float kSilence = 0.0f;

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// A job runs one stage with its scalar kernel, or quads of one kind.
enum JobKind : uint8_t {
  kJobStage,
  kJobTriangle,
  kJobPulse,
  kJobLowpass,
  kJobHighpass,
  kJobAdsr,
  kJobRamp,
};

struct Job {
  JobKind kind;
  uint8_t quads;
  uint16_t first;  // the stage, or the first of the job's quads
};

// How a quad reads an input word: as whole vectors from the quad it reads
// (its lanes read the same lanes there), as four values that hold through
// the render, or lane by lane, gathered into a staging buffer first.
enum InputForm : uint8_t { kInputNone, kInputWhole, kInputHeld, kInputGathered };

struct QuadInput {
  const float* at;  // the lanes' values of sample k: at[k * step] .. at[k * step + 3]
  unsigned step;    // 0 (held) or kLanes
  InputForm form;
};

struct Quad {
  SYNFUNC* lane[kLanes];  // padding lanes read `padding` and are never written back
  unsigned stage[kLanes];
  unsigned real;          // bit l: lane l holds a stage
  unsigned slot;          // position within its job, which picks its staging buffers
  float* out;             // [k + 1][lane]: sample k; [0][lane]: the value before the chunk
  uint8_t* flags;         // [k][lane]: reset flags, when a later oscillator syncs to a lane
  QuadInput in[5];        // by input word
  I4 wired[5];            // lanes whose input word is connected
  alignas(16) float held[5][kLanes];  // values of held inputs, refreshed for each chunk
  const float* source[5][kLanes];     // where held and gathered inputs come from, lane by lane
  unsigned source_step[5][kLanes];
};

// What a plan depends on, stage by stage.
struct StageShape {
  int8_t type;
  uint8_t mix;
  int32_t in[5];
};

struct RenderScratch {
  // The graph the plan was made for: it holds while this is unchanged.
  const SYN* shape_of;
  unsigned shape_stages, shape_steps;
  bool chunked;
  StageShape shape[SYN_MAX_STAGES];
  alignas(16) float pool[kPoolRows * kRow];
  alignas(16) uint8_t flag_pool[kPoolRows * kChunk];
  alignas(16) float staging[kJobQuads][5][kChunk * kLanes];
  unsigned rows_used;
  bool pool_short;  // the plan needed more rows than the pool has
  // Per stage, for stages below `stages`:
  bool runs[SYN_MAX_STAGES];    // computed
  bool synced[SYN_MAX_STAGES];  // a later oscillator reads its reset flags
  float* at[SYN_MAX_STAGES];    // [0]: `out` before the chunk, [(k + 1) * stride]: sample k
  unsigned stride[SYN_MAX_STAGES];
  uint8_t* flag_at[SYN_MAX_STAGES];  // reset flag of sample k at [k * stride]
  unsigned quad_lane[SYN_MAX_STAGES];  // quad x kLanes + lane for a stage in a quad, else kNone
  unsigned height[SYN_MAX_STAGES];
  unsigned done[SYN_MAX_STAGES];  // samples computed in this chunk (mixing stages)
  Inputs in[SYN_MAX_STAGES];      // where a stage run alone reads its inputs
  Quad quads[kMaxQuads];
  unsigned nquads;
  Job jobs[SYN_MAX_STAGES];
  unsigned njobs;
  unsigned mixers[SYN_MAX_STAGES];  // mixing stages in index order
  unsigned nmixers;
  // The mix, four samples to a slot: the quads that hold mixers give four
  // slots each (one per lane, after a transpose), mixing rows one each;
  // mix_slot is each mixer's slot. Two rounds of slots at a time.
  unsigned mix_quads[kMaxQuads], nmix_quads;
  const float* mix_rows[SYN_MAX_STAGES];
  unsigned nmix_rows;
  unsigned mix_slot[SYN_MAX_STAGES];
  F4 mix_block[2 * (kMaxQuads * kLanes + SYN_MAX_STAGES)];
  unsigned order[SYN_MAX_STAGES];           // the plan's stage order by height
  unsigned count_at[SYN_MAX_STAGES + 1];    // the plan's counting sort
  SYNFUNC padding;                          // what padding lanes read
};
// One per rendering thread; the audio thread is the only one in the program.
thread_local RenderScratch scratch;

// Inputs may name stages at or above n too: those never run.
bool runs(int32_t j, unsigned n) {
  return connected(j) && static_cast<unsigned>(j) < n && scratch.runs[j];
}

bool chunkable(const SYNFUNC* st, unsigned n) {
  int noise = 0;
  for (unsigned i = 0; i < n; i++) {
    if (!scratch.runs[i]) continue;
    const SYNFUNC& s = st[i];
    if (s.type == SYN_NOISE && ++noise > 1) return false;
    const unsigned words = read_words(s.type);
    for (size_t w = 0; w < 5; w++) {
      const int32_t j = s.in.signal[w];
      if (!(words & (1u << w)) || !runs(j, n)) continue;
      const bool above = static_cast<unsigned>(j) >= i;
      // Only an oscillator's reset flag changes while rendering.
      if (w == kOscSync && is_osc(s.type)) {
        if (above && is_osc(st[j].type)) return false;
      } else if (above && !is_source(st[j].type)) {
        return false;
      }
    }
  }
  return true;
}

struct Source {
  const float* at;  // sample k at at[k * step]
  unsigned step;
};

// Where stage i reads stage j (connected) in chunk order: a stage below in
// the same sample, a source above one sample late, a stage that does not run
// its constant `out`.
Source source_of(const SYNFUNC* st, unsigned i, int32_t j, unsigned n) {
  if (!runs(j, n)) return {&st[j].out, 0};
  const unsigned stride = scratch.stride[j];
  return {static_cast<unsigned>(j) < i ? scratch.at[j] + stride : scratch.at[j], stride};
}

Inputs chunk_inputs(const SYNFUNC* st, unsigned i, unsigned n) {
  const SYNFUNC& s = st[i];
  Inputs in = {};
  const unsigned words = read_words(s.type);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = s.in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    if (w == kOscSync && is_osc(s.type)) {
      if (runs(j, n) && is_osc(st[j].type) && static_cast<unsigned>(j) < i) {
        in.sync = scratch.flag_at[j];
        in.sync_step = scratch.stride[j];
      } else {
        in.sync = &st[j].reset;
        in.sync_step = 0;
      }
      continue;
    }
    const Source src = source_of(st, i, j, n);
    in.word[w] = src.at;
    in.step[w] = src.step;
  }
  return in;
}

// Per-sample order: inputs read the stages' `out` directly.
Inputs live_inputs(const SYNFUNC* st, unsigned i) {
  Inputs in = {};
  const unsigned words = read_words(st[i].type);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = st[i].in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    if (w == kOscSync && is_osc(st[i].type)) {
      in.sync = &st[j].reset;
    } else {
      in.word[w] = &st[j].out;
    }
  }
  return in;
}

// The quad kind a stage can run in. Sync, a duty input, oversampling and
// modulated filter coefficients stay with the scalar kernels.
JobKind group_kind(const SYNFUNC& s, Oversample over) {
  switch (s.type) {
    case SYN_TRIANGLE:
    case SYN_PULSE:
      if (over.steps != 1 || connected(s.osc_in.sync) || connected(s.osc_in.duty)) return kJobStage;
      return s.type == SYN_TRIANGLE ? kJobTriangle : kJobPulse;
    case SYN_LOWPASS:
      return connected(s.filt_in.cutoff) || connected(s.filt_in.q) ? kJobStage : kJobLowpass;
    case SYN_HIGHPASS:
      return connected(s.filt_in.cutoff) ? kJobStage : kJobHighpass;
    case SYN_ADSR:
      return kJobAdsr;
    case SYN_RAMP:
      return kJobRamp;
    default:
      return kJobStage;
  }
}

// The input words a quad kind reads; lanes are lined up by the first
// connected one.
unsigned group_words(JobKind kind) {
  switch (kind) {
    case kJobTriangle:
    case kJobPulse:
      return (1u << kOscAmp) | (1u << kOscOff) | (1u << kOscFreq);
    case kJobLowpass:
    case kJobHighpass:
      return 1u << kFiltSignal;
    case kJobAdsr:
      return 1u << kAdsrSignal;
    default:
      return 0;
  }
}

// Takes `rows` rows of the pool and the flag rows that go with them; false
// when the pool is short.
bool take_rows(unsigned rows, float** at, uint8_t** flags) {
  if (scratch.rows_used + rows > kPoolRows) {
    scratch.pool_short = true;
    return false;
  }
  *at = scratch.pool + scratch.rows_used * kRow;
  *flags = scratch.flag_pool + scratch.rows_used * kChunk;
  scratch.rows_used += rows;
  return true;
}

void add_stage(SYNFUNC* st, unsigned n, unsigned i) {
  if (!take_rows(1, &scratch.at[i], &scratch.flag_at[i])) return;
  scratch.stride[i] = 1;
  scratch.in[i] = chunk_inputs(st, i, n);
  scratch.jobs[scratch.njobs++] = {kJobStage, 1, static_cast<uint16_t>(i)};
}

// Lane l's source for input word w of a quad kind; false when the lane
// ignores the word (its kernel tests `wired`).
bool lane_source(const SYNFUNC* st, unsigned i, size_t w, JobKind kind, unsigned n, Source* src) {
  const SYNFUNC& s = st[i];
  const int32_t j = s.in.signal[w];
  if (connected(j)) {
    *src = source_of(st, i, j, n);
    return true;
  }
  if (kind == kJobTriangle || kind == kJobPulse) {
    if (w == kOscAmp) *src = {&s.osc.amp, 0};
    if (w == kOscOff) *src = {&s.osc.off, 0};
    return w != kOscFreq;
  }
  if (kind == kJobLowpass || kind == kJobHighpass) {
    *src = {&kSilence, 0};
    return true;
  }
  return false;
}

// Makes a quad of the stages lane[] (kNone: padding): its output block and
// how it reads each input word, as whole vectors when the lanes read the
// same lanes of one quad, as constants when they read values that hold, and
// else gathered lane by lane before each chunk.
void add_quad(SYNFUNC* st, unsigned n, JobKind kind, const unsigned* lane) {
  float* out;
  uint8_t* flags;
  if (!take_rows(kLanes, &out, &flags)) return;
  const unsigned qi = scratch.nquads++;
  Quad& q = scratch.quads[qi];
  q.real = 0;
  q.out = out;
  q.flags = nullptr;
  for (unsigned l = 0; l < kLanes; l++) {
    const unsigned i = lane[l];
    q.stage[l] = i;
    q.lane[l] = i == kNone ? &scratch.padding : &st[i];
    if (i == kNone) continue;
    q.real |= 1u << l;
    scratch.at[i] = q.out + l;
    scratch.stride[i] = kLanes;
    scratch.flag_at[i] = flags + l;
    scratch.quad_lane[i] = qi * kLanes + l;
    if (scratch.synced[i]) q.flags = flags;
  }
  const unsigned words = group_words(kind);
  for (size_t w = 0; w < 5; w++) {
    QuadInput& in = q.in[w];
    in = {nullptr, 0, kInputNone};
    q.wired[w] = I4{};
    if (!(words & (1u << w))) continue;
    Source src[kLanes] = {};  // only read where a lane cares
    bool cares[kLanes];
    bool constant = true, whole = true;
    const float* base = nullptr;
    for (unsigned l = 0; l < kLanes; l++) {
      const unsigned i = lane[l];
      cares[l] = i != kNone && lane_source(st, i, w, kind, n, &src[l]);
      if (i != kNone && connected(st[i].in.signal[w])) q.wired[w][l] = -1;
      if (!cares[l]) continue;
      if (src[l].step != 0) constant = false;
      if (src[l].step != kLanes || (base && src[l].at - l != base)) {
        whole = false;
      } else {
        base = src[l].at - l;
      }
    }
    for (unsigned l = 0; l < kLanes; l++) {
      q.source[w][l] = cares[l] ? src[l].at : &kSilence;
      q.source_step[w][l] = cares[l] ? src[l].step : 0;
    }
    if (constant) {
      in = {q.held[w], 0, kInputHeld};
    } else if (whole) {
      in = {base, kLanes, kInputWhole};
    } else {
      in = {nullptr, kLanes, kInputGathered};  // the staging buffer is its job's
    }
  }
}

// The quad lane that stage i's first input comes from, or kNone.
unsigned lead_lane(const SYNFUNC* st, unsigned i, JobKind kind, unsigned n) {
  const unsigned words = group_words(kind);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = st[i].in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    return runs(j, n) && static_cast<unsigned>(j) < i ? scratch.quad_lane[j] : kNone;
  }
  return kNone;
}

// Runs `count` stages (in index order) of one quad kind side by side. A stage
// goes to the lane of the quad lane it reads, so that chains of equal graphs
// stay in step and read whole vectors; the rest are packed in index order.
void add_group(SYNFUNC* st, unsigned n, JobKind kind, unsigned* members, unsigned count) {
  unsigned key[SYN_MAX_STAGES];
  for (unsigned m = 0; m < count; m++) key[m] = lead_lane(st, members[m], kind, n);
  // Insertion sort by source lane, stable so that ties keep index order.
  for (unsigned m = 1; m < count; m++) {
    const unsigned i = members[m], k = key[m];
    unsigned p = m;
    for (; p > 0 && key[p - 1] > k; p--) {
      members[p] = members[p - 1];
      key[p] = key[p - 1];
    }
    members[p] = i;
    key[p] = k;
  }
  const unsigned first_quad = scratch.nquads;
  unsigned rest[SYN_MAX_STAGES];
  unsigned nrest = 0;
  for (unsigned m = 0; m < count;) {
    unsigned e = m + 1;
    while (e < count && key[m] != kNone && key[e] / kLanes == key[m] / kLanes) e++;
    unsigned lane[kLanes] = {kNone, kNone, kNone, kNone};
    unsigned placed = 0;
    if (key[m] != kNone && e - m >= 2) {
      for (unsigned r = m; r < e; r++) {
        unsigned& at = lane[key[r] % kLanes];
        if (at == kNone) {
          at = members[r];
          placed++;
        } else {
          rest[nrest++] = members[r];
        }
      }
    }
    if (placed >= 2) {
      add_quad(st, n, kind, lane);
    } else {
      for (unsigned r = m; r < e; r++) {
        if (placed == 0 || lane[key[r] % kLanes] == members[r]) rest[nrest++] = members[r];
      }
    }
    m = e;
  }
  std::sort(rest, rest + nrest);
  for (unsigned r = 0; r < nrest; r += kLanes) {
    if (nrest - r == 1) {
      add_stage(st, n, rest[r]);
      break;
    }
    unsigned lane[kLanes] = {kNone, kNone, kNone, kNone};
    for (unsigned l = 0; l < kLanes && r + l < nrest; l++) lane[l] = rest[r + l];
    add_quad(st, n, kind, lane);
  }
  for (unsigned qi = first_quad; qi < scratch.nquads; qi += kJobQuads) {
    const unsigned quads = scratch.nquads - qi < kJobQuads ? scratch.nquads - qi : kJobQuads;
    for (unsigned g = 0; g < quads; g++) {
      Quad& q = scratch.quads[qi + g];
      q.slot = g;
      for (size_t w = 0; w < 5; w++) {
        if (q.in[w].form == kInputGathered) q.in[w].at = scratch.staging[g][w];
      }
    }
    scratch.jobs[scratch.njobs++] = {kind, static_cast<uint8_t>(quads), static_cast<uint16_t>(qi)};
  }
}

// Runs the stages of `members` that can share quads as quads, the others alone.
void add_stages(SYNFUNC* st, unsigned n, Oversample over, const unsigned* members,
                unsigned count) {
  static constexpr JobKind kKinds[] = {kJobTriangle, kJobPulse, kJobLowpass,
                                       kJobHighpass, kJobAdsr,  kJobRamp};
  unsigned group[SYN_MAX_STAGES];
  for (JobKind kind : kKinds) {
    unsigned size = 0;
    for (unsigned m = 0; m < count; m++) {
      if (group_kind(st[members[m]], over) == kind) group[size++] = members[m];
    }
    if (size >= 2) {
      add_group(st, n, kind, group, size);
    } else if (size == 1) {
      add_stage(st, n, group[0]);
    }
  }
  for (unsigned m = 0; m < count; m++) {
    if (group_kind(st[members[m]], over) == kJobStage) add_stage(st, n, members[m]);
  }
}

bool same_shape(const SYN* syn, unsigned n, Oversample over) {
  if (scratch.shape_of != syn || scratch.shape_stages != n || scratch.shape_steps != over.steps) {
    return false;
  }
  for (unsigned i = 0; i < n; i++) {
    const SYNFUNC& s = syn->stage[i];
    const StageShape& shape = scratch.shape[i];
    if (s.type != shape.type || s.mix != shape.mix ||
        std::memcmp(s.in.signal, shape.in, sizeof(shape.in)) != 0) {
      return false;
    }
  }
  return true;
}

void keep_shape(const SYN* syn, unsigned n, Oversample over) {
  scratch.shape_of = syn;
  scratch.shape_stages = n;
  scratch.shape_steps = over.steps;
  for (unsigned i = 0; i < n; i++) {
    const SYNFUNC& s = syn->stage[i];
    StageShape& shape = scratch.shape[i];
    shape.type = s.type;
    shape.mix = s.mix;
    std::memcpy(shape.in, s.in.signal, sizeof(shape.in));
  }
}

bool make_plan(SYN* syn, unsigned n, Oversample over);

// Plans a render of stages 0 .. n-1, or keeps the last plan when the graph
// is still the one it was made for; true when the render can go in chunks.
// Parameters and stage states are read when the stages run, so only the
// kinds, the wiring and the mix flags count.
bool plan(SYN* syn, unsigned n, Oversample over) {
  if (same_shape(syn, n, over)) return scratch.chunked;
  keep_shape(syn, n, over);
  scratch.chunked = make_plan(syn, n, over);
  return scratch.chunked;
}

bool make_plan(SYN* syn, unsigned n, Oversample over) {
  SYNFUNC* st = syn->stage;
  scratch.nmixers = 0;
  for (unsigned i = 0; i < n; i++) {
    scratch.runs[i] = is_kind(st[i].type);
    if (scratch.runs[i] && st[i].mix) scratch.mixers[scratch.nmixers++] = i;
  }
  if (!chunkable(st, n)) {
    for (unsigned i = 0; i < n; i++) {
      if (scratch.runs[i]) scratch.in[i] = live_inputs(st, i);
    }
    return false;
  }
  scratch.rows_used = 0;
  scratch.pool_short = false;
  scratch.nquads = 0;
  scratch.njobs = 0;
  // Padding oscillator lanes stand still mid-cycle, clear of the wrap tests.
  scratch.padding.osc.phase = 0.5f;
  for (unsigned i = 0; i < n; i++) {
    scratch.synced[i] = false;
    scratch.height[i] = 0;
    scratch.quad_lane[i] = kNone;
  }
  // A stage is one higher than the highest stage that reads it in the same
  // sample; sources run first and have no height.
  unsigned top = 0;
  for (unsigned i = n; i-- > 0;) {
    if (!scratch.runs[i] || is_source(st[i].type)) continue;
    const unsigned words = read_words(st[i].type);
    for (size_t w = 0; w < 5; w++) {
      const int32_t j = st[i].in.signal[w];
      if (!(words & (1u << w)) || !runs(j, n) || static_cast<unsigned>(j) >= i) continue;
      if (w == kOscSync && is_osc(st[i].type) && is_osc(st[j].type)) scratch.synced[j] = true;
      if (is_source(st[j].type)) continue;
      const unsigned h = scratch.height[i] + 1;
      if (h > scratch.height[j]) scratch.height[j] = h;
      if (h > top) top = h;
    }
  }
  unsigned count = 0;
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i] && is_source(st[i].type)) scratch.order[count++] = i;
  }
  add_stages(st, n, over, scratch.order, count);
  // The others by height, highest first, each height in index order.
  unsigned* const start = scratch.count_at;
  for (unsigned b = 0; b <= top + 1; b++) start[b] = 0;
  count = 0;
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i] && !is_source(st[i].type)) {
      start[top - scratch.height[i] + 1]++;
      count++;
    }
  }
  for (unsigned b = 1; b <= top + 1; b++) start[b] += start[b - 1];
  for (unsigned i = 0; i < n; i++) {
    if (scratch.runs[i] && !is_source(st[i].type)) {
      scratch.order[start[top - scratch.height[i]]++] = i;
    }
  }
  for (unsigned first = 0; first < count;) {
    const unsigned h = scratch.height[scratch.order[first]];
    unsigned last = first + 1;
    while (last < count && scratch.height[scratch.order[last]] == h) last++;
    add_stages(st, n, over, scratch.order + first, last - first);
    first = last;
  }
  if (scratch.pool_short) {
    for (unsigned i = 0; i < n; i++) {
      if (scratch.runs[i]) scratch.in[i] = live_inputs(st, i);
    }
    return false;
  }
  scratch.nmix_quads = 0;
  scratch.nmix_rows = 0;
  for (unsigned m = 0; m < scratch.nmixers; m++) {
    const unsigned i = scratch.mixers[m];
    if (scratch.quad_lane[i] == kNone) continue;
    const unsigned quad = scratch.quad_lane[i] / kLanes;
    unsigned t = 0;
    while (t < scratch.nmix_quads && scratch.mix_quads[t] != quad) t++;
    if (t == scratch.nmix_quads) scratch.mix_quads[scratch.nmix_quads++] = quad;
    scratch.mix_slot[m] = t * kLanes + scratch.quad_lane[i] % kLanes;
  }
  for (unsigned m = 0; m < scratch.nmixers; m++) {
    const unsigned i = scratch.mixers[m];
    if (scratch.quad_lane[i] != kNone) continue;
    scratch.mix_slot[m] = scratch.nmix_quads * kLanes + scratch.nmix_rows;
    scratch.mix_rows[scratch.nmix_rows++] = scratch.at[i];
  }
  return true;
}

// Quad kernels. Each mirrors its scalar kernel operation for operation. A
// kernel runs Q vectors of L lanes side by side, a job's Q x L / 4 quads:
// L = 4 is one quad to a vector, L = 8 two, on CPUs with AVX2, for which the
// jobs run in a copy of the kernels built for them. Kernels and helpers are
// always inlined into that copy and into the plain one, so that each copy's
// vector code is its own and no vector crosses a call; the loops over a
// job's vectors are unrolled so that their states stay in registers.
// 8-lane vectors pass only between inlined helpers, never through a call.
// (To the end of the file: templates are instantiated there.)
#pragma GCC diagnostic ignored "-Wpsabi"

template <unsigned L>
struct Lanes {
  typedef float F __attribute__((vector_size(sizeof(float) * L)));
  typedef int32_t I __attribute__((vector_size(sizeof(int32_t) * L)));
  static constexpr unsigned kQuads = L / kLanes;
};

[[gnu::always_inline]] inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

[[gnu::always_inline]] inline void store4(float* p, const F4& v) {
  std::memcpy(p, &v, sizeof(v));
}

template <typename V, typename T>
[[gnu::always_inline]] inline V splat(T x) {
  V v;
  for (unsigned l = 0; l < sizeof(V) / sizeof(v[0]); l++) v[l] = x;
  return v;
}

// Lane by lane a where the mask is set, else b (masks are all ones or zeros).
// The builtin, not std::bit_cast: that is a call in unoptimised builds, and
// an 8-lane vector must not cross a call into code built without AVX.
template <typename I, typename V>
[[gnu::always_inline]] inline V pick(const I& mask, const V& a, const V& b) {
  return __builtin_bit_cast(V, (mask & __builtin_bit_cast(I, a)) | (~mask & __builtin_bit_cast(I, b)));
}

// The two quads of an 8-lane vector.
template <typename V>
[[gnu::always_inline]] inline auto low(const V& v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}

template <typename V>
[[gnu::always_inline]] inline auto high(const V& v) {
  return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

// Bit l set when lane l of the mask is set.
[[gnu::always_inline]] inline unsigned lane_bits(const I4& mask) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_ps(__builtin_bit_cast(__m128, mask)));
#else
  return (mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8);
#endif
}

template <typename I>
[[gnu::always_inline]] inline bool any(const I& mask) {
  if constexpr (sizeof(I) == sizeof(I4)) {
    return lane_bits(mask) != 0;
  } else {
    return lane_bits(low(mask) | high(mask)) != 0;
  }
}

template <typename I>
[[gnu::always_inline]] inline bool all(const I& mask) {
  if constexpr (sizeof(I) == sizeof(I4)) {
    return lane_bits(mask) == 0xf;
  } else {
    return lane_bits(low(mask) & high(mask)) == 0xf;
  }
}

template <unsigned L>
[[gnu::always_inline]] inline typename Lanes<L>::F load_lanes(const float* const* at) {
  if constexpr (L == kLanes) {
    return load4(at[0]);
  } else {
    return __builtin_shufflevector(load4(at[0]), load4(at[1]), 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

template <unsigned L>
[[gnu::always_inline]] inline void store_lanes(float* const* at, const typename Lanes<L>::F& v) {
  if constexpr (L == kLanes) {
    store4(at[0], v);
  } else {
    store4(at[0], low(v));
    store4(at[1], high(v));
  }
}

// An input of one vector, read quad by quad, one sample after another.
template <unsigned L>
struct Stream {
  const float* at[Lanes<L>::kQuads];
  unsigned step[Lanes<L>::kQuads];

  [[gnu::always_inline]] typename Lanes<L>::F next() {
    const typename Lanes<L>::F v = load_lanes<L>(at);
    for (unsigned q = 0; q < Lanes<L>::kQuads; q++) at[q] += step[q];
    return v;
  }
};

template <unsigned L>
[[gnu::always_inline]] inline Stream<L> stream(const Quad* qs, size_t w) {
  Stream<L> s;
  for (unsigned q = 0; q < Lanes<L>::kQuads; q++) {
    s.at[q] = qs[q].in[w].at;
    s.step[q] = qs[q].in[w].step;
  }
  return s;
}

// The output of one vector: [0] is written first, then one sample after another.
template <unsigned L>
struct Sink {
  float* at[Lanes<L>::kQuads];

  [[gnu::always_inline]] void put(const typename Lanes<L>::F& v) {
    for (unsigned q = 0; q < Lanes<L>::kQuads; q++) at[q] += kLanes;
    store_lanes<L>(at, v);
  }
};

template <unsigned L>
[[gnu::always_inline]] inline Sink<L> sink(const Quad* qs, const typename Lanes<L>::F& before) {
  Sink<L> s;
  for (unsigned q = 0; q < Lanes<L>::kQuads; q++) s.at[q] = qs[q].out;
  store_lanes<L>(s.at, before);
  return s;
}

// A field of the lanes' stages.
template <unsigned L, typename Get>
[[gnu::always_inline]] inline typename Lanes<L>::F lanes(const Quad* qs, Get get) {
  typename Lanes<L>::F v;
  for (unsigned l = 0; l < L; l++) v[l] = get(*qs[l / kLanes].lane[l % kLanes]);
  return v;
}

template <unsigned L, typename Get>
[[gnu::always_inline]] inline typename Lanes<L>::I int_lanes(const Quad* qs, Get get) {
  typename Lanes<L>::I v;
  for (unsigned l = 0; l < L; l++) v[l] = get(*qs[l / kLanes].lane[l % kLanes]);
  return v;
}

// Stores the lanes of v into their stages (not into padding lanes).
template <unsigned L, typename V, typename Put>
[[gnu::always_inline]] inline void put_lanes(const Quad* qs, const V& v, Put put) {
  for (unsigned l = 0; l < L; l++) {
    const Quad& q = qs[l / kLanes];
    if (q.real & (1u << (l % kLanes))) put(*q.lane[l % kLanes], v[l]);
  }
}

template <unsigned L>
[[gnu::always_inline]] inline typename Lanes<L>::I real_lanes(const Quad* qs) {
  typename Lanes<L>::I v;
  for (unsigned l = 0; l < L; l++) v[l] = qs[l / kLanes].real & (1u << (l % kLanes)) ? -1 : 0;
  return v;
}

template <unsigned L>
[[gnu::always_inline]] inline typename Lanes<L>::I wired_lanes(const Quad* qs, size_t w) {
  typename Lanes<L>::I v;
  for (unsigned l = 0; l < L; l++) v[l] = qs[l / kLanes].wired[w][l % kLanes];
  return v;
}

// Brings a quad's held and gathered inputs up to date for the chunk.
void prepare(Quad& q, unsigned count) {
  for (size_t w = 0; w < 5; w++) {
    QuadInput& in = q.in[w];
    if (in.form == kInputHeld) {
      for (unsigned l = 0; l < kLanes; l++) q.held[w][l] = *q.source[w][l];
    } else if (in.form == kInputGathered) {
      float* __restrict dst = scratch.staging[q.slot][w];
      for (unsigned l = 0; l < kLanes; l++) {
        const float* __restrict src = q.source[w][l];
        const unsigned step = q.source_step[w][l];
        for (unsigned k = 0; k < count; k++) dst[k * kLanes + l] = src[k * step];
      }
    }
  }
}

template <int kind, unsigned L, unsigned Q, bool has_freq>
[[gnu::always_inline]] inline void osc_quads(Quad* qs, unsigned count, float inv) {
  typedef typename Lanes<L>::F F;
  typedef typename Lanes<L>::I I;
  constexpr unsigned kQuads = Lanes<L>::kQuads;
  const F zero = splat<F>(0.0f), one = splat<F>(1.0f), two = splat<F>(2.0f), vinv = splat<F>(inv);
  F phase[Q], phasestep[Q], duty[Q], steprise[Q], stepfall[Q], v[Q];
  I reset[Q], freq_wired[Q];
  Stream<L> amp[Q], off[Q], freq[Q];
  Sink<L> out[Q];
  uint8_t* flags[Q][kQuads];
  bool flagged[Q];
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* q = qs + g * kQuads;
    phase[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.osc.phase; });
    phasestep[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.osc.phasestep; });
    duty[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.osc.duty; });
    steprise[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.osc.steprise; });
    stepfall[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.osc.stepfall; });
    v[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.out; });
    reset[g] = splat<I>(0);
    freq_wired[g] = wired_lanes<L>(q, kOscFreq);
    amp[g] = stream<L>(q, kOscAmp);
    off[g] = stream<L>(q, kOscOff);
    freq[g] = stream<L>(q, kOscFreq);
    out[g] = sink<L>(q, v[g]);
    flagged[g] = false;
    for (unsigned h = 0; h < kQuads; h++) {
      flags[g][h] = q[h].flags;
      flagged[g] |= flags[g][h] != nullptr;
    }
  }
  for (unsigned k = 0; k < count; k++) {
#pragma GCC unroll 4
    for (unsigned g = 0; g < Q; g++) {
      F ph = phase[g] + phasestep[g];
      if (has_freq) {
        phasestep[g] = pick(freq_wired[g], freq[g].next() * vinv, phasestep[g]);
      }
      // While every phase is within (0, 2) a wrap is one past 1, and
      // wrap_phase gives exactly phase - 1; otherwise lane by lane.
      I wrap;
      if (__builtin_expect(all((ph > zero) & (ph < two)), 1)) {
        wrap = ph >= one;
        ph = pick(wrap, ph - one, ph);
      } else {
        wrap = (ph >= one) | (ph <= zero);
        for (unsigned l = 0; l < L; l++) {
          if (wrap[l]) ph[l] = wrap_phase(ph[l]);
        }
      }
      phase[g] = ph;
      reset[g] = wrap;
      F wave;
      if (kind == SYN_PULSE) {
        wave = pick(duty[g] > ph, one, -one);
      } else {
        wave = pick(duty[g] > ph, one - steprise[g] * ph, one - (one - ph) * stepfall[g]);
      }
      v[g] = (zero + (wave * amp[g].next() + off[g].next())) * vinv;
      out[g].put(v[g]);
      if (!flagged[g]) continue;
      for (unsigned h = 0; h < kQuads; h++) {
        if (!flags[g][h]) continue;
        uint8_t* at = flags[g][h] + k * kLanes;
        for (unsigned l = 0; l < kLanes; l++) at[l] = wrap[h * kLanes + l] ? 1 : 0;
      }
    }
  }
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* q = qs + g * kQuads;
    put_lanes<L>(q, phase[g], [](SYNFUNC& s, float x) { s.osc.phase = x; });
    put_lanes<L>(q, phasestep[g], [](SYNFUNC& s, float x) { s.osc.phasestep = x; });
    put_lanes<L>(q, reset[g], [](SYNFUNC& s, int32_t x) { s.reset = x ? 1 : 0; });
    put_lanes<L>(q, v[g], [](SYNFUNC& s, float x) { s.out = x; });
  }
}

template <unsigned L, unsigned Q>
[[gnu::always_inline]] inline void lowpass_quads(Quad* qs, unsigned count, float q_alpha) {
  typedef typename Lanes<L>::F F;
  constexpr unsigned kQuads = Lanes<L>::kQuads;
  const F qa = splat<F>(q_alpha);
  F prev[Q], oldout[Q], alpha[Q], q[Q];
  Stream<L> signal[Q];
  Sink<L> out[Q];
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* quads = qs + g * kQuads;
    prev[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.out; });
    oldout[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.filt.oldout; });
    alpha[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.filt.alpha; });
    q[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.filt.q; });
    signal[g] = stream<L>(quads, kFiltSignal);
    out[g] = sink<L>(quads, prev[g]);
  }
  for (unsigned k = 0; k < count; k++) {
#pragma GCC unroll 4
    for (unsigned g = 0; g < Q; g++) {
      const F x = signal[g].next();
      F v = prev[g] + alpha[g] * (x - prev[g]);
      v = v + (prev[g] - oldout[g]) * q[g] * qa;
      oldout[g] = prev[g];
      prev[g] = v;
      out[g].put(v);
    }
  }
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* quads = qs + g * kQuads;
    put_lanes<L>(quads, oldout[g], [](SYNFUNC& s, float x) { s.filt.oldout = x; });
    put_lanes<L>(quads, prev[g], [](SYNFUNC& s, float x) { s.out = x; });
  }
}

template <unsigned L, unsigned Q>
[[gnu::always_inline]] inline void highpass_quads(Quad* qs, unsigned count) {
  typedef typename Lanes<L>::F F;
  constexpr unsigned kQuads = Lanes<L>::kQuads;
  F prev[Q], oldin[Q], alpha[Q];
  Stream<L> signal[Q];
  Sink<L> out[Q];
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* quads = qs + g * kQuads;
    prev[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.out; });
    oldin[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.filt.oldin; });
    alpha[g] = lanes<L>(quads, [](const SYNFUNC& s) { return s.filt.alpha; });
    signal[g] = stream<L>(quads, kFiltSignal);
    out[g] = sink<L>(quads, prev[g]);
  }
  for (unsigned k = 0; k < count; k++) {
#pragma GCC unroll 4
    for (unsigned g = 0; g < Q; g++) {
      const F x = signal[g].next();
      prev[g] = alpha[g] * (prev[g] + x - oldin[g]);
      oldin[g] = x;
      out[g].put(prev[g]);
    }
  }
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* quads = qs + g * kQuads;
    put_lanes<L>(quads, oldin[g], [](SYNFUNC& s, float x) { s.filt.oldin = x; });
    put_lanes<L>(quads, prev[g], [](SYNFUNC& s, float x) { s.out = x; });
  }
}

template <unsigned L, unsigned Q>
[[gnu::always_inline]] inline void ramp_quads(Quad* qs, unsigned count) {
  typedef typename Lanes<L>::F F;
  typedef typename Lanes<L>::I I;
  constexpr unsigned kQuads = Lanes<L>::kQuads;
  const F zero = splat<F>(0.0f);
  F prev[Q], step[Q], end[Q];
  I rising[Q], reached[Q];
  Sink<L> out[Q];
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* q = qs + g * kQuads;
    prev[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.out; });
    step[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.ramp.step; });
    end[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.ramp.end; });
    rising[g] = step[g] > zero;
    reached[g] = int_lanes<L>(q, [](const SYNFUNC& s) { return s.end ? -1 : 0; });
    out[g] = sink<L>(q, prev[g]);
  }
  for (unsigned k = 0; k < count; k++) {
#pragma GCC unroll 4
    for (unsigned g = 0; g < Q; g++) {
      F v = prev[g] + step[g];
      const I hit = pick(rising[g], v > end[g], v < end[g]);
      // Mostly no lane is at its end: keep the select off the value's chain.
      if (any(hit)) {
        v = pick(hit, end[g], v);
        reached[g] |= hit;
      }
      prev[g] = v;
      out[g].put(v);
    }
  }
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* q = qs + g * kQuads;
    put_lanes<L>(q, reached[g], [](SYNFUNC& s, int32_t x) { s.end = x ? 1 : 0; });
    put_lanes<L>(q, prev[g], [](SYNFUNC& s, float x) { s.out = x; });
  }
}

// Envelopes. While every lane is in the same step (the usual case: most of
// an envelope's life is one long attack, decay or release) the lanes run
// that step's loop; a sample in which any lane would change step, and every
// sample while the lanes differ, goes through the general form, which
// computes each step's next level and keeps the one of the lane's own step.
// A lane that finishes holds its last value for the rest of the chunk, as a
// finished stage's `out` does. `wired`: every lane's signal is connected.
// True when a lane finished.
template <unsigned L, unsigned Q, bool wired>
[[gnu::always_inline]] inline bool adsr_quads(Quad* qs, unsigned count) {
  typedef typename Lanes<L>::F F;
  typedef typename Lanes<L>::I I;
  constexpr unsigned kQuads = Lanes<L>::kQuads;
  const F zero = splat<F>(0.0f), one = splat<F>(1.0f);
  F level[Q], attack[Q], decay[Q], sustain[Q], release[Q], v[Q];
  I step[Q], hold[Q], live[Q], ended[Q], signal_wired[Q], real[Q];
  Stream<L> signal[Q];
  Sink<L> out[Q];
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* q = qs + g * kQuads;
    level[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.adsr.level; });
    attack[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.adsr.attack; });
    decay[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.adsr.decay; });
    sustain[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.adsr.sustain; });
    release[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.adsr.release; });
    v[g] = lanes<L>(q, [](const SYNFUNC& s) { return s.out; });
    step[g] = int_lanes<L>(q, [](const SYNFUNC& s) { return static_cast<int32_t>(s.adsr.step); });
    hold[g] = int_lanes<L>(q, [](const SYNFUNC& s) { return s.hold ? -1 : 0; });
    real[g] = real_lanes<L>(q);
    live[g] = real[g];
    ended[g] = splat<I>(0);
    signal_wired[g] = wired_lanes<L>(q, kAdsrSignal);
    signal[g] = stream<L>(q, kAdsrSignal);
    out[g] = sink<L>(q, v[g]);
  }
  const auto value = [&](unsigned g, const F& next) __attribute__((always_inline)) {
    const F scaled = next * signal[g].next();
    return wired ? scaled : pick(signal_wired[g], scaled, next);
  };
  // The step every lane is in, when one loop can run them all. Unrolled, so
  // that the state vectors need not live in memory.
  const auto shared_step = [&]() __attribute__((always_inline)) -> int32_t {
    int32_t shared = 0;
#pragma GCC unroll 4
    for (unsigned g = 0; g < Q; g++) {
#pragma GCC unroll 8
      for (unsigned l = 0; l < L; l++) {
        if (!real[g][l]) continue;
        if (!live[g][l] || (shared && step[g][l] != shared)) return 0;
        if (step[g][l] == 's' && !hold[g][l]) return 0;
        shared = step[g][l];
      }
    }
    return shared;
  };
  // Runs step `kStep` in all lanes until a lane would leave it; every real
  // lane is live here, and padding lanes' values are never read.
  const auto steady = [&](auto kStep, unsigned& k) __attribute__((always_inline)) {
    constexpr int32_t s = decltype(kStep)::value;
    for (; k < count; k++) {
      F next[Q];
      I leave = splat<I>(0);
#pragma GCC unroll 4
      for (unsigned g = 0; g < Q; g++) {
        if (s == 'a') {
          next[g] = level[g] + attack[g];
          leave |= (next[g] >= one) & real[g];
        } else if (s == 'd') {
          next[g] = level[g] - decay[g];
          leave |= (sustain[g] >= next[g]) & real[g];
        } else if (s == 'r') {
          next[g] = level[g] - release[g];
          leave |= ~(next[g] > zero) & real[g];
        } else {
          next[g] = level[g];
        }
      }
      if (any(leave)) return;
#pragma GCC unroll 4
      for (unsigned g = 0; g < Q; g++) {
        level[g] = next[g];
        v[g] = value(g, next[g]);
        out[g].put(v[g]);
      }
    }
  };
  unsigned k = 0;
  int32_t mode = shared_step();
  while (k < count) {
    switch (mode) {
      case 'a':
        steady(std::integral_constant<int32_t, 'a'>(), k);
        break;
      case 'd':
        steady(std::integral_constant<int32_t, 'd'>(), k);
        break;
      case 'r':
        steady(std::integral_constant<int32_t, 'r'>(), k);
        break;
      case 's':
        steady(std::integral_constant<int32_t, 's'>(), k);
        break;
      default:
        break;
    }
    if (k == count) break;
    I moved = splat<I>(0);
#pragma GCC unroll 4
    for (unsigned g = 0; g < Q; g++) {
      const I is_a = step[g] == splat<I>('a'), is_d = step[g] == splat<I>('d');
      const I is_s = step[g] == splat<I>('s'), is_r = step[g] == splat<I>('r');
      F attacked = level[g] + attack[g];
      const I top = attacked >= one;
      attacked = pick(top, one, attacked);
      F decayed = level[g] - decay[g];
      const I low = sustain[g] >= decayed;
      decayed = pick(low, sustain[g], decayed);
      F released = level[g] - release[g];
      const I gone = ~(released > zero);
      released = pick(gone, zero, released);
      const F next =
          pick(is_a, attacked, pick(is_d, decayed, pick(is_s, level[g], pick(is_r, released, zero))));
      const I next_step = pick(
          is_a & top, splat<I>('d'),
          pick(is_d & low, splat<I>('s'),
               pick(is_s & ~hold[g], splat<I>('r'), pick(is_r & gone, splat<I>('f'), step[g]))));
      moved |= live[g] & (next_step != step[g]);
      level[g] = pick(live[g], next, level[g]);
      step[g] = pick(live[g], next_step, step[g]);
      v[g] = pick(live[g], value(g, next), v[g]);
      out[g].put(v[g]);
      const I finish = live[g] & ((is_r & gone) | ~(is_a | is_d | is_s | is_r));
      if (any(finish)) {
        for (unsigned l = 0; l < L; l++) {
          if (finish[l]) scratch.done[qs[g * kQuads + l / kLanes].stage[l % kLanes]] = k + 1;
        }
        live[g] &= ~finish;
        ended[g] |= finish;
        moved |= finish;
      }
    }
    k++;
    if (any(moved)) mode = shared_step();
  }
  bool finished = false;
#pragma GCC unroll 4
  for (unsigned g = 0; g < Q; g++) {
    const Quad* q = qs + g * kQuads;
    put_lanes<L>(q, step[g], [](SYNFUNC& s, int32_t x) { s.adsr.step = static_cast<char>(x); });
    put_lanes<L>(q, level[g], [](SYNFUNC& s, float x) { s.adsr.level = x; });
    put_lanes<L>(q, v[g], [](SYNFUNC& s, float x) { s.out = x; });
    put_lanes<L>(q, ended[g], [](SYNFUNC& s, int32_t x) {
      if (!x) return;
      s.end = 1;
      s.type = -SYN_ADSR;
    });
    finished |= any(ended[g]);
  }
  return finished;
}

// True when some stage of the quads has input word w connected, or every one.
bool some_wired(const Quad* qs, unsigned quads, size_t w) {
  for (unsigned g = 0; g < quads; g++) {
    if (lane_bits(qs[g].wired[w]) & qs[g].real) return true;
  }
  return false;
}

bool all_wired(const Quad* qs, unsigned quads, size_t w) {
  for (unsigned g = 0; g < quads; g++) {
    if (qs[g].real & ~lane_bits(qs[g].wired[w])) return false;
  }
  return true;
}

// Runs a job of `quads` quads as Q vectors of L lanes; true when an envelope
// finished.
template <unsigned L, unsigned Q>
[[gnu::always_inline]] inline bool run_quads(SYN* syn, JobKind kind, Quad* qs, unsigned count,
                                              Oversample over) {
  constexpr unsigned quads = Q * Lanes<L>::kQuads;
  switch (kind) {
    case kJobTriangle:
    case kJobPulse: {
      const bool has_freq = some_wired(qs, quads, kOscFreq);
      if (kind == kJobTriangle && has_freq) osc_quads<SYN_TRIANGLE, L, Q, true>(qs, count, over.inv);
      if (kind == kJobTriangle && !has_freq) osc_quads<SYN_TRIANGLE, L, Q, false>(qs, count, over.inv);
      if (kind == kJobPulse && has_freq) osc_quads<SYN_PULSE, L, Q, true>(qs, count, over.inv);
      if (kind == kJobPulse && !has_freq) osc_quads<SYN_PULSE, L, Q, false>(qs, count, over.inv);
      return false;
    }
    case kJobLowpass:
      lowpass_quads<L, Q>(qs, count, syn->q_alpha);
      return false;
    case kJobHighpass:
      highpass_quads<L, Q>(qs, count);
      return false;
    case kJobAdsr:
      return all_wired(qs, quads, kAdsrSignal) ? adsr_quads<L, Q, true>(qs, count)
                                               : adsr_quads<L, Q, false>(qs, count);
    case kJobRamp:
      ramp_quads<L, Q>(qs, count);
      return false;
    case kJobStage:
      break;
  }
  return false;
}

// The plain copy: two quads as two vectors of four lanes.
bool run_quads_plain(SYN* syn, JobKind kind, Quad* qs, unsigned quads, unsigned count,
                     Oversample over) {
  if (quads == 1) return run_quads<4, 1>(syn, kind, qs, count, over);
  return run_quads<4, 2>(syn, kind, qs, count, over);
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 copy: two quads as one vector of eight lanes. AVX2 alone, not
// FMA: a fused multiply-add rounds once where the scalar kernels round twice.
__attribute__((target("avx2"))) bool run_quads_avx2(SYN* syn, JobKind kind, Quad* qs,
                                                    unsigned quads, unsigned count,
                                                    Oversample over) {
  if (quads == 1) return run_quads<4, 1>(syn, kind, qs, count, over);
  return run_quads<8, 1>(syn, kind, qs, count, over);
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// 8 while the 8-lane copy may run; syn_vector_lanes narrows it.
std::atomic<int> wide_lanes{8};

// Runs one job over `count` samples; true when an envelope finished.
bool run_job(SYN* syn, const Job& job, Oversample over, unsigned count) {
  if (job.kind == kJobStage) {
    const unsigned i = job.first;
    SYNFUNC* s = &syn->stage[i];
    float* row = scratch.at[i];
    row[0] = s->out;
    uint8_t* flags = scratch.synced[i] ? scratch.flag_at[i] : nullptr;
    const unsigned done = run_stage(syn, s, scratch.in[i], row + 1, flags, count, over);
    if (done == count) return false;
    // A finished envelope holds its last value for the rest of the chunk.
    for (unsigned k = done + 1; k <= count; k++) row[k] = row[done];
    scratch.done[i] = done;
    return true;
  }
  Quad* qs = &scratch.quads[job.first];
  for (unsigned g = 0; g < job.quads; g++) prepare(qs[g], count);
#if defined(__x86_64__) || defined(__i386__)
  if (wide_lanes.load(std::memory_order_relaxed) == 8 && has_avx2()) {
    return run_quads_avx2(syn, job.kind, qs, job.quads, count, over);
  }
#endif
  return run_quads_plain(syn, job.kind, qs, job.quads, count, over);
}

void transpose(F4 s0, F4 s1, F4 s2, F4 s3, F4* lane) {
  const F4 t0 = __builtin_shufflevector(s0, s1, 0, 4, 1, 5);
  const F4 t1 = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
  const F4 t2 = __builtin_shufflevector(s2, s3, 0, 4, 1, 5);
  const F4 t3 = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
  lane[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  lane[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  lane[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  lane[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Renders one chunk into total; true when an envelope finished, which
// changes the plan.
bool render_chunk(SYN* syn, Oversample over, float* total, unsigned count) {
  const unsigned nmixers = scratch.nmixers;
  for (unsigned m = 0; m < nmixers; m++) scratch.done[scratch.mixers[m]] = count;
  bool finished = false;
  for (unsigned j = 0; j < scratch.njobs; j++) finished |= run_job(syn, scratch.jobs[j], over, count);
  // The mix, in stage order for each sample: four samples at a time as far
  // as every mixing stage computed them, then sample by sample.
  unsigned full = count;
  for (unsigned m = 0; m < nmixers; m++) {
    const unsigned done = scratch.done[scratch.mixers[m]];
    if (done < full) full = done;
  }
  unsigned k = 0;
  // Eight samples a round, as two sums: each sum is a chain of additions.
  const unsigned nslots = scratch.nmix_quads * kLanes + scratch.nmix_rows;
  F4* const slots = scratch.mix_block;
  for (; k + 2 * kLanes <= full; k += 2 * kLanes) {
    for (unsigned half = 0; half < 2; half++) {
      F4* const at_slots = slots + half * nslots;
      const unsigned kk = k + half * kLanes;
      for (unsigned t = 0; t < scratch.nmix_quads; t++) {
        const float* at = scratch.quads[scratch.mix_quads[t]].out + (kk + 1) * kLanes;
        transpose(load4(at), load4(at + 4), load4(at + 8), load4(at + 12), at_slots + t * kLanes);
      }
      F4* const row_slots = at_slots + scratch.nmix_quads * kLanes;
      for (unsigned r = 0; r < scratch.nmix_rows; r++) {
        row_slots[r] = load4(scratch.mix_rows[r] + 1 + kk);
      }
    }
    F4 sum = splat<F4>(0.0f), sum2 = splat<F4>(0.0f);
    for (unsigned m = 0; m < nmixers; m++) {
      sum += slots[scratch.mix_slot[m]];
      sum2 += slots[nslots + scratch.mix_slot[m]];
    }
    store4(total + k, sum);
    store4(total + k + kLanes, sum2);
  }
  for (; k < count; k++) {
    float sum = 0.0f;
    for (unsigned m = 0; m < nmixers; m++) {
      const unsigned i = scratch.mixers[m];
      if (k < scratch.done[i]) sum += scratch.at[i][(k + 1) * scratch.stride[i]];
    }
    total[k] = sum;
  }
  return finished;
}

void render_samples(SYN* syn, unsigned n, Oversample over, float* total, unsigned count) {
  SYNFUNC* st = syn->stage;
  for (unsigned k = 0; k < count; k++) {
    float sum = 0.0f;
    for (unsigned i = 0; i < n; i++) {
      if (!scratch.runs[i]) continue;
      float v;
      uint8_t flag;
      if (!run_stage(syn, &st[i], scratch.in[i], &v, &flag, 1, over)) continue;
      if (st[i].mix) sum += v;
    }
    total[k] = sum;
  }
}

// The 16-bit conversion: clip beyond +-1, otherwise round toward minus
// infinity (so -32768 is never produced). A NaN (only reachable through
// degenerate parameters) gives silence instead of an undefined conversion.
inline SAMPLETYPE to_sample(float total) {
  float x = total > 1.0f ? 1.0f : total;
  x = x < -1.0f ? -1.0f : x;
  x = x == x ? x * 32767.0f : 0.0f;
  // floor() without a library call: truncate, then step down below zero.
  int v = static_cast<int>(x);
  v -= static_cast<float>(v) > x ? 1 : 0;
  return static_cast<SAMPLETYPE>(v);
}

// to_sample of total x vol, four samples at a time.
void to_samples(const float* total, float vol, SAMPLETYPE* buf, unsigned count) {
  typedef int16_t S4 __attribute__((vector_size(8)));
  const F4 one = splat<F4>(1.0f), zero = splat<F4>(0.0f), scale = splat<F4>(32767.0f);
  unsigned k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    const F4 t = load4(total + k) * splat<F4>(vol);
    F4 x = pick(t > one, one, t);
    x = pick(x < -one, -one, x);
    x = pick(x == x, x * scale, zero);
    I4 v = __builtin_convertvector(x, I4);
    v += __builtin_convertvector(v, F4) > x;  // -1 where the truncation rounded up
    const S4 samples = __builtin_convertvector(v, S4);
    std::memcpy(buf + k, &samples, sizeof(samples));
  }
  for (; k < count; k++) buf[k] = to_sample(total[k] * vol);
}

}  // namespace

void syn_init(SYN* syn, unsigned rate, float vol, unsigned stages) {
  std::memset(static_cast<void*>(syn), 0, sizeof(*syn));
  syn->sample_rate = rate;
  syn->oversample = 1;
  syn->q_alpha = 1.0f;
  syn->vol = clamp01(vol);
  syn->stages = stages < SYN_MAX_STAGES ? stages : SYN_MAX_STAGES;
  syn->adjusted_rate = static_cast<float>(rate);
  vok_log("%s sample rate %d\n", "syn_init", static_cast<int>(rate));
}

void syn_vol(SYN* syn, float vol) {
  syn->vol = clamp01(vol);
}

void syn_update(SYN* syn, SAMPLETYPE* buf, unsigned count) {
  const unsigned n = syn->stages < SYN_MAX_STAGES ? syn->stages : SYN_MAX_STAGES;
  const Oversample over = {syn->oversample, 1.0f / static_cast<float>(syn->oversample)};
  float total[kChunk];
  bool planned = false;
  bool chunked = false;
  unsigned done = 0;
  while (done < count) {
    unsigned c = count - done < kChunk ? count - done : kChunk;
    // A beat ends a chunk: its callback may rewire the graph before the next sample.
    if (syn->tempo_callback) {
      const unsigned left = syn->tempo_counter > 0 ? static_cast<unsigned>(syn->tempo_counter) : 1;
      if (left < c) c = left;
    }
    if (!planned) {
      chunked = plan(syn, n, over);
      planned = true;
    }
    if (chunked) {
      if (render_chunk(syn, over, total, c)) planned = false;
    } else {
      render_samples(syn, n, over, total, c);
    }
    to_samples(total, syn->vol, buf + done, c);
    done += c;
    if (syn->tempo_callback) {
      syn->tempo_counter -= static_cast<int32_t>(c);
      if (syn->tempo_counter <= 0) {
        syn->tempo_callback(syn);
        syn->tempo_counter = static_cast<int32_t>(syn->tempo_samples_per_beat);
        planned = false;
      }
    }
  }
}

int syn_vector_lanes(int lanes) {
  if (lanes == 4 || lanes == 8) wide_lanes.store(lanes, std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) return wide_lanes.load(std::memory_order_relaxed);
#endif
  return 4;
}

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
  s->hold = 0;
  s->type = kind;
  return 0;
}

int syn_enable(SYN* syn, unsigned i, int enable) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  const int8_t kind = abs_type(s->type);
  s->type = enable ? kind : static_cast<int8_t>(-kind);
  return 0;
}

void syn_enable_range(SYN* syn, unsigned first, unsigned last, int flag) {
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
  if (static_cast<uint64_t>(srci) + count > SYN_MAX_STAGES) return -1;
  if (static_cast<uint64_t>(desti) + count > SYN_MAX_STAGES) return -2;
  if (!src || !dest) return -3;
  if (count == 0) return 0;
  std::memmove(static_cast<void*>(&dest->stage[desti]), &src->stage[srci], count * sizeof(SYNFUNC));
  // Inputs are relative to the copied block's start; make them absolute.
  for (unsigned i = desti; i < desti + count; i++) {
    for (int32_t& w : dest->stage[i].in.signal) {
      if (w >= 0) w += static_cast<int32_t>(desti);
    }
  }
  return 0;
}

int syn_check_active(SYN* syn, unsigned slot, unsigned count) {
  if (count == 0 || static_cast<uint64_t>(slot) + count > SYN_MAX_STAGES) return 0;
  for (unsigned i = slot; i < slot + count; i++) {
    const SYNFUNC& s = syn->stage[i];
    if (s.type > 0 && !s.end && s.mix) return -1;
  }
  return 0;
}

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
  s->osc.phasestep = s->osc.freq / static_cast<float>(syn->sample_rate) * 8.0f;
  return 0;
}

int syn_osc_freq(SYN* syn, unsigned i, float freq) {
  SYNFUNC* s = get(syn, i);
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
  s->out = start;
  s->ramp.start = start;
  s->ramp.end = end;
  s->reset = 0;
  s->mix = 0;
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
  e.attack = a == 0.0f ? 1.0f : 1.0f / per_sample(syn, a);
  e.decay = d == 0.0f ? 1.0f : (1.0f - s) / per_sample(syn, d);
  e.sustain = s;
  e.release = r == 0.0f ? 1.0f : s / per_sample(syn, r);
  e.step = 'f';
  return 0;
}

int syn_adsr_attack(SYN* syn, unsigned i, float a) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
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

int syn_adsr_get_step(SYN* syn, unsigned i) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1;
  if (s->type != SYN_ADSR) return 0;
  if ((s->adsr.step == 'r' || s->adsr.step == 's') && s->adsr.sustain <= 0.0f) return 0;
  return s->adsr.step;
}

float syn_adsr_get_sustain(SYN* syn, unsigned i) {
  SYNFUNC* s = get(syn, i);
  if (!s) return -1.0f;
  if (s->type != SYN_ADSR) return 0.0f;
  return s->adsr.sustain;
}
