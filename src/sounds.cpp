// sounds: the starters (main thread) and sound programs (audio thread).
//
// Every program builds its graph from the slot's base upward and puts the
// mixing envelope last; all of them fit in an 8-stage block. Programs that
// build once return SYNTH_EFFECT_RELEASE at once, so the slot is free again
// while the envelope rings out.
#include "sounds.h"

#include "synth.h"

namespace {

// The last stage of an envelope-ended chain: env at `i` from stage `from`,
// heard, started.
void env(SYNTH_EFFECT_STATE* fx, unsigned i, unsigned from) {
  SYN* syn = &synraw;
  syn_adsr(syn, i, fx->a, fx->d, fx->s, fx->r);
  syn_adsr_in(syn, i, static_cast<int>(from));
  syn_mix(syn, i, 1);
  syn_reset(syn, i);
}

void lowpass(SYNTH_EFFECT_STATE* fx, unsigned i, float freq, unsigned from) {
  syn_filt_lowpass(&synraw, i, freq);
  syn_filt_in(&synraw, i, static_cast<int>(from));
  syn_filt_q(&synraw, i, fx->q);
}

void highpass(unsigned i, float freq, unsigned from) {
  syn_filt_highpass(&synraw, i, freq);
  syn_filt_in(&synraw, i, static_cast<int>(from));
}

void triangle(unsigned i, float freq, float duty) {
  syn_osc_triangle(&synraw, i, freq);
  syn_osc_duty(&synraw, i, duty);
}

// Programs that may wait: true while the delay counts down.
bool waiting(SYNTH_EFFECT_STATE* fx) {
  if (fx->delay > 0) {
    fx->delay--;
    return true;
  }
  return false;
}

}  // namespace

SYNTH_EFFECT_STATE* sound_pip(float pitch, int length) {
  SYNTH_EFFECT_STATE* fx = synth_effect(pip_effect);
  fx->pitch = pitch;
  fx->d = static_cast<float>(length);
  fx->scale = 0.9f;
  fx->freq = 1046.528f;  // 32 x 32.704 Hz
  fx->a = 2.0f;
  fx->duty = 0.5f;
  fx->filt = 10000.0f;
  return fx;
}

SYNTH_EFFECT_STATE* sound_ringmod(float pitch, int length) {
  SYNTH_EFFECT_STATE* fx = synth_effect(ringmod_effect);
  fx->pitch = pitch;
  fx->d = static_cast<float>(length);
  fx->duty = 0.5f;
  fx->duty2 = 0.5f;
  fx->i = 60;
  fx->freq = 1500.0f;
  fx->filt = 10000.0f;
  return fx;
}

SYNTH_EFFECT_STATE* sound_fm(float freq1, float freq2, float depth) {
  SYNTH_EFFECT_STATE* fx = synth_effect(fm_effect);
  fx->freq = freq1;
  fx->freq2 = freq2;
  fx->value = depth;
  fx->scale = 0.9f;
  fx->a = 10.0f;
  fx->d = 500.0f;
  fx->duty = 0.0f;
  return fx;
}

SYNTH_EFFECT_STATE* sound_noise(float freq, int decay) {
  SYNTH_EFFECT_STATE* fx = synth_effect(noise_fx);
  fx->freq = freq;
  fx->d = static_cast<float>(decay);
  fx->a = 2.0f;
  fx->filt = 10000.0f;
  return fx;
}

SYNTH_EFFECT_STATE* sound_thump(float freq) {
  SYNTH_EFFECT_STATE* fx = synth_effect(thump_fx);
  fx->freq = freq;
  fx->scale = 0.9f;
  fx->a = 2.0f;
  fx->d = 250.0f;
  fx->filt = 1000.0f;
  return fx;
}

SYNTH_EFFECT_STATE* sound_warble(void (*callback)(SYNTH_EFFECT_STATE* fx)) {
  SYNTH_EFFECT_STATE* fx = synth_effect(warble_effect);
  fx->a = 2.0f;
  fx->d = 2.0f;
  fx->s = 0.99f;
  fx->r = 25.0f;
  fx->info = reinterpret_cast<void*>(callback);
  return fx;
}

int pip_effect(SYNTH_EFFECT_STATE* fx) {
  if (waiting(fx)) return SYNTH_EFFECT_CONT;
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  const float f = fx->freq * fx->pitch;
  if (fx->j) {
    syn_osc_pulse(syn, b, f);
  } else {
    syn_osc_triangle(syn, b, f);
  }
  syn_osc_amp(syn, b, fx->scale);
  syn_osc_duty(syn, b, fx->duty);
  unsigned next = b + 1;
  if (fx->freq2 != 0.0f) {
    // A glide over the whole envelope.
    syn_osc_in_freq(syn, b, static_cast<int>(next));
    syn_ramp_freq(syn, next, f, fx->freq2 * fx->pitch, fx->a + fx->d + fx->r);
    next++;
  }
  unsigned last = next++;
  lowpass(fx, last, fx->filt, b);
  if (fx->filt_high != 0.0f) {
    highpass(next, fx->filt_high, last);
    last = next++;
  }
  env(fx, next, last);
  return SYNTH_EFFECT_RELEASE;
}

int ringmod_effect(SYNTH_EFFECT_STATE* fx) {
  const bool dutyramp = fx->ramp_start != 0.0f || fx->ramp_end != 0.0f;
  if (waiting(fx)) return SYNTH_EFFECT_CONT;
  if (fx->a == 0.0f) fx->a = 2.0f;
  if (fx->d == 0.0f) fx->d = 15.0f;
  if (fx->freq == 0.0f) fx->freq = 1500.0f;
  if (fx->freq2 == 0.0f) fx->freq2 = fx->freq;
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  const float f = fx->freq * fx->pitch;
  unsigned glide = b;
  if (dutyramp) {
    // b sweeps the carrier's duty over the whole sound.
    syn_ramp(syn, b, fx->ramp_start, fx->ramp_end, fx->a + fx->d + fx->r);
    glide = b + 1;
  }
  syn_ramp_freq(syn, glide, f, fx->freq2 * fx->pitch, fx->a + fx->d);
  const unsigned c = glide + 1;
  syn_osc_triangle(syn, c, f);
  syn_osc_in_freq(syn, c, static_cast<int>(glide));
  syn_osc_amp(syn, c, fx->scale);
  if (dutyramp) {
    syn_osc_in_duty(syn, c, static_cast<int>(b));
  } else {
    syn_osc_duty(syn, c, fx->duty);
  }
  // The modulator's amplitude is the carrier: a ring modulation.
  const unsigned m = c + 1;
  if (fx->k) {
    syn_osc_pulse(syn, m, static_cast<float>(fx->i));
  } else {
    syn_osc_triangle(syn, m, static_cast<float>(fx->i));
  }
  syn_osc_in_amp(syn, m, static_cast<int>(c));
  syn_osc_duty(syn, m, fx->duty2);
  unsigned last = m;
  if (fx->j > 0) {
    triangle(m + 1, static_cast<float>(fx->j), 0.5f);
    syn_osc_in_amp(syn, m + 1, static_cast<int>(m));
    last = m + 1;
  }
  if (fx->filt != 0.0f) {
    lowpass(fx, last + 1, fx->filt, last);
    last++;
  }
  env(fx, last + 1, last);
  return SYNTH_EFFECT_RELEASE;
}

int fm_effect(SYNTH_EFFECT_STATE* fx) {
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  unsigned mod = b;
  if (fx->ramp_start != 0.0f || fx->ramp_end != 0.0f) {
    syn_ramp_freq(syn, b, fx->ramp_start, fx->ramp_end, fx->a + fx->d + fx->r);
    mod = b + 1;
  }
  // The modulator is a frequency signal swinging around freq2 by +-value.
  syn_osc_triangle(syn, mod, fx->freq);
  if (mod != b) syn_osc_in_freq(syn, mod, static_cast<int>(b));
  syn_osc_off(syn, mod, syn_freqval(syn, fx->freq2 * fx->pitch));
  syn_osc_amp(syn, mod, syn_freqval(syn, fx->value * fx->pitch));
  syn_osc_duty(syn, mod, fx->duty);
  const unsigned carrier = mod + 1;
  syn_osc_triangle(syn, carrier, 1.0f);
  syn_osc_in_freq(syn, carrier, static_cast<int>(mod));
  syn_osc_amp(syn, carrier, fx->scale);
  unsigned last = carrier;
  if (fx->filt_high != 0.0f) {
    highpass(last + 1, fx->filt_high, last);
    last++;
  }
  if (fx->filt != 0.0f) {
    lowpass(fx, last + 1, fx->filt, last);
    last++;
  }
  env(fx, last + 1, last);
  return SYNTH_EFFECT_RELEASE;
}

int noise_fx(SYNTH_EFFECT_STATE* fx) {
  if (waiting(fx)) return SYNTH_EFFECT_CONT;
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  const unsigned n = b + 1;
  syn_osc_noise(syn, n, fx->freq * fx->pitch);
  syn_osc_amp(syn, n, fx->scale);
  if (fx->freq2 != 0.0f) {
    syn_ramp_freq(syn, b, fx->freq * fx->pitch, fx->freq2 * fx->pitch, fx->a + fx->d);
    syn_osc_in_freq(syn, n, static_cast<int>(b));
  }
  unsigned last = n;
  if (fx->j) {
    // An amplitude modulator on the noise.
    const unsigned m = n + 1;
    const float rate = static_cast<float>(fx->j);
    if (fx->k == 1) {
      syn_osc_pulse(syn, m, rate);  // a gate between 0 and scale
      syn_osc_amp(syn, m, 0.5f * fx->scale);
      syn_osc_off(syn, m, 0.5f * fx->scale);
    } else if (fx->k == 2) {
      syn_osc_pulse(syn, m, rate);
      syn_osc_amp(syn, m, fx->scale);
    } else {
      syn_osc_triangle(syn, m, rate);
      syn_osc_amp(syn, m, fx->scale);
    }
    syn_osc_duty(syn, m, fx->duty);
    syn_osc_in_amp(syn, n, static_cast<int>(m));
    last = m;
  }
  const unsigned f = last + 1;
  if (fx->i) {
    highpass(f, fx->filt, n);
    syn_filt_q(syn, f, fx->q);
  } else {
    lowpass(fx, f, fx->filt, n);
  }
  env(fx, f + 1, f);
  return SYNTH_EFFECT_RELEASE;
}

int thump_fx(SYNTH_EFFECT_STATE* fx) {
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  if (fx->state == 0) {
    if (fx->j == 0) fx->j = 2;
    if (fx->delay == 0) fx->delay = 4;
    syn_osc_noise(syn, b, fx->freq * fx->pitch * 0.25f);
    if (fx->i) {
      // The noise pulses between 0.2 and 1.0 times scale.
      fx->k = 0;
      syn_osc_in_amp(syn, b, static_cast<int>(b + 3));
      syn_osc_pulse(syn, b + 3, static_cast<float>(fx->i));
      syn_osc_duty(syn, b + 3, 0.5f);
      syn_osc_amp(syn, b + 3, 0.4f * fx->scale);
      syn_osc_off(syn, b + 3, 0.6f * fx->scale);
    } else {
      syn_osc_amp(syn, b, fx->scale);
    }
    lowpass(fx, b + 1, fx->filt, b);
    env(fx, b + 2, b + 1);
  }
  fx->state++;
  if (fx->state == fx->delay && fx->k >= 0) {
    syn_osc_freq(syn, b, fx->freq * fx->pitch * static_cast<float>(fx->j));
    if (fx->k == 0) return SYNTH_EFFECT_RELEASE;
    // Echoes pending: the negative count marks the jump as done.
    if (fx->k > 0) fx->k = -fx->k;
  }
  if (fx->state == 15 && fx->k != 0) {
    fx->k++;
    if (fx->k == 0) return SYNTH_EFFECT_RELEASE;
    // An echo, 0.3 times as loud as the one before.
    fx->scale = 0.3f * fx->scale;
    syn_osc_amp(syn, b, fx->scale);
    syn_adsr(syn, b + 2, 15.0f, fx->d, fx->s, fx->r);
    syn_adsr_in(syn, b + 2, static_cast<int>(b + 1));
    syn_mix(syn, b + 2, 1);
    syn_reset(syn, b + 2);
    fx->state = 1;
  }
  return SYNTH_EFFECT_CONT;
}

int warble_effect(SYNTH_EFFECT_STATE* fx) {
  SYN* syn = &synraw;
  const unsigned b = fx->base;
  if (fx->state == 0) {
    syn_osc_triangle(syn, b, 1.0f);
    syn_osc_amp(syn, b, 0.5f * fx->scale);
    // One cycle a minute, riding on the tone b.
    syn_osc_triangle(syn, b + 1, 0.0166667f);
    syn_osc_in_amp(syn, b + 1, static_cast<int>(b));
    syn_osc_off(syn, b + 1, 0.5f * fx->scale);
    syn_osc_duty(syn, b + 1, fx->duty);
    env(fx, b + 2, b + 1);
    syn_adsr_hold(syn, b + 2, 1);
    if (fx->delay == 0) fx->delay = 30;
  }
  if (fx->info) {
    reinterpret_cast<void (*)(SYNTH_EFFECT_STATE*)>(fx->info)(fx);
  } else {
    // The multiply wraps in 32 bits, as a signed int; the remainder keeps C's
    // sign, and the negative notes it gives are refused below.
    const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(fx->state) * 123456789u);
    fx->i = wrapped % 4096;
  }
  syn_osc_amp(syn, b, 0.5f * fx->scale);
  syn_osc_freq(syn, b, static_cast<float>(fx->i));
  syn_osc_off(syn, b + 1, 0.5f * fx->scale);
  fx->state++;
  if (fx->state < fx->delay) return SYNTH_EFFECT_CONT;
  syn_adsr_hold(syn, b + 2, 0);
  return SYNTH_EFFECT_RELEASE;
}
