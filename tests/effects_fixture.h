// Test fixture for code that starts sounds in the effect slots: a clock the
// test moves by hand, the synthesizer at 22050 Hz with all 256 stages, and
// eight slots of eight stages, fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "log_capture.h"
#include "synth.h"
#include "synth_effects.h"
#include "vok.h"

class EffectsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_clock::use(1000);
    // Time and ticks only move forward, across tests too: the module keeps
    // its last serviced tick and sweep time.
    fake_clock::now += 10000;
    vok_ticks += 1000;
    vok_settings.enable_synth = 1;
    syn_init(&synraw, 22050, 1.0f, 256);
    log_of([] { synth_effects_init(8, 8); });
  }
  void TearDown() override {
    vok_settings.enable_synth = 0;
    fake_clock::leave();
  }

  // One serviced tick.
  void tick() {
    vok_ticks++;
    synth_effects_update();
  }
};
