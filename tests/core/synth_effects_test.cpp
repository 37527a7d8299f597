// Tests of the effect slots: sizing, the slot search and stealing, the dummy
// record, the per-tick update, the once-a-second sweep and the growl.
#include "synth_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects_fixture.h"
#include "log_capture.h"
#include "synth.h"
#include "vok.h"

namespace {

int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A sounding block: a constant through a one-second envelope, released at once.
int ring_prog(SYNTH_EFFECT_STATE* fx) {
  const unsigned b = fx->base;
  syn_math_val(&synraw, b, 0.1f);
  syn_adsr(&synraw, b + 1, 0.0f, fx->d > 0.0f ? fx->d : 1000.0f, 0.0f, 0.0f);
  syn_adsr_in(&synraw, b + 1, static_cast<int>(b));
  syn_mix(&synraw, b + 1, 1);
  syn_reset(&synraw, b + 1);
  return SYNTH_EFFECT_RELEASE;
}

// Counts its calls and keeps its slot.
int count_prog(SYNTH_EFFECT_STATE* fx) {
  fx->counter++;
  return SYNTH_EFFECT_CONT;
}

// Builds a sounding block on its first call and stops on its second.
int stop_prog(SYNTH_EFFECT_STATE* fx) {
  if (fx->state++ == 0) {
    ring_prog(fx);
    return SYNTH_EFFECT_CONT;
  }
  return SYNTH_EFFECT_STOP;
}

// Builds a sounding block and keeps running.
int hold_prog(SYNTH_EFFECT_STATE* fx) {
  if (fx->state++ == 0) ring_prog(fx);
  return SYNTH_EFFECT_CONT;
}

class EffectsTest : public EffectsFixture {
 protected:
  void render(unsigned count) {
    std::vector<SAMPLETYPE> buf(count);
    syn_update(&synraw, buf.data(), count);
  }
  // The cursor only moves; park it on slot 0 through a one-slot table.
  void park_cursor_on_slot_0() {
    synth_effects_init(1, 8);
    synth_effect(count_prog);
    synth_effects_init(8, 8);
  }
  static bool block_enabled(unsigned base, unsigned n) {
    for (unsigned i = base; i < base + n; i++) {
      if (synraw.stage[i].type > 0) return true;
    }
    return false;
  }
};

TEST_F(EffectsTest, Sizing) {
  struct Case {
    int voices, slots;
    int max, per_slot;
  };
  const Case cases[] = {
      {0, 0, 4, 8}, {8, 8, 8, 8},      {40, 16, 16, 16}, {3, 300, 1, 256}, {-1, -1, 1, 256},
      {8, 8, 8, 8}, {-1, 300, 1, 256}, {5, -1, 1, 256},  {33, 4, 32, 4},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    synth_effects_init(c.voices, c.slots);
    const std::string out = capture.text();
    EXPECT_NE(out.find("] EFFECT MAX   " + std::to_string(c.max) + "\n"), std::string::npos)
        << c.voices << "," << c.slots << ": " << out;
    EXPECT_NE(out.find("] EFFECT SLOTS " + std::to_string(c.per_slot) + "\n"), std::string::npos)
        << c.voices << "," << c.slots << ": " << out;
    EXPECT_EQ(synth_effects_tail_slot(), c.max * c.per_slot);
  }
  synth_effects_init(8, 8);
  EXPECT_EQ(synth_effects_tail_slot(), 64);
  // Sizing leaves the stages alone and frees every slot.
  SYNTH_EFFECT_STATE* fx = synth_effect(hold_prog);
  const unsigned base = fx->base;
  tick();
  synth_effects_init(-1, -1);
  EXPECT_TRUE(block_enabled(base, 8));
  EXPECT_EQ(fx->func, nullptr);
}

TEST_F(EffectsTest, SlotOrderAndNoEffectsFree) {
  park_cursor_on_slot_0();
  LogCapture capture;
  std::vector<SYNTH_EFFECT_STATE*> got;
  for (int n = 0; n < 10; n++) got.push_back(synth_effect(count_prog));
  const std::string out = capture.text();
  const unsigned expected_bases[] = {8, 16, 24, 32, 40, 48, 56, 0};
  for (int n = 0; n < 8; n++) {
    EXPECT_EQ(got[n]->base, expected_bases[n]) << n;
    EXPECT_EQ(got[n]->func, count_prog);
  }
  // None of the eight has run yet, so the last two get the dummy record.
  EXPECT_EQ(count_lines(out, "NO EFFECTS FREE! (-1) "), 2) << out;
  EXPECT_NE(out.find(" / 8\n"), std::string::npos) << out;
  EXPECT_EQ(got[8], got[9]);
  for (int n = 0; n < 8; n++) EXPECT_NE(got[8], got[n]);
  // The dummy is filled without harm and reset for the next caller.
  got[8]->scale = 5.0f;
  got[8]->state = 7;
  got[8]->i = 3;
  SYNTH_EFFECT_STATE* again = nullptr;
  log_of([&] { again = synth_effect(count_prog); });
  EXPECT_EQ(again, got[8]);
  EXPECT_EQ(again->scale, 1.0f);
  EXPECT_EQ(again->pitch, 1.0f);
  EXPECT_EQ(again->state, 0);
  EXPECT_EQ(again->i, 0);
  tick();
  for (int n = 0; n < 8; n++) EXPECT_EQ(got[n]->counter, 1u) << n;
  EXPECT_EQ(got[8]->counter, 0u);
}

TEST_F(EffectsTest, NullProgramGetsDummy) {
  LogCapture capture;
  SYNTH_EFFECT_STATE* fx = synth_effect(nullptr);
  const std::string out = capture.text();
  EXPECT_NE(out.find("NO EFFECTS FREE! (-2) "), std::string::npos) << out;
  EXPECT_EQ(fx->func, nullptr);
  EXPECT_EQ(fx->scale, 1.0f);
}

TEST_F(EffectsTest, StealsTheSoundReleasedLongestAgo) {
  // Eight sounds released one tick apart, all still ringing.
  std::vector<unsigned> bases;
  for (int n = 0; n < 8; n++) {
    bases.push_back(synth_effect(ring_prog)->base);
    tick();
  }
  render(64);
  EXPECT_EQ(synth_effects_active(), 8);
  LogCapture capture;
  SYNTH_EFFECT_STATE* fx = synth_effect(hold_prog);
  const std::string out = capture.text();
  EXPECT_EQ(fx->base, bases[0]);
  EXPECT_NE(out.find("FORCED EFFECT #" + std::to_string(bases[0] / 8) + "\n"), std::string::npos)
      << out;
  // Taking the slot cut what its block was still playing.
  EXPECT_FALSE(block_enabled(fx->base, 8));
  EXPECT_EQ(synth_effects_active(), 7);
  log_of([&] { fx = synth_effect(hold_prog); });
  EXPECT_EQ(fx->base, bases[1]);
}

TEST_F(EffectsTest, NeverStealsASoundReleasedThisTick) {
  unsigned last_base = 0;
  for (int n = 0; n < 8; n++) last_base = synth_effect(ring_prog)->base;
  tick();  // all eight released in this tick
  render(64);
  LogCapture capture;
  SYNTH_EFFECT_STATE* fx = synth_effect(hold_prog);
  std::string out = capture.text();
  EXPECT_EQ(count_lines(out, "NO EFFECTS FREE!"), 1) << out;
  EXPECT_EQ(fx->func, nullptr);
  EXPECT_EQ(synth_effects_active(), 8);
  // One tick later all are one tick old: the first in scan order, the one
  // after the slot taken last, goes.
  vok_ticks++;
  out = log_of([&] { fx = synth_effect(hold_prog); });
  const unsigned expected = (last_base / 8 + 1) % 8;
  EXPECT_EQ(fx->base, expected * 8);
  EXPECT_NE(out.find("FORCED EFFECT #" + std::to_string(expected) + "\n"), std::string::npos)
      << out;
}

TEST_F(EffectsTest, StopSilencesExactlyItsOwnBlock) {
  SYNTH_EFFECT_STATE* stopper = synth_effect(stop_prog);
  SYNTH_EFFECT_STATE* holder = synth_effect(hold_prog);
  tick();
  render(32);
  EXPECT_EQ(synth_effects_active(), 2);
  tick();
  EXPECT_EQ(stopper->func, nullptr);
  EXPECT_EQ(stopper->stop_time, vok_ticks);
  EXPECT_FALSE(block_enabled(stopper->base, 8));
  EXPECT_TRUE(block_enabled(holder->base, 8));
  EXPECT_EQ(holder->func, hold_prog);
  EXPECT_EQ(synth_effects_active(), 1);
}

TEST_F(EffectsTest, UpdateRunsOncePerTick) {
  SYNTH_EFFECT_STATE* fx = synth_effect(count_prog);
  EXPECT_EQ(fx->start_time, 0u);
  tick();
  const unsigned started = vok_ticks;
  synth_effects_update();
  EXPECT_EQ(fx->counter, 1u);
  EXPECT_EQ(fx->start_time, started);
  tick();
  EXPECT_EQ(fx->counter, 2u);
  EXPECT_EQ(fx->start_time, started);
  // With the synthesizer off nothing runs and no slot is handed out, silently.
  vok_settings.enable_synth = 0;
  tick();
  EXPECT_EQ(fx->counter, 2u);
  LogCapture capture;
  SYNTH_EFFECT_STATE* off = synth_effect(count_prog);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(off->func, nullptr);
  EXPECT_EQ(off->scale, 1.0f);
}

TEST_F(EffectsTest, SweepAndStageTrim) {
  SYNTH_EFFECT_STATE* fx = synth_effect(ring_prog);
  fx->d = 1.0f;  // rings out within a few samples
  tick();
  const unsigned b = fx->base;
  EXPECT_EQ(synraw.stages, b + 2);
  render(100);
  // The envelope is done; its constant stays enabled until the sweep.
  EXPECT_EQ(synth_effects_active(), 0);
  EXPECT_LT(synraw.stage[b + 1].type, 0);
  EXPECT_GT(synraw.stage[b].type, 0);
  fake_clock::now += 500;
  tick();
  EXPECT_GT(synraw.stage[b].type, 0);
  EXPECT_EQ(synraw.stages, b + 1);
  fake_clock::now += 500;
  tick();
  EXPECT_LT(synraw.stage[b].type, 0);
  EXPECT_EQ(synraw.stages, 0u);
}

TEST_F(EffectsTest, Growl) {
  synth_effects_lock();
  growl(32.704f, 3000.0f);
  synth_effects_unlock();
  tick();
  const SYNFUNC* s = nullptr;
  for (unsigned slot = 0; slot < 8 && !s; slot++) {
    if (synraw.stage[slot * 8 + 4].type == SYN_ADSR) s = &synraw.stage[slot * 8];
  }
  ASSERT_NE(s, nullptr);
  const int base = static_cast<int>(s - synraw.stage);
  const char kinds[] = {SYN_RAMP, SYN_TRIANGLE, SYN_TRIANGLE, SYN_LOWPASS, SYN_ADSR};
  for (int n = 0; n < 5; n++) {
    EXPECT_EQ(s[n].type, kinds[n]) << n;
    EXPECT_EQ(s[n].mix, n == 4 ? 1 : 0) << n;
  }
  EXPECT_FLOAT_EQ(s[0].ramp.start, 2000.0f / 22050.0f);
  EXPECT_FLOAT_EQ(s[0].ramp.end, 200.0f / 22050.0f);
  EXPECT_EQ(s[1].osc.duty, 0.25f);
  EXPECT_EQ(s[1].osc_in.amp, base);
  EXPECT_EQ(s[2].osc_in.freq, base + 1);
  EXPECT_EQ(s[3].filt_in.signal, base + 2);
  EXPECT_FLOAT_EQ(s[3].filt.q, 0.9f);
  EXPECT_EQ(s[4].adsr_in.signal, base + 3);
  EXPECT_EQ(s[4].adsr.step, 'a');
  // Loud at first, still sounding after 3 s (release over 3 s after 0.2 s), gone by 3.3 s.
  std::vector<SAMPLETYPE> buf(22050);
  syn_update(&synraw, buf.data(), 11025);
  double sum = 0.0;
  for (int k = 0; k < 11025; k++) sum += std::pow(static_cast<int16_t>(buf[k]) / 32767.0, 2);
  EXPECT_GT(std::sqrt(sum / 11025), 0.05);
  syn_update(&synraw, buf.data(), 22050);
  syn_update(&synraw, buf.data(), 22050);
  syn_update(&synraw, buf.data(), 11025);
  EXPECT_EQ(synth_effects_active(), 1);
  syn_update(&synraw, buf.data(), 6615);
  EXPECT_EQ(synth_effects_active(), 0);
}

}  // namespace
