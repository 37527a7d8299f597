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

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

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
// word w is word[w][k] (null: not connected).
struct Inputs {
  const float* word[5];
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
    float* __restrict dst = out;
    const unsigned sync_step = in.sync_step;
    // Inlined into both loops below; as a call it would keep the state in memory.
    const auto step = [&](unsigned k) __attribute__((always_inline)) {
      phase += phasestep;
      if (has_duty) {
        duty = std::fabs(duty_in[k]);
        if (kind == SYN_TRIANGLE) {
          steprise = 2.0f / duty;
          stepfall = 2.0f / (1.0f - duty);
        }
      }
      if (has_freq) phasestep = freq_in[k] * factor;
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
      return wave * (has_amp ? amp_in[k] : amp) + (has_off ? off_in[k] : off);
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
    float* __restrict dst = out;
    const auto emit = [&]() __attribute__((always_inline)) {
      v = has_signal ? level * signal[k] : level;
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
    float* __restrict dst = out;
    for (unsigned k = 0; k < count; k++) {
      if (has_cutoff) alpha = std::fabs(cutoff[k]);
      const float x = has_signal ? signal[k] : 0.0f;
      float v = prev + alpha * (x - prev);
      if (has_q) q = std::fabs(q_in[k]);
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
    float* __restrict dst = out;
    for (unsigned k = 0; k < count; k++) {
      if (cutoff) alpha = std::fabs(cutoff[k]);
      const float x = signal ? signal[k] : 0.0f;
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
  float v = 0.0f;
  for (unsigned k = 0; k < count; k++) {
    v = a && b ? (kind == SYN_MUL ? a[k] * b[k] : a[k] + b[k]) : 0.0f;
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
// order. Other graphs are rendered one sample at a time. The graph only
// changes between renders, when an envelope finishes (which keeps a graph
// chunkable) and in the beat callback, so it is planned once per render and
// after each beat.
constexpr unsigned kChunk = 128;

struct RenderScratch {
  // Per stage: [0] its `out` before the chunk, [k + 1] its value in sample k;
  // for a stage that does not run, its constant `out` throughout.
  float out[SYN_MAX_STAGES][kChunk + 1];
  uint8_t reset[SYN_MAX_STAGES][kChunk];  // oscillators' per-sample reset flags
  bool runs[SYN_MAX_STAGES];              // computed (stages below `stages` only)
  bool held[SYN_MAX_STAGES];              // out[] holds the stage's constant `out`
  bool synced[SYN_MAX_STAGES];            // a later oscillator reads its reset flags
  Inputs in[SYN_MAX_STAGES];              // where each stage reads its inputs
  // The running stages in index order: ramps and values, then all the others.
  unsigned sources[SYN_MAX_STAGES], nsources;
  unsigned others[SYN_MAX_STAGES], nothers;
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

// Where stage i reads its inputs in chunk order: sample k of a stage below is
// out[k + 1], a source above is read one sample late (out[k]), and a stage
// that does not run gets its row filled with its constant `out`.
Inputs chunk_inputs(const SYNFUNC* st, unsigned i, unsigned n) {
  const SYNFUNC& s = st[i];
  Inputs in = {};
  const unsigned words = read_words(s.type);
  for (size_t w = 0; w < 5; w++) {
    const int32_t j = s.in.signal[w];
    if (!(words & (1u << w)) || !connected(j)) continue;
    const bool below = static_cast<unsigned>(j) < i;
    if (w == kOscSync && is_osc(s.type)) {
      if (runs(j, n) && is_osc(st[j].type) && below) {
        in.sync = scratch.reset[j];
        in.sync_step = 1;
        scratch.synced[j] = true;
      } else {
        in.sync = &st[j].reset;
        in.sync_step = 0;
      }
      continue;
    }
    if (!runs(j, n) && !scratch.held[j]) {
      for (float& v : scratch.out[j]) v = st[j].out;
      scratch.held[j] = true;
    }
    in.word[w] = below ? scratch.out[j] + 1 : scratch.out[j];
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

// Plans a render of stages 0 .. n-1; true when it can go in chunks.
bool plan(SYN* syn, unsigned n) {
  const SYNFUNC* st = syn->stage;
  for (unsigned i = 0; i < n; i++) scratch.runs[i] = is_kind(st[i].type);
  const bool chunked = chunkable(st, n);
  if (chunked) {
    std::memset(scratch.held, 0, sizeof(scratch.held));
    std::memset(scratch.synced, 0, sizeof(scratch.synced));
  }
  scratch.nsources = 0;
  scratch.nothers = 0;
  for (unsigned i = 0; i < n; i++) {
    if (!scratch.runs[i]) continue;
    scratch.in[i] = chunked ? chunk_inputs(st, i, n) : live_inputs(st, i);
    if (is_source(st[i].type)) {
      scratch.sources[scratch.nsources++] = i;
    } else {
      scratch.others[scratch.nothers++] = i;
    }
  }
  return chunked;
}

void mix_into(float* __restrict total, const float* __restrict values, unsigned count) {
  for (unsigned k = 0; k < count; k++) total[k] += values[k];
}

void render_chunk(SYN* syn, Oversample over, float* total, unsigned count) {
  SYNFUNC* st = syn->stage;
  // Whole rows: the fixed length lets the compiler vectorize these loops; the
  // entries past `count` are never read.
  for (unsigned k = 0; k < kChunk; k++) total[k] = 0.0f;
  for (unsigned n = 0; n < scratch.nsources; n++) {
    const unsigned i = scratch.sources[n];
    scratch.out[i][0] = st[i].out;
    run_stage(syn, &st[i], scratch.in[i], scratch.out[i] + 1, nullptr, count, over);
  }
  // The mix in stage order: sources and others merged by index.
  unsigned next_source = 0;
  bool finished = false;
  for (unsigned n = 0; n < scratch.nothers; n++) {
    const unsigned i = scratch.others[n];
    for (; next_source < scratch.nsources && scratch.sources[next_source] < i; next_source++) {
      const unsigned j = scratch.sources[next_source];
      if (st[j].mix) mix_into(total, scratch.out[j] + 1, kChunk);
    }
    float* out = scratch.out[i];
    out[0] = st[i].out;
    uint8_t* flags = scratch.synced[i] ? scratch.reset[i] : nullptr;
    const unsigned done = run_stage(syn, &st[i], scratch.in[i], out + 1, flags, count, over);
    if (done < count) {
      // A finished envelope holds its last value for the rest of the chunk.
      for (unsigned k = done + 1; k <= count; k++) out[k] = out[done];
      scratch.runs[i] = false;
      finished = true;
    }
    if (st[i].mix && done == count) {
      mix_into(total, out + 1, kChunk);
    } else if (st[i].mix) {
      mix_into(total, out + 1, done);
    }
  }
  for (; next_source < scratch.nsources; next_source++) {
    const unsigned j = scratch.sources[next_source];
    if (st[j].mix) mix_into(total, scratch.out[j] + 1, kChunk);
  }
  if (!finished) return;
  // ... and in the chunks after it, where it no longer runs.
  unsigned kept = 0;
  for (unsigned n = 0; n < scratch.nothers; n++) {
    const unsigned i = scratch.others[n];
    if (scratch.runs[i]) {
      scratch.others[kept++] = i;
    } else {
      for (float& v : scratch.out[i]) v = st[i].out;
    }
  }
  scratch.nothers = kept;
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
      chunked = plan(syn, n);
      planned = true;
    }
    if (chunked) {
      render_chunk(syn, over, total, c);
    } else {
      render_samples(syn, n, over, total, c);
    }
    for (unsigned k = 0; k < c; k++) buf[done + k] = to_sample(total[k] * syn->vol);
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
