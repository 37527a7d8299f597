// The changed areas: which tiles a box reaches, how they join, and the few
// rectangles the copies to the window take.
#include "areas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float ONE_TO_ONE[4] = {1, 1, 0, 0};

long covered(const std::vector<AREA>& list) {
  long n = 0;
  for (const AREA& a : list) n += static_cast<long>(a.x1 - a.x0) * (a.y1 - a.y0);
  return n;
}

bool holds(const AREA& outer, const AREA& a) {
  return outer.x0 <= a.x0 && outer.y0 <= a.y0 && a.x1 <= outer.x1 && a.y1 <= outer.y1;
}

TEST(Areas, ABoxReachesTheTilesOfThePixelsWhoseCentresItHolds) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    std::vector<AREA> areas;
  } cases[] = {
      // A 16-pixel cell of the grid on whole pixels: its own four tiles,
      // none beside them.
      {"a cell on whole pixels", 96, 8, 112, 24, {{96, 8, 112, 24}}},
      // Its edges half a pixel in: the same pixels' centres, the same tiles.
      {"a cell half a pixel in", 96.4f, 8.4f, 111.6f, 23.6f, {{96, 8, 112, 24}}},
      // Past a pixel's centre by a little: that pixel, and its tile, too.
      {"past a centre", 96, 8, 112.6f, 24, {{96, 8, 120, 24}}},
      {"no pixel's centre", 10.6f, 10.6f, 11.4f, 11.4f, {}},
      {"a corner off the window", -50, -50, 4, 4, {{0, 0, 8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    areas_start(960, 640, ONE_TO_ONE);
    areas_mark(c.x0, c.y0, c.x1, c.y1);
    ASSERT_TRUE(areas_join());
    const std::vector<AREA>& list = areas_list();
    ASSERT_EQ(list.size(), c.areas.size());
    for (size_t i = 0; i < list.size(); i++) {
      EXPECT_EQ(list[i].x0, c.areas[i].x0);
      EXPECT_EQ(list[i].y0, c.areas[i].y0);
      EXPECT_EQ(list[i].x1, c.areas[i].x1);
      EXPECT_EQ(list[i].y1, c.areas[i].y1);
    }
  }
  // Drawing units twice the pixels, moved by (4, 0).
  const float view[4] = {2, 2, 4, 0};
  areas_start(960, 640, view);
  areas_mark(46, 4, 54, 12);  // pixels 96..111, 8..23
  ASSERT_TRUE(areas_join());
  ASSERT_EQ(areas_list().size(), 1u);
  EXPECT_EQ(covered(areas_list()), 16 * 16);
}

TEST(Areas, WhatCannotBePlacedOrIsTooMuchIsDrawnWhole) {
  areas_start(960, 640, ONE_TO_ONE);
  areas_mark(10, 10, NAN, 20);
  EXPECT_FALSE(areas_join());
  areas_start(960, 640, ONE_TO_ONE);
  areas_mark(0, 0, 960, 400);  // 62.5% of the window
  EXPECT_FALSE(areas_join());
  areas_start(960, 640, ONE_TO_ONE);
  areas_mark(0, 0, 960, 320);
  EXPECT_TRUE(areas_join());
}

// The one change between two frames lies wholly off the window: there is
// nothing to draw or show, and nothing asks for the box around no areas.
TEST(Areas, ChangesOffTheWindowLeaveNoAreaAndNoCopy) {
  areas_start(960, 640, ONE_TO_ONE);
  areas_mark(-130, 92, -114, 108);
  areas_mark(1000, 700, 1016, 716);
  ASSERT_TRUE(areas_join());
  EXPECT_TRUE(areas_list().empty());
  EXPECT_TRUE(areas_cover(4).empty());
  EXPECT_TRUE(areas_miss(-1000, -1000, 2000, 2000));
}

TEST(Areas, AFewCopiesHoldEveryAreaAndLeaveOutTheBoxBetweenFarOnes) {
  areas_start(960, 640, ONE_TO_ONE);
  // Cells spread over the grid, as a young soup changes them.
  for (int y = 0; y < 30; y += 3) {
    for (int x = (y * 7) % 5; x < 48; x += 5) {
      areas_mark(96 + 16 * x, 8 + 16 * y, 112 + 16 * x, 24 + 16 * y);
    }
  }
  ASSERT_TRUE(areas_join());
  const std::vector<AREA> list = areas_list();
  const std::vector<AREA>& cover = areas_cover(4);
  ASSERT_LE(cover.size(), 4u);
  for (const AREA& a : list) {
    bool in = false;
    for (const AREA& c : cover) in = in || holds(c, a);
    EXPECT_TRUE(in) << a.x0 << "," << a.y0;
  }
  // Two far corners: two copies, not the box around both.
  areas_start(960, 640, ONE_TO_ONE);
  areas_mark(0, 0, 16, 16);
  areas_mark(944, 624, 960, 640);
  ASSERT_TRUE(areas_join());
  EXPECT_EQ(covered(areas_cover(4)), 2 * 16 * 16);
  // The box of a drawn quad against the areas: beside one, it is left out.
  EXPECT_TRUE(areas_miss(16.6f, 0, 40, 16));
  EXPECT_FALSE(areas_miss(15.4f, 0, 40, 16));
}

}  // namespace
