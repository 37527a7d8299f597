// Tests of the synthesizer: rendered samples of each stage kind, the 16-bit
// conversion, envelope and ramp timing, sync, the beat callback and the
// checks on stage numbers.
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
#include "synth_fixture.h"

namespace {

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
  for (int k = 0; k < 50; k++) {
    got.push_back(render1());
    resets.push_back(st(0).reset);
  }
  for (const Expect& e : expect) {
    EXPECT_EQ(got[e.sample - 1], e.value) << "sample " << e.sample;
    EXPECT_EQ(resets[e.sample - 1], e.reset) << "sample " << e.sample;
  }
  for (int k = 0; k < 50; k++) EXPECT_TRUE(got[k] == 32767 || got[k] == -32767) << k;
  // 1000 cycles a second keep their pace: 100050 samples are 4537.4 cycles,
  // so 4535 wraps, each one to high from low, follow the two above. A step off
  // by 1e-5 of a cycle would gain or lose one.
  const std::vector<int16_t> more = render(100000);
  int wraps = 0;
  for (unsigned k = 0; k < more.size(); k++) {
    const int16_t before = k ? more[k - 1] : got.back();
    if (more[k] == 32767 && before == -32767) wraps++;
  }
  EXPECT_EQ(wraps, 4535);
}

// Pulse and triangle stages take `oversample` steps per sample and average
// them, so a pulse that turns within a sample gives 0 there. At two steps a
// frequency of an eighth of the rate gives steps of 1/16 cycle, from the
// setter and from a frequency input (a freqval of 1/8) alike.
TEST_F(SynthTest, OversampledPulseAveragesItsSteps) {
  // One cycle in each mode, the second going on from the first.
  const std::vector<int16_t> cycle = {32767, 32767, 32767, 0, -32767, -32767, -32767, 0};
  for (bool input : {false, true}) {
    syn_init(&syn, kRate, 1.0f, 256);
    syn.oversample = 2;
    syn_math_val(&syn, 0, 0.125f);
    syn_osc_pulse(&syn, 1, kRate / 8.0f);
    if (input) syn_osc_in_freq(&syn, 1, 0);
    syn_mix(&syn, 1, 1);
    syn_reset(&syn, 1);
    for (int reference : {0, 1}) {
      syn_reference_mode(reference);
      EXPECT_EQ(render(8), cycle) << "reference mode " << reference << " input " << input;
      syn_reference_mode(0);
    }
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

// The triangle falls from 1 at phase 0 to -1 at the duty and climbs back by
// phase 1; a duty beyond 0..1 is taken as the nearer end. One cycle in steps
// of 1/8 from phase 0.875 (the setter starts at 0.75).
TEST_F(SynthTest, TriangleDutyAndSlopes) {
  struct Case {
    float duty, stored;
    std::vector<float> cycle;
  };
  const float third = 1.0f / 3, two_thirds = 2.0f / 3;
  const Case cases[] = {
      {1.5f, 1.0f, {-0.75f, 1, 0.75f, 0.5f, 0.25f, 0, -0.25f, -0.5f}},    // falling saw
      {-0.5f, 0.0f, {0.75f, -1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f}},  // rising saw
      {0.25f, 0.25f, {two_thirds, 1, 0, -1, -two_thirds, -third, 0, third}},
      {0.0f, 0.0f, {0.75f, -1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f}},
  };
  for (const Case& c : cases) {
    syn_init(&syn, kRate, 1.0f, 256);
    syn_osc_triangle(&syn, 0, kRate / 8.0f);
    syn_osc_duty(&syn, 0, c.duty);
    EXPECT_EQ(st(0).osc.duty, c.stored) << c.duty;
    for (unsigned k = 0; k < c.cycle.size(); k++) {
      render1();
      EXPECT_NEAR(st(0).out, c.cycle[k], 1e-6) << "duty " << c.duty << " sample " << k + 1;
    }
  }
}

// What stage i puts out over the next n samples.
std::vector<float> outs(SYN* syn, unsigned i, unsigned n) {
  std::vector<float> out;
  std::vector<SAMPLETYPE> one(1);
  for (unsigned k = 0; k < n; k++) {
    syn_update(syn, one.data(), 1);
    out.push_back(syn->stage[i].out);
  }
  return out;
}

// How often a run of samples changes value.
int changes(const std::vector<float>& v) {
  int n = 0;
  for (size_t k = 1; k < v.size(); k++) n += v[k] != v[k - 1];
  return n;
}

TEST_F(SynthTest, OscillatorSetterDefaults) {
  syn_osc_triangle(&syn, 0, 441.0f);
  EXPECT_EQ(st(0).type, SYN_TRIANGLE);
  EXPECT_EQ(st(0).osc.amp, 1.0f);
  EXPECT_EQ(st(0).osc.off, 0.0f);
  EXPECT_EQ(st(0).osc_in.freq, -1);
  // From phase 0.75, the rising zero crossing, in steps of 1/50 of a cycle.
  std::vector<float> tri = outs(&syn, 0, 76);
  EXPECT_NEAR(tri[0], 0.08f, 1e-5);
  EXPECT_NEAR(tri[12], 0.96f, 1e-5);   // phase 0.01 of the next cycle
  EXPECT_NEAR(tri[37], -0.96f, 1e-5);  // phase 0.51
  for (unsigned k = 0; k + 50 < tri.size(); k++) EXPECT_NEAR(tri[k + 50], tri[k], 1e-5) << k;
  // Non-positive frequencies stand still (at the smallest step there is);
  // syn_osc_freq refuses them.
  syn_osc_sine(&syn, 1, -5.0f);
  EXPECT_EQ(st(1).osc.freq, 22050.0f * FLT_MIN);
  std::vector<float> still = outs(&syn, 1, 3);
  for (float v : still) EXPECT_NEAR(v, 0.0f, 1e-30);
  EXPECT_EQ(syn_osc_freq(&syn, 1, 0.0f), -1);
  EXPECT_EQ(syn_osc_freq(&syn, 1, 2205.0f), 0);
  // A tenth of a cycle a sample: a cycle of 10, its halves opposite.
  std::vector<float> sine = outs(&syn, 1, 20);
  for (unsigned k = 0; k < 10; k++) {
    EXPECT_NEAR(sine[k + 10], sine[k], 1e-5) << k;
    if (k < 5) {
      EXPECT_NEAR(sine[k + 5], -sine[k], 1e-5) << k;
    }
  }
  EXPECT_GT(changes(sine), 15);
  // Noise runs 8 times faster per Hz: a new value at 4 of every 5 samples at
  // 2205 Hz, at 2 of every 5 at 1102.5 Hz.
  syn_osc_noise(&syn, 2, 2205.0f);
  EXPECT_EQ(changes(outs(&syn, 2, 51)), 40);
  syn_osc_freq(&syn, 2, 1102.5f);
  EXPECT_EQ(changes(outs(&syn, 2, 51)), 20);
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
  // The new step applies from the next sample: the first stays at phase 0,
  // then a cycle of 8 samples, high for its first half.
  const int16_t high = static_cast<int16_t>(std::floor(0.75f * 32767.0f));
  const int16_t low = static_cast<int16_t>(std::floor(-0.25f * 32767.0f));
  EXPECT_EQ(render(17), (std::vector<int16_t>{high, high, high, high, low, low, low, low, high,
                                              high, high, high, low, low, low, low, high}));
  // The noise scales its frequency input by 16: 1/64 a sample gives a new
  // value every fourth sample.
  syn_math_val(&syn, 4, 1.0f / 64);
  syn_osc_noise(&syn, 5, 1.0f);
  syn_osc_in_freq(&syn, 5, 4);
  EXPECT_EQ(changes(outs(&syn, 5, 33)), 8);
  // A duty input sets the triangle's slopes as well (|-0.25| = 0.25): one
  // cycle in steps of 1/8 from phase 0.875, as a duty of 0.25 draws it.
  syn_math_val(&syn, 6, -0.25f);
  syn_osc_triangle(&syn, 7, kRate / 8.0f);
  syn_osc_in_duty(&syn, 7, 6);
  const std::vector<float> cycle = {2.0f / 3, 1, 0, -1, -2.0f / 3, -1.0f / 3, 0, 1.0f / 3};
  const std::vector<float> got = outs(&syn, 7, 8);
  for (unsigned k = 0; k < 8; k++) EXPECT_NEAR(got[k], cycle[k], 1e-6) << k;
  EXPECT_EQ(st(7).osc.duty, 0.25f);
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
  EXPECT_GT(st(1).out, 0.5f);  // a tenth of a cycle on: 0.59
  render1();                   // the pulse wraps in sample 23
  ASSERT_EQ(st(0).reset, 1);
  EXPECT_EQ(st(1).reset, 1);
  EXPECT_NEAR(st(1).out, 0.0f, 1e-6);  // duty field 0 after init: phase 1
  EXPECT_EQ(st(2).out, 0.0f);          // phase 0.75
  // From there both go on as if just set up, until the pulse wraps again;
  // the sine wraps from phase 1 on its own in the first of those samples.
  static SYN fresh;
  syn_init(&fresh, kRate, 1.0f, 256);
  syn_osc_sine(&fresh, 1, 100.0f);
  syn_osc_triangle(&fresh, 2, 50.0f);
  SAMPLETYPE one;
  for (int k = 0; k < 21; k++) {
    render1();
    syn_update(&fresh, &one, 1);
    if (k == 0) {
      EXPECT_EQ(st(1).reset, 1);
      EXPECT_EQ(st(2).reset, 0);
    }
    EXPECT_NEAR(st(1).out, fresh.stage[1].out, 1e-6) << k;
    EXPECT_NEAR(st(2).out, fresh.stage[2].out, 1e-6) << k;
  }
  // Reading a later stage's reset sees the previous sample: one sample late.
  syn_init(&syn, kRate, 1.0f, 256);
  syn_osc_sine(&syn, 0, 100.0f);
  syn_osc_in_sync(&syn, 0, 1);
  syn_osc_pulse(&syn, 1, 1000.0f);
  for (int k = 1; k <= 23; k++) render1();
  EXPECT_EQ(st(0).reset, 0);
  render1();
  EXPECT_EQ(st(0).reset, 1);
  EXPECT_NEAR(st(0).out, 0.0f, 1e-6);  // restarted at phase 1
  render1();
  EXPECT_NEAR(st(0).out, std::sin(2 * M_PI * 100 / kRate), 1e-6);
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

}  // namespace
