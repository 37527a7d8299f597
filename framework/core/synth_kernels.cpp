// synth_kernels: the scalar kernels, one per stage kind, and the per-sample render.
#include <cmath>

#include "synth.h"
#include "synth_internal.h"

namespace synth_internal {

namespace {

// Each kind's math is written once, as a kernel that advances one stage over
// a span of samples: a chunk of up to kChunk samples when the stage runs
// alone, a single sample in the per-sample render. A kernel keeps the
// stage's state in locals and writes it back at the end.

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

}  // namespace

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

}  // namespace synth_internal
