// synth_vector: the vector kernels, which run the quads of a job side by side,
// and the chunk render that runs a plan's jobs and sums the mix.
#include <atomic>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "synth.h"
#include "synth_internal.h"

namespace synth_internal {

namespace {

// Each vector kernel mirrors its scalar kernel operation for operation. A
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
  static constexpr unsigned kQuads = L / kQuadLanes;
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
  return __builtin_bit_cast(V,
                            (mask & __builtin_bit_cast(I, a)) | (~mask & __builtin_bit_cast(I, b)));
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
  if constexpr (L == kQuadLanes) {
    return load4(at[0]);
  } else {
    return __builtin_shufflevector(load4(at[0]), load4(at[1]), 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

template <unsigned L>
[[gnu::always_inline]] inline void store_lanes(float* const* at, const typename Lanes<L>::F& v) {
  if constexpr (L == kQuadLanes) {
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
    for (unsigned q = 0; q < Lanes<L>::kQuads; q++) at[q] += kQuadLanes;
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
  for (unsigned l = 0; l < L; l++) v[l] = get(*qs[l / kQuadLanes].lane[l % kQuadLanes]);
  return v;
}

template <unsigned L, typename Get>
[[gnu::always_inline]] inline typename Lanes<L>::I int_lanes(const Quad* qs, Get get) {
  typename Lanes<L>::I v;
  for (unsigned l = 0; l < L; l++) v[l] = get(*qs[l / kQuadLanes].lane[l % kQuadLanes]);
  return v;
}

// Stores the lanes of v into their stages (not into padding lanes).
template <unsigned L, typename V, typename Put>
[[gnu::always_inline]] inline void put_lanes(const Quad* qs, const V& v, Put put) {
  for (unsigned l = 0; l < L; l++) {
    const Quad& q = qs[l / kQuadLanes];
    if (q.real & (1u << (l % kQuadLanes))) put(*q.lane[l % kQuadLanes], v[l]);
  }
}

template <unsigned L>
[[gnu::always_inline]] inline typename Lanes<L>::I real_lanes(const Quad* qs) {
  typename Lanes<L>::I v;
  for (unsigned l = 0; l < L; l++)
    v[l] = qs[l / kQuadLanes].real & (1u << (l % kQuadLanes)) ? -1 : 0;
  return v;
}

template <unsigned L>
[[gnu::always_inline]] inline typename Lanes<L>::I wired_lanes(const Quad* qs, size_t w) {
  typename Lanes<L>::I v;
  for (unsigned l = 0; l < L; l++) v[l] = qs[l / kQuadLanes].wired[w][l % kQuadLanes];
  return v;
}

// Brings a quad's held and gathered inputs up to date for the chunk.
void prepare(Quad& q, unsigned count) {
  for (size_t w = 0; w < 5; w++) {
    QuadInput& in = q.in[w];
    if (in.form == kInputHeld) {
      for (unsigned l = 0; l < kQuadLanes; l++) q.held[w][l] = *q.from[w][l];
    } else if (in.form == kInputGathered) {
      float* __restrict dst = q.staging[w];
      for (unsigned l = 0; l < kQuadLanes; l++) {
        const float* __restrict src = q.from[w][l];
        const unsigned step = q.from_step[w][l];
        for (unsigned k = 0; k < count; k++) dst[k * kQuadLanes + l] = src[k * step];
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
        uint8_t* at = flags[g][h] + k * kQuadLanes;
        for (unsigned l = 0; l < kQuadLanes; l++) at[l] = wrap[h * kQuadLanes + l] ? 1 : 0;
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
  const auto shared_step = [&]() __attribute__((always_inline))->int32_t {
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
      const F next = pick(is_a, attacked,
                          pick(is_d, decayed, pick(is_s, level[g], pick(is_r, released, zero))));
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
          if (finish[l])
            scratch.done[qs[g * kQuads + l / kQuadLanes].stage[l % kQuadLanes]] = k + 1;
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
      if (kind == kJobTriangle && has_freq)
        osc_quads<SYN_TRIANGLE, L, Q, true>(qs, count, over.inv);
      if (kind == kJobTriangle && !has_freq)
        osc_quads<SYN_TRIANGLE, L, Q, false>(qs, count, over.inv);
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

}  // namespace

bool render_chunk(SYN* syn, Oversample over, float* total, unsigned count) {
  const unsigned nmixers = scratch.nmixers;
  for (unsigned m = 0; m < nmixers; m++) scratch.done[scratch.mixers[m]] = count;
  bool finished = false;
  for (unsigned j = 0; j < scratch.njobs; j++)
    finished |= run_job(syn, scratch.jobs[j], over, count);
  // The mix, in stage order for each sample: four samples at a time as far
  // as every mixing stage computed them, then sample by sample.
  unsigned full = count;
  for (unsigned m = 0; m < nmixers; m++) {
    const unsigned done = scratch.done[scratch.mixers[m]];
    if (done < full) full = done;
  }
  unsigned k = 0;
  // Eight samples a round, as two sums: each sum is a chain of additions.
  const unsigned nslots = scratch.nmix_quads * kQuadLanes + scratch.nmix_rows;
  F4* const slots = scratch.mix_block;
  for (; k + 2 * kQuadLanes <= full; k += 2 * kQuadLanes) {
    for (unsigned half = 0; half < 2; half++) {
      F4* const at_slots = slots + half * nslots;
      const unsigned kk = k + half * kQuadLanes;
      for (unsigned t = 0; t < scratch.nmix_quads; t++) {
        const float* at = scratch.quads[scratch.mix_quads[t]].out + (kk + 1) * kQuadLanes;
        transpose(load4(at), load4(at + 4), load4(at + 8), load4(at + 12),
                  at_slots + t * kQuadLanes);
      }
      F4* const row_slots = at_slots + scratch.nmix_quads * kQuadLanes;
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
    store4(total + k + kQuadLanes, sum2);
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

}  // namespace synth_internal

int syn_vector_lanes(int lanes) {
  using namespace synth_internal;
  if (lanes == 4 || lanes == 8) wide_lanes.store(lanes, std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) return wide_lanes.load(std::memory_order_relaxed);
#endif
  return 4;
}
