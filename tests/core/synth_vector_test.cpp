// Tests of the vector kernels and the chunk render: stages of one kind side
// by side at both vector widths, and beats falling inside a chunk, each
// matching the reference render in sample order.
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

// Blocks of a few small graphs repeated the way the effect slots fill the
// synthesizer, so that stages of one kind run side by side. Parameters reach
// the edges (duties of 0 and 1, phases past 2, below 0 and beyond 2^23, NaN
// amplitudes, envelopes that end within a render, ramps at their end), some
// inputs cross blocks or read idle stages and later ramps, and the graph is
// changed between renders the way effect programs change it.
TEST_F(SynthTest, StageGroupsAndSampleOrderAgree) {
  constexpr unsigned kBlock = 8, kMaxBlocks = 31;
  // Both vector widths where the CPU has both, 4 lanes only elsewhere.
  const unsigned widths = syn_vector_lanes(0) == 8 ? 2 : 1;
  for (unsigned run = 0; run < 40 * widths; run++) {
    const unsigned seed = run % 40 + 1;
    syn_vector_lanes(run < 40 ? 4 : 8);
    std::mt19937 rng(seed);
    const auto uniform = [&](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const auto chance = [&](float p) { return uniform(0.0f, 1.0f) < p; };
    syn_init(&syn, kRate, uniform(0.3f, 1.0f), 256);
    if (chance(0.3f)) syn.q_alpha = uniform(0.5f, 1.5f);
    // Now and then steps past a whole cycle, or of exactly a quarter cycle.
    const auto freq = [&]() {
      if (chance(0.05f)) return uniform(22050.0f, 60000.0f);
      return chance(0.05f) ? 5512.5f : uniform(20.0f, 4000.0f);
    };
    const auto osc = [&](unsigned i, bool pulse) {
      if (pulse) {
        syn_osc_pulse(&syn, i, freq());
      } else {
        syn_osc_triangle(&syn, i, freq());
      }
      syn_osc_duty(&syn, i, chance(0.1f) ? static_cast<float>(rng() % 2) : uniform(-0.1f, 1.1f));
      syn_osc_amp(&syn, i, chance(0.02f) ? NAN : (chance(0.05f) ? -0.0f : uniform(-1.0f, 1.0f)));
      if (chance(0.3f)) syn_osc_off(&syn, i, chance(0.3f) ? -0.0f : uniform(-0.2f, 0.2f));
    };
    // Times of 0 and levels of 0 and 1 land a step exactly on its target.
    const auto edge = [&](float lo, float hi) {
      return chance(0.15f) ? static_cast<float>(rng() % 2) * lo : uniform(lo, hi);
    };
    const auto env = [&](unsigned i, int signal) {
      syn_adsr(&syn, i, edge(0.0f, 3.0f), edge(0.0f, 8.0f), chance(0.1f) ? 1.0f : edge(0.0f, 1.0f),
               edge(0.0f, 20.0f));
      syn_adsr_in(&syn, i, signal);
      syn_mix(&syn, i, 1);
      if (chance(0.9f)) syn_reset(&syn, i);
      syn_adsr_hold(&syn, i, chance(0.2f));
    };
    const auto lowpass = [&](unsigned i, int signal) {
      syn_filt_lowpass(&syn, i, uniform(100.0f, 12000.0f));
      syn_filt_q(&syn, i, chance(0.5f) ? 0.0f : uniform(0.0f, 0.6f));
      syn_filt_in(&syn, i, signal);
    };
    // A frequency input: a glide (now and then through 0 or from a huge value).
    const auto glide = [&](unsigned i) {
      if (chance(0.05f)) {
        // A standstill, or steps that land a phase exactly on 0 or 1.
        syn_math_val(&syn, i, 0.25f * static_cast<float>(static_cast<int>(rng() % 7) - 3));
      } else if (chance(0.05f)) {
        // A ramp that lands exactly on its end.
        syn_ramp(&syn, i, 0.0f, 0.5f, 1.0f);
        syn.stage[i].ramp.step = 0.125f;
      } else if (chance(0.05f)) {
        syn_math_val(&syn, i, chance(0.5f) ? 1.0e7f : uniform(-3.0f, 3.0f));
      } else if (chance(0.2f)) {
        syn_ramp(&syn, i, uniform(-0.05f, 0.2f), uniform(0.0f, 0.2f), uniform(0.0f, 30.0f));
      } else {
        syn_ramp_freq(&syn, i, uniform(20.0f, 4000.0f), uniform(20.0f, 8000.0f),
                      uniform(0.0f, 30.0f));
      }
    };
    const unsigned blocks = 2 + rng() % (kMaxBlocks - 1);
    const unsigned first_shape = rng() % 4, shapes = 1 + rng() % 3;
    for (unsigned b = 0; b < blocks; b++) {
      const unsigned base = b * kBlock;
      unsigned next = base;
      switch ((first_shape + rng() % shapes) % 4) {
        case 0: {  // a pip: tone, glide, lowpass, highpass, envelope
          const unsigned tone = next++;
          osc(tone, chance(0.3f));
          if (chance(0.4f)) {
            syn_osc_in_freq(&syn, tone, static_cast<int>(next));
            glide(next++);
          }
          lowpass(next, static_cast<int>(tone));
          next++;
          if (chance(0.3f)) {
            syn_filt_highpass(&syn, next, uniform(20.0f, 2000.0f));
            syn_filt_in(&syn, next, static_cast<int>(next - 1));
            next++;
          }
          env(next, static_cast<int>(next - 1));
          break;
        }
        case 1: {  // a chirp: glide, carrier, ring modulator, lowpass, envelope
          glide(next++);
          osc(next, chance(0.2f));
          syn_osc_in_freq(&syn, next, static_cast<int>(next - 1));
          next++;
          osc(next, chance(0.3f));
          syn_osc_in_amp(&syn, next, static_cast<int>(next - 1));
          next++;
          if (chance(0.3f)) {
            osc(next, false);
            syn_osc_in_amp(&syn, next, static_cast<int>(next - 1));
            next++;
          }
          if (chance(0.8f)) {
            lowpass(next, static_cast<int>(next - 1));
            next++;
          }
          env(next, static_cast<int>(next - 1));
          break;
        }
        case 2: {  // amplitude and offset modulation, an envelope without a signal
          osc(next++, chance(0.5f));
          osc(next, chance(0.5f));
          if (chance(0.7f)) syn_osc_in_amp(&syn, next, static_cast<int>(next - 1));
          if (chance(0.5f)) syn_osc_in_off(&syn, next, static_cast<int>(next - 1));
          next++;
          env(next, chance(0.5f) ? static_cast<int>(next - 1) : -1);
          syn_mix(&syn, next - 1, chance(0.3f));
          break;
        }
        default: {  // anything, wired within the block
          for (; next < base + kBlock; next++) {
            const int in = next > base ? static_cast<int>(base + rng() % (next - base)) : -1;
            switch (rng() % 6) {
              case 0:
              case 1:
                osc(next, rng() % 2);
                if (chance(0.4f)) syn_osc_in_amp(&syn, next, in);
                if (chance(0.2f)) syn_osc_in_off(&syn, next, in);
                if (chance(0.3f)) syn_osc_in_freq(&syn, next, in);
                break;
              case 2:
                lowpass(next, in);
                break;
              case 3:
                syn_filt_highpass(&syn, next, uniform(20.0f, 5000.0f));
                syn_filt_in(&syn, next, in);
                break;
              case 4:
                env(next, in);
                break;
              default:
                glide(next);
                break;
            }
            syn_mix(&syn, next, chance(0.3f));
          }
          break;
        }
      }
    }
    const unsigned n = blocks * kBlock;
    const auto is_source = [&](unsigned j) {
      return syn.stage[j].type == SYN_RAMP || syn.stage[j].type == SYN_VAL;
    };
    const auto is_osc = [&](unsigned j) {
      return syn.stage[j].type == SYN_TRIANGLE || syn.stage[j].type == SYN_PULSE;
    };
    // Idle stages, inputs from elsewhere, and now and then a sync to an
    // earlier oscillator.
    for (unsigned i = 0; i < n; i++) {
      if (chance(0.04f)) syn_enable(&syn, i, 0);
    }
    for (unsigned t = 0; t < n / 8; t++) {
      const unsigned i = rng() % n, j = rng() % n;
      const bool idle = syn.stage[j].type <= 0;
      if (j >= i && !idle && !is_source(j)) continue;
      syn.stage[i].in.signal[rng() % 5] = static_cast<int32_t>(j);
    }
    for (unsigned i = kBlock; i < n; i++) {
      if (is_osc(i) && chance(0.05f)) {
        // The same stage of an earlier block, which runs beside its likes.
        const unsigned j = i - kBlock * (1 + rng() % (i / kBlock));
        if (is_osc(j)) syn_osc_in_sync(&syn, i, static_cast<int>(j));
      }
    }
    if (chance(0.3f)) {
      beat_stage = n - 1;
      syn_set_beat_callback(&syn, beat_restart, uniform(20.0f, 200.0f));
    }
    static SYN per_sample;
    per_sample = syn;
    // What an effect program does between renders.
    struct Change {
      unsigned i, what, word;
      float x;
      bool flag;
      int j;
    };
    const auto apply = [](SYN* s, const Change& c) {
      switch (c.what) {
        case 0:
          syn_osc_amp(s, c.i, c.x);
          break;
        case 1:
          syn_mix(s, c.i, c.flag);
          break;
        case 2:
          syn_enable(s, c.i, c.flag);
          break;
        case 3:
          syn_reset(s, c.i);
          break;
        case 4:
          syn_adsr_hold(s, c.i, c.flag);
          break;
        case 5:
          s->stage[c.i].in.signal[c.word] = c.j;  // rewired to an earlier stage or cut
          break;
        case 6:
          syn_adsr_release(s, c.i, c.flag ? NAN : 20.0f * c.x);
          break;
        default:
          syn_ramp(s, c.i, c.x, 0.5f, 5.0f);
          break;
      }
    };
    const unsigned spans[] = {1, 3, 64, 100, 37, 513, 2, 640, 63, 65, 1500, 128, 129, 700};
    constexpr size_t kSpans = sizeof(spans) / sizeof(spans[0]);
    std::vector<Change> changes;
    for (size_t r = 0; r < kSpans; r++) {
      Change c;
      c.i = rng() % n;
      c.what = rng() % 8;
      c.word = rng() % 5;
      c.x = uniform(-1.0f, 1.0f);
      c.flag = chance(0.5f);
      c.j = c.i > 0 && c.flag ? static_cast<int>(rng() % c.i) : -1;
      changes.push_back(c);
    }
    // The renderer keeps its plan from one render of an instance to the
    // next, so each instance renders all its spans in a row: the renders,
    // then the same spans in sample order, compared span by span.
    std::vector<std::vector<SAMPLETYPE>> rendered;
    std::vector<std::vector<SYNFUNC>> stages;
    for (size_t r = 0; r < kSpans; r++) {
      rendered.emplace_back(spans[r]);
      syn_update(&syn, rendered.back().data(), spans[r]);
      stages.emplace_back(syn.stage, syn.stage + n);
      apply(&syn, changes[r]);
    }
    for (size_t r = 0; r < kSpans; r++) {
      std::vector<SAMPLETYPE> expected(spans[r]);
      render_reference(&per_sample, expected.data(), spans[r]);
      ASSERT_EQ(rendered[r], expected) << "seed " << seed << " span " << r;
      ASSERT_TRUE(same_stages(stages[r].data(), per_sample.stage, n))
          << "seed " << seed << " span " << r;
      apply(&per_sample, changes[r]);
    }
    EXPECT_EQ(syn.randnum, per_sample.randnum);
    EXPECT_EQ(syn.tempo_counter, per_sample.tempo_counter);
  }
  syn_vector_lanes(8);
}

// A beat within a render ends the stretch rendered at once, so that what the
// callback changes is heard from the next sample on: eight chirps whose
// envelopes finish between beats, restarted on every beat that also toggles
// the volume, rendered in one call agree with one sample per call, both in
// chunks and in the reference mode.
void restart_chirps(SYN* syn) {
  for (unsigned b = 0; b < 8; b++) syn_reset(syn, b * 8 + 4);
  syn_vol(syn, syn->vol == 1.0f ? 0.5f : 1.0f);
}

TEST_F(SynthTest, BeatsWithinOneRenderFallOnTheirSample) {
  add_chirps(&syn, 8, 20.0f, 2.0f, 0.5f);
  syn_set_beat_callback(&syn, restart_chirps, 60.0f);  // every 367 samples
  constexpr unsigned kSamples = 4000;
  static SYN whole, single;
  for (int reference : {0, 1}) {
    syn_reference_mode(reference);
    whole = syn;
    single = syn;
    std::vector<SAMPLETYPE> a(kSamples), b(kSamples);
    syn_update(&whole, a.data(), kSamples);
    for (unsigned k = 0; k < kSamples; k++) syn_update(&single, &b[k], 1);
    syn_reference_mode(0);
    EXPECT_EQ(a, b) << "reference mode " << reference;
    EXPECT_TRUE(same_stages(whole.stage, single.stage, 64)) << "reference mode " << reference;
    EXPECT_EQ(whole.tempo_counter, single.tempo_counter);
    EXPECT_EQ(whole.vol, single.vol);
    // Sound after each beat, silence before the next.
    EXPECT_NE(a[100], 0);
    EXPECT_EQ(a[360], 0);
  }
}

}  // namespace
