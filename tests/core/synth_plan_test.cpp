// Tests of the planner: graphs rendered over spans of samples, the plan kept
// from one render to the next while the graph keeps its shape, and graphs too
// wide for the pool, each matching the reference render in sample order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "synth.h"
#include "synth_fixture.h"

namespace {

TEST_F(SynthTest, SpanAndSampleOrderAgree) {
  constexpr unsigned n = 40;
  const char kinds[] = {SYN_SINE, SYN_TRIANGLE, SYN_PULSE, SYN_LOWPASS, SYN_HIGHPASS, SYN_ADSR,
                        SYN_RAMP, SYN_VAL,      SYN_MUL,   SYN_ADD,     SYN_TRIANGLE, SYN_ADSR};
  for (unsigned seed = 1; seed <= 25; seed++) {
    std::mt19937 rng(seed);
    const auto uniform = [&](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const auto chance = [&](float p) { return uniform(0.0f, 1.0f) < p; };
    syn_init(&syn, kRate, uniform(0.3f, 1.0f), 256);
    char kind[n];
    bool idle[n];
    for (unsigned i = 0; i < n; i++) {
      // Now and then two noise stages, which share one generator.
      kind[i] = chance(0.03f) ? static_cast<char>(SYN_NOISE) : kinds[rng() % sizeof(kinds)];
      idle[i] = chance(0.1f);
    }
    // Inputs a span can serve: any earlier stage; a later one only if it is
    // a ramp, a value or idle (a sync source: anything but a running oscillator).
    const auto is_osc = [&](unsigned j) {
      return kind[j] == SYN_SINE || kind[j] == SYN_TRIANGLE || kind[j] == SYN_PULSE ||
             kind[j] == SYN_NOISE;
    };
    const auto source = [&](unsigned i, bool sync) -> int {
      if (chance(0.4f)) return -1;
      for (int tries = 0; tries < 20; tries++) {
        const unsigned j = rng() % n;
        if (j < i && (!sync || is_osc(j) || tries > 10)) return static_cast<int>(j);
        const bool osc = is_osc(j);
        if (j > i && (idle[j] || (sync ? !osc : kind[j] == SYN_RAMP || kind[j] == SYN_VAL))) {
          return static_cast<int>(j);
        }
      }
      return -1;
    };
    for (unsigned i = 0; i < n; i++) {
      const float freq = uniform(20.0f, 4000.0f);
      switch (kind[i]) {
        case SYN_SINE:
        case SYN_TRIANGLE:
        case SYN_PULSE:
        case SYN_NOISE:
          if (kind[i] == SYN_SINE) syn_osc_sine(&syn, i, freq);
          if (kind[i] == SYN_TRIANGLE) syn_osc_triangle(&syn, i, freq);
          if (kind[i] == SYN_PULSE) syn_osc_pulse(&syn, i, freq);
          if (kind[i] == SYN_NOISE) syn_osc_noise(&syn, i, freq);
          syn_osc_duty(&syn, i, uniform(-0.1f, 1.1f));
          syn_osc_amp(&syn, i, uniform(-1.0f, 1.0f));
          syn_osc_off(&syn, i, uniform(-0.2f, 0.2f));
          syn_osc_in_amp(&syn, i, source(i, false));
          syn_osc_in_off(&syn, i, source(i, false));
          syn_osc_in_sync(&syn, i, source(i, true));
          if (chance(0.3f)) syn_osc_in_freq(&syn, i, source(i, false));
          if (chance(0.3f)) syn_osc_in_duty(&syn, i, source(i, false));
          break;
        case SYN_LOWPASS:
        case SYN_HIGHPASS:
          if (kind[i] == SYN_LOWPASS) syn_filt_lowpass(&syn, i, freq);
          if (kind[i] == SYN_HIGHPASS) syn_filt_highpass(&syn, i, freq);
          syn_filt_q(&syn, i, uniform(0.0f, 0.6f));
          syn_filt_in(&syn, i, source(i, false));
          if (chance(0.2f)) syn_filt_in_cutoff(&syn, i, source(i, false));
          if (chance(0.2f)) syn_filt_in_q(&syn, i, source(i, false));
          break;
        case SYN_ADSR:
          syn_adsr(&syn, i, uniform(0.0f, 3.0f), uniform(0.0f, 5.0f), uniform(0.0f, 1.0f),
                   uniform(0.0f, 20.0f));
          syn_adsr_in(&syn, i, source(i, false));
          if (chance(0.8f)) syn_reset(&syn, i);
          syn_adsr_hold(&syn, i, chance(0.2f));
          beat_stage = i;
          break;
        case SYN_RAMP:
          syn_ramp(&syn, i, uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f), uniform(0.0f, 30.0f));
          break;
        case SYN_VAL:
          syn_math_val(&syn, i, uniform(-1.0f, 1.0f));
          break;
        default:
          if (kind[i] == SYN_MUL) syn_math_mul(&syn, i, source(i, false), source(i, false));
          if (kind[i] == SYN_ADD) syn_math_add(&syn, i, source(i, false), source(i, false));
          break;
      }
      syn_mix(&syn, i, chance(0.3f));
      if (idle[i]) syn_enable(&syn, i, 0);
    }
    if (chance(0.5f)) syn_set_beat_callback(&syn, beat_restart, uniform(20.0f, 200.0f));
    static SYN per_sample;
    per_sample = syn;
    const unsigned spans[] = {1, 64, 100, 37, 513, 2, 640, 63, 65, 1500};
    std::vector<SAMPLETYPE> a(1500), b(1500);
    for (unsigned span : spans) {
      syn_update(&syn, a.data(), span);
      render_reference(&per_sample, b.data(), span);
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), span * sizeof(SAMPLETYPE)))
          << "seed " << seed << " span " << span;
    }
    EXPECT_EQ(0, std::memcmp(syn.stage, per_sample.stage, n * sizeof(SYNFUNC))) << "seed " << seed;
    EXPECT_EQ(syn.randnum, per_sample.randnum);
    EXPECT_EQ(syn.tempo_counter, per_sample.tempo_counter);
  }
}

// The renderer keeps its plan while the kinds, wiring and mix flags stay
// the same: eight held chirps, changed between every two renders (a rewired
// input word, an amplitude, a cutoff, a mix flag), agree with sample order.
TEST_F(SynthTest, ChangesBetweenRendersAreHeard) {
  constexpr unsigned kBlocks = 8, kRenders = 80;
  add_chirps(&syn, kBlocks, 50.0f, 5.0f, 0.8f);
  for (unsigned b = 0; b < kBlocks; b++) {
    syn_reset(&syn, b * 8 + 4);
    syn_adsr_hold(&syn, b * 8 + 4, 1);
  }
  static SYN per_sample;
  per_sample = syn;
  std::mt19937 rng(7);
  struct Change {
    unsigned i, word;
    int j;
    float x;
  };
  std::vector<Change> changes;
  for (unsigned r = 0; r < kRenders; r++) {
    const unsigned i = (rng() % kBlocks) * 8 + 1 + rng() % 4;
    const int j = rng() % 3 ? static_cast<int>(i - 1 - rng() % (i % 8)) : -1;
    changes.push_back({i, static_cast<unsigned>(rng() % 5), j,
                       std::uniform_real_distribution<float>(0.1f, 1.0f)(rng)});
  }
  const auto apply = [&](SYN* s, unsigned r) {
    const Change& c = changes[r];
    switch (r % 4) {
      case 0:
        s->stage[c.i].in.signal[c.word] = c.j;
        break;
      case 1:
        syn_osc_amp(s, c.i, c.x);
        break;
      case 2:
        syn_filt_cutoff(s, c.i, 5000.0f * c.x);
        break;
      default:
        syn_mix(s, c.i, c.word % 2);
        break;
    }
  };
  std::vector<std::vector<SAMPLETYPE>> rendered;
  for (unsigned r = 0; r < kRenders; r++) {
    rendered.emplace_back(100);
    syn_update(&syn, rendered.back().data(), 100);
    apply(&syn, r);
  }
  for (unsigned r = 0; r < kRenders; r++) {
    std::vector<SAMPLETYPE> expected(100);
    render_reference(&per_sample, expected.data(), 100);
    ASSERT_EQ(rendered[r], expected) << "render " << r;
    apply(&per_sample, r);
  }
  EXPECT_TRUE(same_stages(syn.stage, per_sample.stage, kBlocks * 8));
}

// Two parallel chains of 128 stages: every height holds a pair of lowpass
// stages, more half-filled groups than the renderer keeps rows for, so the
// render falls back to sample order and still agrees with it.
TEST_F(SynthTest, LongParallelChainsAgreeWithSampleOrder) {
  for (unsigned chain = 0; chain < 2; chain++) {
    syn_osc_triangle(&syn, chain, 440.0f * static_cast<float>(chain + 1));
    for (unsigned i = 2 + chain; i < 252; i += 2) {
      syn_filt_lowpass(&syn, i, 3000.0f + 10.0f * static_cast<float>(i));
      syn_filt_in(&syn, i, static_cast<int>(i - 2));
    }
    syn_adsr(&syn, 252 + chain, 1.0f, 5.0f, 0.5f, 5.0f);
    syn_adsr_in(&syn, 252 + chain, static_cast<int>(250 + chain));
    syn_mix(&syn, 252 + chain, 1);
    syn_reset(&syn, 252 + chain);
  }
  static SYN per_sample;
  per_sample = syn;
  std::vector<SAMPLETYPE> a(700), b(700);
  syn_update(&syn, a.data(), 700);
  render_reference(&per_sample, b.data(), 700);
  EXPECT_EQ(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), 0), 700);
}

}  // namespace
