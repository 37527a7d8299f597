// Test fixture for code that starts sounds in the effect slots: a clock the
// test moves by hand, the synthesizer at 22050 Hz with all 256 stages, and
// eight slots of eight stages, fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include "synth.h"
#include "synth_effects.h"
#include "vok.h"

inline double effects_fake_seconds = 100.0;

class EffectsFixture : public ::testing::Test {
 protected:
  static double seconds() { return effects_fake_seconds; }
  static unsigned ticks(float) { return 0; }
  static void yield() {}
  static inline const VOK_CLOCK clock_ = {seconds, ticks, yield};

  void SetUp() override {
    vok_set_clock(&clock_);
    // Time and ticks only move forward, across tests too: the module keeps
    // its last serviced tick and sweep time.
    effects_fake_seconds += 10.0;
    vok_ticks += 1000;
    vok_settings.enable_synth = 1;
    syn_init(&synraw, 22050, 1.0f, 256);
    synth_effects_init(8, 8);
  }
  void TearDown() override {
    vok_settings.enable_synth = 0;
    vok_set_clock(nullptr);
  }

  // One serviced tick.
  void tick() {
    vok_ticks++;
    synth_effects_update();
  }
};
