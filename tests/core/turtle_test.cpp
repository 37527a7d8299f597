// Tests of the turtle's moves, turns, scaling and colour.
#include "turtle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sine.h"

namespace {

// Checks how the turtle turns headings into movement through a shared sine table, and how it keeps
// position, scale, colour and a home snapshot. The tests work on one global turtle, so the fixture
// builds the table first and then resets the turtle before each test. Setting an angle looks up
// four direction terms, which moves then multiply by the scale and add to the position. Screen y
// grows downward, so angle 0 moves toward smaller y and positive angles turn clockwise.
class TurtleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_sine_table();
    turtle_reset();
  }
};

TEST(SineTable, EntriesAreSinesOfTheirAngles) {
  init_sine_table();
  EXPECT_EQ(_sine_table[0], 0.0f);
  EXPECT_EQ(_sine_table[2048], 1.0f);
  EXPECT_EQ(_sine_table[6144], -1.0f);
  // The sine of the double nearest pi is a tiny nonzero number, so this entry is compared with a
  // tolerance while the quarter points are exact.
  EXPECT_NEAR(_sine_table[4096], 0.0f, 1e-7);
  for (int i = 0; i < SINE_TABLE_SIZE; i += 37) {
    EXPECT_FLOAT_EQ(_sine_table[i], static_cast<float>(std::sin(i * 2 * M_PI / SINE_TABLE_SIZE)))
        << "entry " << i;
  }
}

// One entry spans 360 / 8192 = 0.0439453125 degrees. -0.0439 is just under one step and truncates
// to 0, while -0.044 gives -1, which the mask wraps to 8191.
TEST(SineTable, IndexTruncatesTowardZeroAndWraps) {
  struct Case {
    double degrees;
    int index;
  } cases[] = {
      {0, 0},      {0.0439, 0}, {0.0439453125, 1}, {45, 1024},     {90, 2048},
      {360, 0},    {720, 0},    {-90, 6144},       {-0.0439, 0},   {-0.044, 8191},
      {405, 1024}, {-360, 0},   {135, 3072},       {359.99, 8191},
  };
  for (const Case& c : cases) EXPECT_EQ(sine_index(c.degrees), c.index) << c.degrees;
}

TEST_F(TurtleTest, FullTurnsGiveTheSameTermsAndKeepTheAngle) {
  for (double a : {0.0, 360.0, 720.0}) {
    turtle_set_angle(a);
    EXPECT_EQ(turtle.angle, a);
    EXPECT_EQ(turtle.ysin, 0.0);
    EXPECT_EQ(turtle.xsin, 1.0);
    EXPECT_EQ(turtle.ycos, 1.0);
    // Compared with the table entry itself, since that entry need not be exactly 0.
    EXPECT_EQ(turtle.xcos, _sine_table[4096]);
  }
}

TEST_F(TurtleTest, QuarterTurnLeftMovesLeft) {
  // -90 degrees is index 6144. A quarter turn on wraps to entry 0 for xsin and ycos, and a half
  // turn on wraps to 2048 for xcos.
  turtle_set_angle(-90);
  EXPECT_EQ(turtle.ysin, -1.0);
  EXPECT_EQ(turtle.xsin, 0.0);
  EXPECT_EQ(turtle.ycos, 0.0);
  EXPECT_EQ(turtle.xcos, 1.0);
  turtle_set_scale(1);
  turtle_set_pos_unscaled(100, 100);
  turtle_move(10);
  EXPECT_DOUBLE_EQ(turtle.x, 90);
  EXPECT_DOUBLE_EQ(turtle.y, 100);
}

TEST_F(TurtleTest, TurnAccumulatesAndSnapsToTableEntries) {
  turtle_set_angle(30);
  turtle_turn(15);
  // The angle keeps its exact degrees; only the direction terms are rounded down to a table entry,
  // here 45 degrees at index 1024.
  EXPECT_EQ(turtle.angle, 45);
  EXPECT_EQ(turtle.ysin, _sine_table[1024]);
  EXPECT_EQ(turtle.xcos, _sine_table[(1024 + 4096) & SINE_TABLE_MASK]);
  turtle_set_angle(0.04);  // below one table step
  EXPECT_EQ(turtle.ysin, 0.0);
  EXPECT_EQ(turtle.xsin, 1.0);
}

TEST_F(TurtleTest, ColourIsClamped) {
  turtle_set_rgba(1.5f, -0.2f, 0.5f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(turtle.r, 1.0);
  EXPECT_EQ(turtle.g, 0.0);
  EXPECT_EQ(turtle.b, 0.5);
  // A NaN component ends up as 1, the upper bound.
  EXPECT_EQ(turtle.a, 1.0);
  turtle_set_rgba(0.25f, 0.25f, 0.25f, 0.25f);
  turtle_set_rgb(0.0f, 1.0f, 2.0f);
  EXPECT_EQ(turtle.r, 0.0);
  EXPECT_EQ(turtle.g, 1.0);
  EXPECT_EQ(turtle.b, 1.0);
  // Setting only r, g and b makes the colour opaque again: alpha was 0.25 before the call.
  EXPECT_EQ(turtle.a, 1.0);
}

TEST_F(TurtleTest, ResetLeavesWhiteTurtleWithoutScaleAndZeroHome) {
  EXPECT_EQ(turtle.x, 0);
  EXPECT_EQ(turtle.y, 0);
  EXPECT_EQ(turtle.r + turtle.g + turtle.b + turtle.a, 4.0);
  EXPECT_EQ(turtle.scalex, 0.0);
  // With scale 0 a move has no length, so a scale must be set before the turtle can go anywhere.
  turtle_move(10);
  EXPECT_EQ(turtle.y, 0);

  turtle_set_scale(2);
  turtle_move(10);
  EXPECT_DOUBLE_EQ(turtle.x, 0);
  EXPECT_DOUBLE_EQ(turtle.y, -20);

  turtle_home();  // the snapshot taken by the reset: black, transparent, scale 0
  EXPECT_EQ(turtle.a, 0.0);
  EXPECT_EQ(turtle.scaley, 0.0);
  EXPECT_EQ(turtle.y, 0.0);
  // The snapshot still holds the direction terms of angle 0, so its xsin is 1 although its scale
  // and colour are 0.
  EXPECT_EQ(turtle.xsin, 1.0);
}

TEST_F(TurtleTest, HomeRestoresTheSnapshot) {
  turtle_set_scale(3);
  turtle_set_angle(45);
  turtle_set_pos_unscaled(7, 8);
  turtle_set_home();
  const TURTLE saved = turtle;
  turtle_set_angle(10);
  turtle_set_pos_unscaled(0, 0);
  turtle_set_rgb(0, 0, 0);
  turtle_home();
  // Compares the whole struct, so the direction terms must come back together with the angle they
  // belong to.
  EXPECT_EQ(memcmp(&turtle, &saved, sizeof turtle), 0);
}

TEST_F(TurtleTest, PositionsAreScaledByTheTurtlesOwnFactors) {
  turtle_set_scalex(2);
  turtle_set_scaley(3);
  turtle_set_pos(10, 10);
  EXPECT_EQ(turtle.x, 20);
  EXPECT_EQ(turtle.y, 30);
  turtle_set_pos_unscaled(10, 10);
  EXPECT_EQ(turtle.x, 10);
  EXPECT_EQ(turtle.y, 10);
  turtle_set_posx_unscaled(4);
  turtle_set_posy_unscaled(5);
  EXPECT_EQ(turtle.x, 4);
  EXPECT_EQ(turtle.y, 5);
}

TEST_F(TurtleTest, RelativeMovesFollowHeadingAndScale) {
  struct Case {
    double angle, scalex, scaley, dx, dy;  // move by (dx, dy) in the turtle's frame
    double ex, ey;                         // expected screen displacement
  } cases[] = {
      {0, 1, 1, 5, 0, 5, 0},     // local x is screen right
      {0, 1, 1, 0, 5, 0, -5},    // local y (forward) is screen up
      {90, 1, 1, 0, 5, 5, 0},    // forward turns right
      {90, 1, 1, 5, 0, 0, 5},    // local x turns down
      {180, 2, 3, 1, 1, -2, 3},  // both flipped, each scaled by its own factor
      {0, 2, 3, 1, 1, 2, -3},
  };
  for (const Case& c : cases) {
    turtle_set_angle(c.angle);
    turtle_set_scalex(c.scalex);
    turtle_set_scaley(c.scaley);
    turtle_set_pos_unscaled(100, 100);
    // In the 180 degree case, local x 1 becomes 1 * 2 to the left and forward 1 becomes 1 * 3
    // downward, giving (-2, 3).
    turtle_trans(c.dx, c.dy);
    EXPECT_NEAR(turtle.x - 100, c.ex, 1e-6) << "angle " << c.angle;
    EXPECT_NEAR(turtle.y - 100, c.ey, 1e-6) << "angle " << c.angle;
  }
  // A forward step ignores scalex.
  turtle_set_angle(90);
  turtle_set_scalex(7);
  turtle_set_scaley(1);
  turtle_set_pos_unscaled(0, 0);
  // Heading right, the step runs along screen x yet is scaled by scaley: 4 * 1, not 4 * 7.
  turtle_move(4);
  EXPECT_NEAR(turtle.x, 4, 1e-6);
}

TEST_F(TurtleTest, PointAtAndForwardVector) {
  struct Case {
    double tx, ty, angle, dx, dy;
  } cases[] = {
      {10, 0, 90, 1, 0},     // straight right
      {0, -10, 0, 0, -1},    // straight above
      {-10, 0, -90, -1, 0},  // straight left
      {0, 10, -180, 0, 1},   // below
      {0, 0, -90, -1, 0},    // own position: atan2(0, 0) is 0
  };
  for (const Case& c : cases) {
    turtle_set_pos_unscaled(0, 0);
    // A heading unlike all the expected ones, so the result must come from the target alone.
    turtle_set_angle(33);
    turtle_point_at(c.tx, c.ty);
    EXPECT_NEAR(turtle.angle, c.angle, 1e-9) << c.tx << "," << c.ty;
    EXPECT_NEAR(turtle_dx(), c.dx, 1e-6) << c.tx << "," << c.ty;
    EXPECT_NEAR(turtle_dy(), c.dy, 1e-6) << c.tx << "," << c.ty;
  }
}

// The result is the bearing of the target minus the heading, brought back by whole turns. At
// heading 350 with the target straight above, 0 - 350 = -350 becomes 10; at -350, 350 becomes -10.
TEST_F(TurtleTest, AngleToFoldsIntoHalfTurns) {
  struct Case {
    double angle, tx, ty, expect;
  } cases[] = {
      {0, 10, 0, 90},    {90, 10, 0, 0},      {0, -10, 0, -90},
      {720, 10, 0, 90},  {-360, 0, 10, -180},  // exactly 180 folds to -180
      {0, 0, 10, 180},                         // exactly -180 folds to 180
      {10, 0, -10, -10}, {350, 0, -10, 10},   {-350, 0, -10, -10},
  };
  for (const Case& c : cases) {
    turtle_set_pos_unscaled(0, 0);
    turtle_set_angle(c.angle);
    const TURTLE before = turtle;
    EXPECT_NEAR(turtle_angle_to(c.tx, c.ty), c.expect, 1e-9) << c.angle;
    // Asking for the angle must leave the turtle untouched, unlike turtle_point_at, which turns
    // it.
    EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
  }
}

}  // namespace
