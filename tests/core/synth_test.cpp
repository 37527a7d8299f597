// Tests of the synthesizer: rendered samples of each stage kind, the 16-bit
// conversion, envelope and ramp timing, sync, the beat callback, and the block
// operations the effect slots rely on.
#include "synth.h"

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

#include "log_capture.h"

namespace {

constexpr unsigned kRate = 22050;

class SynthTest : public ::testing::Test {
 protected:
  void SetUp() override { syn_init(&syn, kRate, 1.0f, 256); }

  std::vector<int16_t> render(unsigned count) {
    std::vector<SAMPLETYPE> buf(count);
    syn_update(&syn, buf.data(), count);
    return std::vector<int16_t>(buf.begin(), buf.end());
  }
  int16_t render1() { return render(1)[0]; }
  const SYNFUNC& st(unsigned i) { return syn.stage[i]; }

  SYN syn;
};

TEST_F(SynthTest, InitClearsAndClamps) {
  syn.stage[3].type = SYN_VAL;
  syn.stage[3].mix = 1;
  syn.randnum = 99;
  syn_init(&syn, kRate, 2.0f, 300);
  EXPECT_EQ(syn.vol, 1.0f);
  EXPECT_EQ(syn.stages, 256u);
  EXPECT_EQ(syn.oversample, 1u);
  EXPECT_EQ(syn.q_alpha, 1.0f);
  EXPECT_EQ(syn.adjusted_rate, 22050.0f);
  EXPECT_EQ(syn.randnum, 0);
  EXPECT_EQ(st(3).type, 0);
  for (int16_t v : render(64)) EXPECT_EQ(v, 0);
  syn_init(&syn, kRate, -1.0f, 8);
  EXPECT_EQ(syn.vol, 0.0f);
  EXPECT_EQ(syn.stages, 8u);
  syn_vol(&syn, 7.0f);
  EXPECT_EQ(syn.vol, 1.0f);
}

TEST_F(SynthTest, InitLogs) {
  LogCapture capture;
  syn_init(&syn, 44100, 1.0f, 256);
  const std::string out = capture.text();
  EXPECT_NE(out.find("] syn_init sample rate 44100\n"), std::string::npos) << out;
}

// Totals after vol and the sample they give: clipped beyond +-1, floor otherwise.
TEST_F(SynthTest, Conversion) {
  struct Case {
    float n, vol;
    int16_t expected;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 32767},   {-1.0f, 1.0f, -32767}, {1.5f, 1.0f, 32767},   {-3.0f, 1.0f, -32767},
      {-0.00001f, 1.0f, -1}, {0.5f, 1.0f, 16383},   {-0.5f, 1.0f, -16384}, {1.5f, 0.5f, 24575},
      {0.0f, 1.0f, 0},       {NAN, 1.0f, 0},
  };
  for (const Case& c : cases) {
    syn_init(&syn, kRate, c.vol, 256);
    syn_math_val(&syn, 0, c.n);
    syn_mix(&syn, 0, 1);
    // Five samples: four converted side by side, one alone.
    for (int16_t v : render(5)) EXPECT_EQ(v, c.expected) << c.n << " x " << c.vol;
  }
  // The sum of the mixing stages is clipped, not each stage.
  syn_init(&syn, kRate, 1.0f, 256);
  syn_math_val(&syn, 0, 0.75f);
  syn_math_val(&syn, 1, 0.75f);
  syn_math_val(&syn, 2, -0.75f);
  for (unsigned i = 0; i < 3; i++) syn_mix(&syn, i, 1);
  EXPECT_EQ(render1(), static_cast<int16_t>(std::floor(0.75f * 32767.0f)));
}

TEST_F(SynthTest, PulseAt1000Hz) {
  ASSERT_EQ(syn_osc_pulse(&syn, 0, 1000.0f), 0);
  syn_mix(&syn, 0, 1);
  EXPECT_NEAR(st(0).osc.phasestep, 0.0453515f, 1e-7);
  // Sample number (1-based), value, reset flag: half a cycle high, half low,
  // a wrap after 22.05 samples.
  struct Expect {
    int sample;
    int16_t value;
    int reset;
  };
  const Expect expect[] = {{1, 32767, 0},  {11, 32767, 0}, {12, -32767, 0}, {22, -32767, 0},
                           {23, 32767, 1}, {24, 32767, 0}, {44, -32767, 0}, {45, 32767, 1}};
  std::vector<int16_t> got;
  std::vector<int> resets;
  std::vector<float> phases;
  for (int k = 0; k < 50; k++) {
    got.push_back(render1());
    resets.push_back(st(0).reset);
    phases.push_back(st(0).osc.phase);
  }
  for (const Expect& e : expect) {
    EXPECT_EQ(got[e.sample - 1], e.value) << "sample " << e.sample;
    EXPECT_EQ(resets[e.sample - 1], e.reset) << "sample " << e.sample;
  }
  for (int k = 0; k < 50; k++) {
    EXPECT_TRUE(got[k] == 32767 || got[k] == -32767) << k;
    const float step = phases[k] - (k ? phases[k - 1] : 0.0f);
    EXPECT_NEAR(resets[k] ? step + 1.0f : step, 0.0453515f, 1e-5) << k;
  }
}

// Pulse and triangle stages take `oversample` steps per sample and average
// them, so a pulse that turns within a sample gives 0 there. At two steps a
// frequency of an eighth of the rate gives steps of 1/16 cycle, from the
// setter and from a frequency input (a freqval of 1/8) alike.
TEST_F(SynthTest, OversampledPulseAveragesItsSteps) {
  syn.oversample = 2;
  syn_math_val(&syn, 0, 0.125f);
  syn_osc_pulse(&syn, 1, kRate / 8.0f);
  syn_osc_in_freq(&syn, 1, 0);
  syn_mix(&syn, 1, 1);
  syn_reset(&syn, 1);
  EXPECT_EQ(st(1).osc.phasestep, 0.0625f);
  // One cycle in each mode, the second going on from the first.
  const std::vector<int16_t> cycle = {32767, 32767, 32767, 0, -32767, -32767, -32767, 0};
  for (int reference : {0, 1}) {
    syn_reference_mode(reference);
    EXPECT_EQ(render(8), cycle) << "reference mode " << reference;
    syn_reference_mode(0);
  }
}

// A phase step of 1/8 (triangle, pulse) or 1/4 (sine) lands on exact points of the wave.
TEST_F(SynthTest, Waveforms) {
  struct Case {
    int (*setter)(SYN*, unsigned, float);
    float freq;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      // From the rising zero crossing (phase 0.75).
      {syn_osc_triangle, kRate / 8.0f, {16383, 32767, 16383, 0, -16384, -32767, -16384, 0, 16383}},
      {syn_osc_pulse, kRate / 8.0f, {32767, 32767, 32767, -32767, -32767, -32767, -32767, 32767}},
      {syn_osc_sine, kRate / 4.0f, {32767, 0, -32767, 0, 32767}},
  };
  for (const Case& c : cases) {
    syn_init(&syn, kRate, 1.0f, 256);
    c.setter(&syn, 0, c.freq);
    syn_mix(&syn, 0, 1);
    EXPECT_EQ(render(static_cast<unsigned>(c.expected.size())), c.expected) << c.freq;
  }
}

TEST_F(SynthTest, TriangleDutyAndSlopes) {
  struct Case {
    float duty, stored, steprise, stepfall;
  };
  const Case cases[] = {{1.5f, 1.0f, 2.0f, INFINITY},
                        {-0.5f, 0.0f, INFINITY, 2.0f},
                        {0.25f, 0.25f, 8.0f, 2.0f / 0.75f},
                        {0.0f, 0.0f, INFINITY, 2.0f}};
  for (const Case& c : cases) {
    syn_osc_triangle(&syn, 0, 100.0f);
    syn_osc_duty(&syn, 0, c.duty);
    EXPECT_EQ(st(0).osc.duty, c.stored) << c.duty;
    EXPECT_EQ(st(0).osc.steprise, c.steprise) << c.duty;
    EXPECT_EQ(st(0).osc.stepfall, c.stepfall) << c.duty;
  }
}

TEST_F(SynthTest, OscillatorSetterDefaults) {
  syn_osc_triangle(&syn, 0, 441.0f);
  EXPECT_EQ(st(0).type, SYN_TRIANGLE);
  EXPECT_EQ(st(0).osc.phase, 0.75f);
  EXPECT_EQ(st(0).osc.amp, 1.0f);
  EXPECT_EQ(st(0).osc.off, 0.0f);
  EXPECT_EQ(st(0).osc_in.freq, -1);
  EXPECT_FLOAT_EQ(st(0).osc.phasestep, 0.02f);
  // Non-positive frequencies stand still; syn_osc_freq refuses them.
  syn_osc_sine(&syn, 1, -5.0f);
  EXPECT_EQ(st(1).osc.freq, 22050.0f * FLT_MIN);
  EXPECT_EQ(syn_osc_freq(&syn, 1, 0.0f), -1);
  EXPECT_EQ(syn_osc_freq(&syn, 1, 2205.0f), 0);
  EXPECT_FLOAT_EQ(st(1).osc.phasestep, 0.1f);
  // Noise runs 8 times faster per Hz.
  syn_osc_noise(&syn, 2, 2205.0f);
  EXPECT_FLOAT_EQ(st(2).osc.phasestep, 0.8f);
  syn_osc_freq(&syn, 2, 1102.5f);
  EXPECT_FLOAT_EQ(st(2).osc.phasestep, 0.4f);
}

TEST_F(SynthTest, ModulationInputs) {
  // Stage 0 gives the frequency (a freqval), 1 the amplitude, 2 the offset.
  syn_math_val(&syn, 0, 0.125f);
  syn_math_val(&syn, 1, 0.5f);
  syn_math_val(&syn, 2, 0.25f);
  syn_osc_pulse(&syn, 3, 0.0f);
  syn_osc_in_freq(&syn, 3, 0);
  syn_osc_in_amp(&syn, 3, 1);
  syn_osc_in_off(&syn, 3, 2);
  syn_mix(&syn, 3, 1);
  // The new step applies from the next sample: phase ~0, then 0.125.
  EXPECT_EQ(render1(), static_cast<int16_t>(std::floor(0.75f * 32767.0f)));
  EXPECT_NEAR(st(3).osc.phase, 0.0f, 1e-30);
  EXPECT_EQ(st(3).osc.phasestep, 0.125f);
  render1();
  EXPECT_EQ(st(3).osc.phase, 0.125f);
  // The noise scales its frequency input by 16.
  syn_osc_noise(&syn, 4, 1.0f);
  syn_osc_in_freq(&syn, 4, 0);
  render1();
  EXPECT_EQ(st(4).osc.phasestep, 2.0f);
  // A duty input sets the triangle's slopes as well (|-0.25| = 0.25).
  syn_math_val(&syn, 5, -0.25f);
  syn_osc_triangle(&syn, 6, 100.0f);
  syn_osc_in_duty(&syn, 6, 5);
  render1();
  EXPECT_EQ(st(6).osc.duty, 0.25f);
  EXPECT_EQ(st(6).osc.steprise, 8.0f);
  EXPECT_FLOAT_EQ(st(6).osc.stepfall, 2.0f / 0.75f);
}

TEST_F(SynthTest, ArithmeticAndEvaluationOrder) {
  // Stage 0 reads the later stages 1 and 2: their values of the previous sample.
  syn_math_mul(&syn, 0, 1, 2);
  syn_math_val(&syn, 1, 0.5f);
  syn_math_val(&syn, 2, -0.25f);
  syn_math_add(&syn, 3, 1, 2);
  syn_math_add(&syn, 4, 1, -1);
  syn_mix(&syn, 0, 1);
  EXPECT_EQ(render1(), 0);
  EXPECT_EQ(st(3).out, 0.25f);
  EXPECT_EQ(st(4).out, 0.0f);  // not both inputs connected
  EXPECT_EQ(render1(), static_cast<int16_t>(std::floor(-0.125f * 32767.0f)));
}

TEST_F(SynthTest, DisabledStageIsSkipped) {
  syn_math_val(&syn, 0, 0.5f);
  syn_mix(&syn, 0, 1);
  EXPECT_EQ(render1(), 16383);
  syn_math_val(&syn, 0, 0.75f);
  syn_enable(&syn, 0, 0);
  EXPECT_EQ(st(0).type, -SYN_VAL);
  EXPECT_EQ(render1(), 0);
  EXPECT_EQ(st(0).out, 0.5f);  // kept from its last computed sample
  syn_enable(&syn, 0, 1);
  EXPECT_EQ(render1(), static_cast<int16_t>(std::floor(0.75f * 32767.0f)));
  syn.stage[0].type = 7;  // not a kind code: inert
  EXPECT_EQ(render1(), 0);
}

TEST_F(SynthTest, Noise) {
  // A phase step of 1 wraps in the first sample and draws the first value.
  syn_osc_noise(&syn, 0, kRate / 8.0f);
  syn_mix(&syn, 0, 1);
  const int16_t first = render1();
  EXPECT_EQ(syn.randnum, 12345);
  EXPECT_NEAR(st(0).out, -0.623249f, 1e-6);
  EXPECT_EQ(first, static_cast<int16_t>(std::floor(st(0).out * 32767.0f)));
  render1();
  const uint32_t next = 12345u * 1103515245u + 12345u;
  EXPECT_EQ(syn.randnum, static_cast<int32_t>(next));
  EXPECT_FLOAT_EQ(st(0).out, static_cast<float>(next & 0xffff) / 32767.0f - 1.0f);
  // A reset shows the current value without advancing the generator.
  syn_reset(&syn, 0);
  EXPECT_EQ(syn.randnum, static_cast<int32_t>(next));
  EXPECT_FLOAT_EQ(st(0).out, static_cast<float>(next & 0xffff) / 32767.0f - 1.0f);
  // Held between wraps: at a quarter of the rate a new value every 4 samples.
  syn_osc_noise(&syn, 0, kRate / 32.0f);
  std::vector<float> outs;
  for (int k = 0; k < 12; k++) {
    render1();
    outs.push_back(st(0).out);
  }
  for (int k = 4; k < 12; k++) {
    if (k % 4 != 3) {
      EXPECT_EQ(outs[k], outs[k - k % 4 - 1]) << k;
    }
  }
  EXPECT_NE(outs[3], outs[7]);
  for (float v : outs) EXPECT_TRUE(v >= -1.0f && v <= 1.00004f);
}

TEST_F(SynthTest, EnvelopeAttackReachesFullLevelIn45thSample) {
  syn_adsr(&syn, 0, 2.0f, 100.0f, 0.5f, 100.0f);
  EXPECT_FLOAT_EQ(st(0).adsr.attack, 1.0f / 44.1f);
  syn_mix(&syn, 0, 1);
  syn_reset(&syn, 0);
  for (int k = 1; k <= 44; k++) {
    render1();
    ASSERT_EQ(st(0).adsr.step, 'a') << k;
    ASSERT_LT(st(0).adsr.level, 1.0f) << k;
  }
  EXPECT_EQ(render1(), 32767);
  EXPECT_EQ(st(0).adsr.level, 1.0f);
  EXPECT_EQ(st(0).adsr.step, 'd');
}

TEST_F(SynthTest, EnvelopeFullCycle) {
  syn_math_val(&syn, 0, 1.0f);
  syn_adsr(&syn, 1, 2.0f, 25.0f, 0.25f, 125.0f);
  syn_adsr_in(&syn, 1, 0);
  syn_mix(&syn, 1, 1);
  syn_reset(&syn, 1);
  std::string steps;
  std::vector<int16_t> samples;
  for (int k = 0; k < 4000; k++) {
    samples.push_back(render1());
    steps += st(1).adsr.step;
  }
  const auto count = [&](char c) { return std::count(steps.begin(), steps.end(), c); };
  EXPECT_EQ(count('a'), 44);
  EXPECT_NEAR(count('d'), 25 * 22.05, 2);
  EXPECT_EQ(count('s'), 1);  // the sustain step lasts exactly one sample
  EXPECT_NEAR(count('r'), 125 * 22.05, 2);
  // Order a..a d..d s r..r f..f, and the level held at sustain for the step.
  const size_t s = steps.find('s');
  EXPECT_EQ(steps.find_last_of('d'), s - 1);
  EXPECT_EQ(steps.find_first_of('r'), s + 1);
  EXPECT_EQ(samples[s], 8191);
  EXPECT_EQ(samples[s + 1], 8191);
  EXPECT_EQ(st(1).end, 1);
  EXPECT_EQ(st(1).type, -SYN_ADSR);
  EXPECT_EQ(st(1).out, 0.0f);
  EXPECT_EQ(samples[steps.find('f')], 0);
  for (size_t k = steps.find('f'); k < samples.size(); k++) ASSERT_EQ(samples[k], 0) << k;
}

TEST_F(SynthTest, EnvelopeHoldSustainsUntilReleased) {
  syn_adsr(&syn, 0, 0.0f, 0.0f, 0.5f, 10.0f);
  syn_mix(&syn, 0, 1);
  syn_reset(&syn, 0);
  syn_adsr_hold(&syn, 0, 1);
  render(5000);
  EXPECT_EQ(st(0).adsr.step, 's');
  EXPECT_EQ(render1(), 16383);
  EXPECT_EQ(syn_adsr_get_step(&syn, 0), 's');
  syn_adsr_hold(&syn, 0, 0);
  render(240);
  EXPECT_EQ(st(0).end, 1);
  EXPECT_EQ(syn_adsr_get_step(&syn, 0), 0);  // disabled
}

TEST_F(SynthTest, EnvelopeNeverResetEndsAtOnce) {
  syn_math_val(&syn, 0, 1.0f);
  syn_adsr(&syn, 1, 2.0f, 10.0f, 0.0f, 0.0f);
  syn_adsr_in(&syn, 1, 0);
  syn_mix(&syn, 1, 1);
  EXPECT_EQ(st(1).adsr.step, 'f');
  EXPECT_EQ(render1(), 0);
  EXPECT_EQ(st(1).end, 1);
  EXPECT_EQ(st(1).type, -SYN_ADSR);
}

TEST_F(SynthTest, EnvelopeSetters) {
  syn_adsr(&syn, 0, -5.0f, 0.0f, 1.5f, 0.0f);
  EXPECT_EQ(st(0).adsr.attack, 1.0f);
  EXPECT_EQ(st(0).adsr.decay, 1.0f);
  EXPECT_EQ(st(0).adsr.release, 1.0f);
  EXPECT_EQ(st(0).adsr.sustain, 1.0f);
  // Nothing to fall in no time: a finite slope.
  syn_adsr_decay(&syn, 0, 0.0f);
  EXPECT_EQ(st(0).adsr.decay, 1.0f);
  syn_adsr_attack(&syn, 0, 0.0f);
  EXPECT_EQ(st(0).adsr.attack, INFINITY);
  syn_adsr_sustain(&syn, 0, 0.5f);
  syn_adsr_decay(&syn, 0, 10.0f);
  EXPECT_FLOAT_EQ(st(0).adsr.decay, 0.5f / 220.5f);
  syn_adsr_release(&syn, 0, 100.0f);
  EXPECT_FLOAT_EQ(st(0).adsr.release, 0.5f / 2205.0f);
  EXPECT_EQ(syn_adsr_get_sustain(&syn, 0), 0.5f);
  // The getters see an envelope only while it is enabled.
  syn_enable(&syn, 0, 0);
  EXPECT_EQ(syn_adsr_get_sustain(&syn, 0), 0.0f);
  EXPECT_EQ(syn_adsr_get_step(&syn, 0), 0);
  // In release or sustain with no sustain level it counts as done.
  syn_adsr(&syn, 1, 0.0f, 0.0f, 0.0f, 5.0f);
  syn.stage[1].adsr.step = 'r';
  EXPECT_EQ(syn_adsr_get_step(&syn, 1), 0);
  syn.stage[1].adsr.step = 'd';
  EXPECT_EQ(syn_adsr_get_step(&syn, 1), 'd');
}

TEST_F(SynthTest, Ramps) {
  struct Case {
    float start, end, ms;
    float held;      // the value held once there
    int end_sample;  // 1-based sample in which the end is reached
  };
  const Case cases[] = {
      {1.0f, 0.0f, 10.0f, FLT_MIN, 221},  // an end of 0 becomes the smallest normal float
      {0.0f, 1.0f, 1.0f, 1.0f, 23},       // rising, 22.05 samples
      {0.2f, 0.7f, 0.0f, 0.7f, 1},        // no time: there at once
      {0.9f, 0.1f, 0.0f, 0.1f, 1},
      {0.5f, 0.5f, 0.0f, 0.5f, -1},  // nowhere to go in no time: holds, never ends
  };
  for (const Case& c : cases) {
    syn_init(&syn, kRate, 1.0f, 256);
    syn_ramp(&syn, 0, c.start, c.end, c.ms);
    EXPECT_EQ(st(0).out, c.start);
    EXPECT_EQ(st(0).ramp.end, c.held);
    int reached = -1;
    for (int k = 1; k <= 300; k++) {
      render1();
      if (st(0).end && reached < 0) reached = k;
      if (reached < 0 && c.end_sample > 0) {
        ASSERT_NE(st(0).out, c.held) << c.start << " sample " << k;
      }
    }
    if (c.end_sample > 0) {
      EXPECT_NEAR(reached, c.end_sample, 1) << c.start << "->" << c.end;
    } else {
      EXPECT_EQ(reached, -1);
    }
    EXPECT_EQ(st(0).out, c.held);
    EXPECT_EQ(st(0).type, SYN_RAMP);  // stays enabled
  }
  // The frequency form works in freqvals, limited to 1.
  syn_ramp_freq(&syn, 1, 44100.0f, 2205.0f, 10.0f);
  EXPECT_EQ(st(1).ramp.start, 1.0f);
  EXPECT_FLOAT_EQ(st(1).ramp.end, 0.1f);
  // A reset starts over.
  render(5);
  syn_reset(&syn, 1);
  EXPECT_EQ(st(1).out, 1.0f);
}

TEST_F(SynthTest, SyncRestartsOscillator) {
  // Stage 0: pulse wrapping every 22.05 samples; stage 1: slow sine synced to it.
  syn_osc_pulse(&syn, 0, 1000.0f);
  syn_osc_sine(&syn, 1, 100.0f);
  syn_osc_in_sync(&syn, 1, 0);
  // Stage 2: a triangle synced to the same pulse, restarting at its rising zero.
  syn_osc_triangle(&syn, 2, 50.0f);
  syn_osc_in_sync(&syn, 2, 0);
  for (int k = 1; k <= 22; k++) render1();
  EXPECT_EQ(st(1).reset, 0);
  EXPECT_GT(st(1).osc.phase, 0.09f);
  render1();  // the pulse wraps in sample 23
  ASSERT_EQ(st(0).reset, 1);
  EXPECT_EQ(st(1).reset, 1);
  EXPECT_EQ(st(1).osc.phase, 1.0f);  // duty field 0 after init: phase 1
  EXPECT_NEAR(st(1).out, 0.0f, 1e-6);
  EXPECT_EQ(st(2).osc.phase, 0.75f);
  EXPECT_EQ(st(2).out, 0.0f);
  render1();
  EXPECT_EQ(st(1).reset, 1);  // its own wrap from phase 1
  EXPECT_EQ(st(2).reset, 0);
  // Reading a later stage's reset sees the previous sample: one sample late.
  syn_init(&syn, kRate, 1.0f, 256);
  syn_osc_sine(&syn, 0, 100.0f);
  syn_osc_in_sync(&syn, 0, 1);
  syn_osc_pulse(&syn, 1, 1000.0f);
  for (int k = 1; k <= 23; k++) render1();
  EXPECT_EQ(st(0).reset, 0);
  render1();
  EXPECT_EQ(st(0).reset, 1);
  EXPECT_EQ(st(0).osc.phase, 1.0f);
}

TEST_F(SynthTest, Filters) {
  // Lowpass, alpha from a cutoff input (0.5), resonance 0.5 on a step of 1:
  // 0.5, then 0.75 + 0.25 momentum, then 1 + 0.25.
  syn_math_val(&syn, 0, 1.0f);
  syn_math_val(&syn, 1, -0.5f);
  syn_filt_lowpass(&syn, 2, 1000.0f);
  syn_filt_in(&syn, 2, 0);
  syn_filt_in_cutoff(&syn, 2, 1);
  syn_filt_q(&syn, 2, 0.5f);
  // Highpass with alpha 0.5 on the same step: 0.5, 0.25, 0.125 ...
  syn_filt_highpass(&syn, 3, 1000.0f);
  syn_filt_in(&syn, 3, 0);
  syn_filt_in_cutoff(&syn, 3, 1);
  const float low[] = {0.5f, 1.0f, 1.25f};
  const float high[] = {0.5f, 0.25f, 0.125f};
  for (int k = 0; k < 3; k++) {
    render1();
    EXPECT_FLOAT_EQ(st(2).out, low[k]) << k;
    EXPECT_FLOAT_EQ(st(3).out, high[k]) << k;
  }
  EXPECT_EQ(st(2).filt.alpha, 0.5f);  // |cutoff input| stored
  // Setter coefficients, with cutoffs below 1 Hz counting as 1 Hz.
  const double w = 2.0 * 3.141592653589793 * 1000.0;
  syn_filt_lowpass(&syn, 4, 1000.0f);
  EXPECT_FLOAT_EQ(st(4).filt.alpha, static_cast<float>(1.0 / (22050.0 / w + 1.0)));
  syn_filt_highpass(&syn, 5, 1000.0f);
  EXPECT_FLOAT_EQ(st(5).filt.alpha, static_cast<float>(1.0 / (w / 22050.0 + 1.0)));
  syn_filt_lowpass(&syn, 6, 0.25f);
  EXPECT_FLOAT_EQ(st(6).filt.alpha, static_cast<float>(1.0 / (22050.0 / (w / 1000.0) + 1.0)));
  syn_filt_cutoff(&syn, 6, -1000.0f);
  EXPECT_FLOAT_EQ(st(6).filt.alpha, st(4).filt.alpha);
  syn_filt_cutoff(&syn, 5, 1000.0f);
  EXPECT_FLOAT_EQ(st(5).filt.alpha, static_cast<float>(1.0 / (w / 22050.0 + 1.0)));
}

std::vector<int> beat_samples;
int samples_rendered = 0;
void count_beat(SYN*) {
  beat_samples.push_back(samples_rendered + 1);
}

TEST_F(SynthTest, BeatCallback) {
  EXPECT_EQ(log_of([&] { EXPECT_EQ(syn_set_beat_callback(&syn, count_beat, 2.0f), 1); }),
            "tempo_samples_per_beat 11025 (2.000000 bps)\n");
  EXPECT_EQ(syn.tempo_samples_per_beat, 11025u);
  beat_samples.clear();
  for (samples_rendered = 0; samples_rendered < 33076; samples_rendered++) render1();
  EXPECT_EQ(beat_samples, (std::vector<int>{1, 11026, 22051, 33076}));
  // No callback or no tempo switches it off.
  EXPECT_EQ(syn_set_beat_callback(&syn, count_beat, 0.0f), 1);
  EXPECT_EQ(syn.tempo_callback, nullptr);
  EXPECT_EQ(syn.tempo_samples_per_beat, 0u);
  EXPECT_EQ(syn.tempo_counter, 0);
  syn_set_beat_callback(&syn, count_beat, 3.0f);
  EXPECT_EQ(syn.tempo_samples_per_beat, 7350u);
  EXPECT_EQ(syn_set_beat_callback(&syn, nullptr, 3.0f), 1);
  EXPECT_EQ(syn.tempo_callback, nullptr);
  const size_t beats = beat_samples.size();
  render(20000);
  EXPECT_EQ(beat_samples.size(), beats);
}

TEST_F(SynthTest, IndexErrors) {
  EXPECT_EQ(syn_osc_sine(&syn, 256, 100.0f), -1);
  EXPECT_EQ(syn_adsr(&syn, 1000, 1, 1, 1, 1), -1);
  EXPECT_EQ(syn_reset(&syn, 256), -1);
  EXPECT_EQ(syn_osc_in_amp(&syn, 0, 256), -2);
  EXPECT_EQ(syn_filt_in(&syn, 256, 0), -1);
  EXPECT_EQ(syn_math_mul(&syn, 0, 256, 1), -2);
  EXPECT_EQ(syn_math_add(&syn, 0, 1, 256), -3);
  EXPECT_EQ(syn_stage(&syn, 256), nullptr);
  EXPECT_EQ(syn_stage(&syn, 255), &syn.stage[255]);
  EXPECT_EQ(syn_adsr_get_step(&syn, 256), -1);
  EXPECT_EQ(syn_adsr_get_sustain(&syn, 256), -1.0f);
  // Nothing changed by the refused calls; negative inputs mean "not connected".
  EXPECT_EQ(st(0).type, 0);
  syn_osc_sine(&syn, 0, 100.0f);
  EXPECT_EQ(syn_osc_in_amp(&syn, 0, -7), 0);
  EXPECT_EQ(syn_osc_in_amp(&syn, 0, 255), 0);
}

TEST_F(SynthTest, EnableRangeAndFindLastUsed) {
  EXPECT_EQ(syn_find_last_used(&syn), -1);
  for (unsigned i = 250; i < 256; i++) syn_math_val(&syn, i, 0.0f);
  syn_math_val(&syn, 5, 0.0f);
  EXPECT_EQ(syn_find_last_used(&syn), 255);
  syn_enable_range(&syn, 250, 1000, 0);
  EXPECT_EQ(syn_find_last_used(&syn), 5);
  syn_enable_range(&syn, 9, 3, 0);  // first > last: nothing
  EXPECT_EQ(st(5).type, SYN_VAL);
  syn_enable_range(&syn, 252, 300, 1);
  EXPECT_EQ(syn_find_last_used(&syn), 255);
  EXPECT_EQ(st(251).type, -SYN_VAL);
}

TEST_F(SynthTest, Copy) {
  SYN dest;
  syn_init(&dest, kRate, 1.0f, 256);
  // A block wired from its own start: 0 value, 1 triangle with amp input 0.
  syn_math_val(&syn, 0, 0.5f);
  syn_osc_triangle(&syn, 1, 100.0f);
  syn_osc_in_amp(&syn, 1, 0);
  syn_mix(&syn, 1, 1);
  struct Case {
    unsigned srci, desti, count;
    int expected;
  };
  const Case cases[] = {{250, 0, 7, -1}, {0, 250, 7, -2}, {0, 0, 0, 0}, {256, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(syn_copy(&syn, c.srci, &dest, c.desti, c.count), c.expected);
  }
  EXPECT_EQ(syn_copy(nullptr, 0, &dest, 0, 1), -3);
  EXPECT_EQ(syn_copy(&syn, 0, nullptr, 0, 1), -3);
  EXPECT_EQ(dest.stage[0].type, 0);
  ASSERT_EQ(syn_copy(&syn, 0, &dest, 40, 2), 0);
  EXPECT_EQ(dest.stage[41].type, SYN_TRIANGLE);
  EXPECT_EQ(dest.stage[41].osc_in.amp, 40);   // relocated
  EXPECT_EQ(dest.stage[41].osc_in.freq, -1);  // not connected stays so
  EXPECT_EQ(dest.stage[40].math.n, 0.5f);
  // An input pushed past the table counts as not connected (amp field 1.0).
  syn.stage[1].osc_in.amp = 200;
  ASSERT_EQ(syn_copy(&syn, 0, &dest, 100, 2), 0);
  EXPECT_EQ(dest.stage[101].osc_in.amp, 300);
  std::vector<SAMPLETYPE> buf(8);
  syn_update(&dest, buf.data(), 8);
  EXPECT_NE(dest.stage[41].out, 0.0f);
  EXPECT_FLOAT_EQ(dest.stage[101].out, 2.0f * dest.stage[41].out);
}

// The renderer runs a graph whose stages only read earlier stages (or ramps,
// values and idle stages) one stage at a time over a span of samples, and any
// other graph one sample at a time. Both must give the same bits. The
// reference mode forces the second way, and keeps no plan from one render to
// the next.
void render_reference(SYN* syn, SAMPLETYPE* buf, unsigned count) {
  syn_reference_mode(1);
  syn_update(syn, buf, count);
  syn_reference_mode(0);
}

unsigned beat_stage = 0;
void beat_restart(SYN* syn) {
  syn_reset(syn, beat_stage);
  syn_vol(syn, syn->vol == 1.0f ? 0.5f : 1.0f);
}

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

// Stage records agree word for word, where a NaN matches any NaN: which of
// two NaN operands an operation passes on follows the compiler's choice of
// operand order, and no rendered sample depends on it.
bool same_stages(const SYNFUNC* a, const SYNFUNC* b, unsigned count) {
  static_assert(sizeof(SYNFUNC) % sizeof(uint32_t) == 0);
  const auto is_nan = [](uint32_t w) {
    return (w & 0x7f800000u) == 0x7f800000u && (w & 0x7fffffu);
  };
  const auto* wa = reinterpret_cast<const unsigned char*>(a);
  const auto* wb = reinterpret_cast<const unsigned char*>(b);
  for (size_t k = 0; k < count * sizeof(SYNFUNC); k += sizeof(uint32_t)) {
    uint32_t x, y;
    std::memcpy(&x, wa + k, sizeof(x));
    std::memcpy(&y, wb + k, sizeof(y));
    if (x != y && !(is_nan(x) && is_nan(y))) return false;
  }
  return true;
}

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

// Chirps in blocks of 8 stages from stage 0: a ramp sweeps a triangle that
// sets a pulse's amplitude, through a lowpass into a mixing envelope at
// stage 4 of the block (defined, not reset).
void add_chirps(SYN* syn, unsigned blocks, float sweep_ms, float decay_ms, float sustain) {
  for (unsigned b = 0; b < blocks; b++) {
    const unsigned base = b * 8;
    const float f = static_cast<float>(b);
    syn_ramp_freq(syn, base, 300.0f + 50.0f * f, 900.0f, sweep_ms);
    syn_osc_triangle(syn, base + 1, 500.0f);
    syn_osc_in_freq(syn, base + 1, static_cast<int>(base));
    syn_osc_pulse(syn, base + 2, 120.0f + f);
    syn_osc_in_amp(syn, base + 2, static_cast<int>(base + 1));
    syn_filt_lowpass(syn, base + 3, 4000.0f);
    syn_filt_in(syn, base + 3, static_cast<int>(base + 2));
    syn_adsr(syn, base + 4, 1.0f, decay_ms, sustain, 5.0f);
    syn_adsr_in(syn, base + 4, static_cast<int>(base + 3));
    syn_mix(syn, base + 4, 1);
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

// Stage conditions in a 4-stage range at 10 and the results of the two tests.
TEST_F(SynthTest, CheckActiveAndDisableInactive) {
  struct Stage {
    int8_t type;
    uint8_t end, mix;
  };
  struct Case {
    const char* name;
    std::vector<Stage> stages;
    int active, inactive;  // a non-zero `inactive` disables the whole range
  };
  const Case cases[] = {
      {"empty", {}, 0, -1},
      {"sounding", {{SYN_ADSR, 0, 1}}, -1, 0},
      {"ended but enabled", {{SYN_ADSR, 1, 1}}, 0, 0},
      {"disabled, not ended", {{-SYN_ADSR, 0, 1}}, 0, 0},
      {"finished mix, enabled helpers", {{-SYN_ADSR, 1, 1}, {SYN_TRIANGLE, 0, 0}}, 0, -2},
      {"finished mix only", {{-SYN_ADSR, 1, 1}}, 0, -1},
  };
  for (const Case& c : cases) {
    syn_init(&syn, kRate, 1.0f, 256);
    for (size_t n = 0; n < c.stages.size(); n++) {
      SYNFUNC& s = syn.stage[10 + n];
      s.type = c.stages[n].type;
      s.end = c.stages[n].end;
      s.mix = c.stages[n].mix;
    }
    EXPECT_EQ(syn_check_active(&syn, 10, 4), c.active) << c.name;
    EXPECT_EQ(syn_disable_inactive(&syn, 10, 4), c.inactive) << c.name;
    for (size_t n = 0; n < 4; n++) {
      const int8_t before = n < c.stages.size() ? c.stages[n].type : 0;
      const int8_t after = syn.stage[10 + n].type;
      EXPECT_EQ(after, c.inactive ? -std::abs(before) : before) << c.name << " stage " << n;
    }
  }
  syn.stage[0].type = SYN_ADSR;
  syn.stage[0].mix = 1;
  EXPECT_EQ(syn_check_active(&syn, 0, 0), 0);
  EXPECT_EQ(syn_check_active(&syn, 250, 7), 0);
  EXPECT_EQ(syn_disable_inactive(&syn, 0, 0), -1);
  EXPECT_EQ(syn_disable_inactive(&syn, 250, 7), 0);
  EXPECT_EQ(syn_check_active(&syn, 0, 1), -1);
}

}  // namespace
