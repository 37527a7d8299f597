// Test fixture for atlases on screen: one 960 x 640 OpenGL window for the
// whole test program (including this header opens it), and a fresh set of
// atlases for every test, their log kept off the test's output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "atlas.h"
#include "atlas_fixture.h"
#include "draw.h"
#include "log_capture.h"
#include "turtle.h"
#include "vok.h"

inline constexpr int SCREEN_W = 960;
inline constexpr int SCREEN_H = 640;

class AtlasWindow : public ::testing::Environment {
 public:
  void SetUp() override {
    vok_init();
    ASSERT_GT(vok_graphics(SCREEN_W, SCREEN_H, 0, 0), 0) << "no OpenGL window";
  }
  void TearDown() override { vok_exit(); }
};
inline const auto* const atlas_window = ::testing::AddGlobalTestEnvironment(new AtlasWindow);

struct Rgb {
  int r, g, b;
};

class AtlasWindowTest : public AtlasTest {
 protected:
  void SetUp() override {
    AtlasTest::SetUp();
    draw_clear(0, 0, 0);
  }
};
