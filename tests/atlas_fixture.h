// Test fixture for atlases: a fresh set for every test, the turtle reset,
// and the atlases' log kept off the test's output. Nothing here needs
// OpenGL; atlas_window.h adds the window for the tests that draw.
#pragma once

#include <gtest/gtest.h>

#include "atlas.h"
#include "log_capture.h"
#include "sine.h"
#include "turtle.h"

class AtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_sine_table();
    log_of([] { atlas_init(); });
    turtle_reset();
  }
  void TearDown() override {
    log_of([] {
      atlas_exit();
      atlas_init();
    });
  }
  // Gives atlas `which` a w by h texture; its slot.
  static ATLAS* with_texture(int which, int w, int h) {
    log_of([&] { atlas_create_texture(atlas_get(which), w, h); });
    return atlas_get_full(which);
  }
};
