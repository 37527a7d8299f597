// The geometry helpers: the figures the particles and screens rely on and
// the boundaries of every circle test.
#include "calc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "sine.h"

namespace {

class Calc : public ::testing::Test {
 protected:
  // Runs once before the first test, so that the sine table is filled before any angle is turned
  // into a vector.
  static void SetUpTestSuite() { init_sine_table(); }
};

void expect_xy(XY got, float x, float y) {
  EXPECT_NEAR(got.x, x, 1e-3f);
  EXPECT_NEAR(got.y, y, 1e-3f);
}

TEST_F(Calc, FastSquareRootIsCloseAndPositiveAtZero) {
  for (float n : {0.01f, 1.0f, 2.0f, 4.0f, 100.0f, 12345.0f}) {
    SCOPED_TRACE(n);
    float exact = std::sqrt(n);
    // The allowed error is relative, 0.2 percent of the true root: about 0.22 for 12345.
    EXPECT_NEAR(calc_fsqrt(n), exact, exact * 0.002f);
  }
  float z = calc_fsqrt(0);
  // The fast root of 0 is tiny but not exactly 0, so its result should not be compared with 0.
  EXPECT_GT(z, 0.0f);
  EXPECT_LT(z, 1e-15f);
}

TEST_F(Calc, DistancesTakeBothXFirst) {
  // Read as two x,y pairs, the same arguments would give 1 + 4 = 5, so the figures expose a
  // swapped order.
  EXPECT_FLOAT_EQ(calc_dist_sqr(1, 4, 2, 6), 25);  // (1-4)^2 + (2-6)^2
  EXPECT_NEAR(calc_dist(1, 4, 2, 6), 5, 0.01f);
}

TEST_F(Calc, CirclesThatTouchCollide) {
  // The radii add up to 3, exactly the distance, and that counts as a collision.
  EXPECT_EQ(calc_is_circle_collide(0, 0, 1, 3, 0, 2), 1);
  EXPECT_EQ(calc_is_circle_collide(0, 0, 1, 0, -3, 2), 1);
  EXPECT_EQ(calc_is_circle_collide(0, 0, 1, 3.01f, 0, 2), 0);
}

TEST_F(Calc, RelativeDirectionHasUnitLargerComponent) {
  // Both differences are divided by the larger absolute one: 4,-2 becomes 1,-0.5. Equal points
  // give 0,0 instead of a division by zero.
  struct Case {
    XY src, target;
    float x, y;
  } cases[] = {
      {{0, 0}, {4, -2}, 1, -0.5f},
      {{1, 1}, {-2, 7}, -0.5f, 1},
      {{5, 5}, {5, 5}, 0, 0},
      {{0, 0}, {-3, -3}, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(calc_rel_dir_x(c.src, c.target), c.x);
    EXPECT_FLOAT_EQ(calc_rel_dir_y(c.src, c.target), c.y);
  }
}

TEST_F(Calc, Summation) {
  EXPECT_EQ(calc_summation(0), 0);
  EXPECT_EQ(calc_summation(4), 10);
  EXPECT_EQ(calc_summation(100), 5050);
}

TEST_F(Calc, VectorAlongAngleZeroIsUp) {
  // Angles run clockwise with y pointing down, so x is dist * sin and y is -dist * cos.
  struct Case {
    float angle, dist, x, y;
  } cases[] = {
      {0, 2, 0, -2},   {90, 2, 2, 0},   {180, 1, 0, 1},
      {270, 1, -1, 0}, {-90, 3, -3, 0}, {45, 1, 0.70711f, -0.70711f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    // Starting at 99 makes an output that was never written fail.
    float x = 99, y = 99;
    calc_xy(c.angle, c.dist, &x, &y);
    expect_xy({x, y}, c.x, c.y);
  }
}

TEST_F(Calc, SectorsAreCentredOnMultiplesOfTheirSize) {
  // Half a sector is added before dividing, so with four sectors 44 stays in 0 and 45 goes to 1,
  // while 315 comes to 360 / 90 = 4 and wraps to 0. A sector count of zero or less gives sector 0
  // and leaves the angle alone.
  struct Case {
    float angle;
    int sectors;
    int sector;
    float snapped;
  } cases[] = {
      {350, 4, 0, 0}, {-200, 4, -1, -90}, {100, 4, 1, 90},  {44, 4, 0, 0},  {45, 4, 1, 90},
      {315, 4, 0, 0}, {314, 4, 3, 270},   {181, 8, 4, 180}, {10, 0, 0, 10}, {10, -2, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " in " << c.sectors);
    EXPECT_EQ(calc_angle_sector(c.angle, c.sectors), c.sector);
    EXPECT_FLOAT_EQ(calc_sector_angle(c.angle, c.sectors), c.snapped);
  }
}

std::vector<std::pair<int, int>> walked;
// Lies outside every line walked here, so the callback lets a walk run on until a test sets a
// nearer point.
std::pair<int, int> stop_at = {1000, 1000};

// Notes the point before deciding, so the stopping point is in the list too. The 7 is a nonzero
// value the walk itself would not return by chance.
int record_point(int x, int y) {
  walked.push_back({x, y});
  return std::make_pair(x, y) == stop_at ? 7 : 0;
}

TEST_F(Calc, LineWalkSkipsTheStartAndStopsAtTheEnd) {
  using Points = std::vector<std::pair<int, int>>;
  // dist limits the number of points, so zero or less visits none. The start is left out unless it
  // is also the end, when it is visited once.
  struct Case {
    int sx, sy, ex, ey, dist;
    Points points;
  } cases[] = {
      {0, 0, 3, 0, 10, {{1, 0}, {2, 0}, {3, 0}}},
      {0, 0, 4, 2, 10, {{1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {0, 0, -2, -2, 10, {{-1, -1}, {-2, -2}}},
      {5, 5, 5, 1, 10, {{5, 4}, {5, 3}, {5, 2}, {5, 1}}},
      {0, 0, 10, 0, 3, {{1, 0}, {2, 0}, {3, 0}}},  // cut short by dist
      {2, 3, 2, 3, 10, {{2, 3}}},                  // start and end coincide
      {0, 0, 3, 0, 0, {}},
      {0, 0, 3, 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ex << "," << c.ey << " dist " << c.dist);
    walked.clear();
    EXPECT_EQ(calc_bresenham(c.sx, c.sy, c.ex, c.ey, c.dist, record_point), 0);
    EXPECT_EQ(walked, c.points);
  }
}

TEST_F(Calc, LineWalkReturnsTheCallbacksStop) {
  walked.clear();
  stop_at = {2, 0};
  EXPECT_EQ(calc_bresenham(0, 0, 3, 0, 10, record_point), 7);
  // The variable is shared by the file's tests, so the far value is put back.
  stop_at = {1000, 1000};
  EXPECT_EQ(walked.size(), 2u);
}

TEST_F(Calc, VectorArithmetic) {
  XY a = {3, 4};
  XY b = {-1, 2};
  EXPECT_FLOAT_EQ(dot(a, b), 5);
  expect_xy(add(a, b), 2, 6);
  expect_xy(sub(a, b), 4, 2);
  expect_xy(mult(a, -2), -6, -8);
  EXPECT_FLOAT_EQ(magnitude_squared(a), 25);
  EXPECT_NEAR(magnitude(a), 5, 0.01f);
  XY n = normalize(a);  // within the fast root's error
  EXPECT_NEAR(n.x, 0.6f, 0.002f);
  EXPECT_NEAR(n.y, 0.8f, 0.002f);
  // A zero vector has no direction and comes back as zero.
  expect_xy(normalize({0, 0}), 0, 0);
}

TEST_F(Calc, BoxClampAndStrictCircleTests) {
  expect_xy(closest_point_in_aabb({5, 5}, 0, 0, 10, 10), 5, 5);
  // Each coordinate is clamped by itself: -3 rises to 0 and 12 drops to 10.
  expect_xy(closest_point_in_aabb({-3, 12}, 0, 0, 10, 10), 0, 10);
  expect_xy(closest_point_in_aabb({20, -1}, 0, 0, 10, 10), 10, 0);

  // Touching does not count in these tests: 9 + 16 equals the squared radius of 25 and misses,
  // while 9 + 15.21 = 24.21 hits.
  EXPECT_EQ(test_circle_vs_point({0, 0}, 5, {3, 4}), 0);  // on the circle
  EXPECT_EQ(test_circle_vs_point({0, 0}, 5, {3, 3.9f}), 1);
  EXPECT_EQ(test_circle_vs_aabb({-1, 5}, 1, 0, 0, 10, 10), 0);  // touching the left edge
  EXPECT_EQ(test_circle_vs_aabb({-1, 5}, 1.01f, 0, 0, 10, 10), 1);
  EXPECT_EQ(test_circle_vs_aabb({5, 5}, 0.1f, 0, 0, 10, 10), 1);  // centre inside
}

TEST_F(Calc, ClosestPointOnSegment) {
  XY A = {0, 0};
  XY B = {10, 0};
  // The projection falls at 1.5 times the segment's length and is held to its end B.
  expect_xy(closest_point_on_line_segment({15, 3}, A, B), 10, 0);
  expect_xy(closest_point_on_line_segment({-4, -3}, A, B), 0, 0);
  expect_xy(closest_point_on_line_segment({4, 7}, A, B), 4, 0);
  // A segment of zero length has no direction to project on, so its single point is the answer.
  expect_xy(closest_point_on_line_segment({4, 7}, {2, 2}, {2, 2}), 2, 2);
}

TEST_F(Calc, SegmentAndCapsuleTestsCountTouching) {
  XY A = {0, 0};
  XY B = {10, 0};
  XY ret = {99, 99};
  EXPECT_EQ(test_circle_vs_line_segment({5, 1}, 1, A, B, &ret), 1);
  // On a hit, ret holds the vector from the circle's centre to the nearest point of the segment:
  // 5,0 less 5,1.
  expect_xy(ret, 0, -1);
  ret = {99, 99};
  EXPECT_EQ(test_circle_vs_line_segment({5, 1}, 0.99f, A, B, &ret), 0);
  // A miss leaves the output untouched, so it may only be read after a hit.
  expect_xy(ret, 99, 99);
  EXPECT_EQ(test_circle_vs_line_segment({12, 0}, 2, A, B, nullptr), 1);

  EXPECT_EQ(test_circle_vs_capsule({5, 3}, 1, A, B, 2, &ret), 1);
  // The vector reaches the capsule's axis, not its surface: the whole distance of 3, equal to the
  // radii 1 + 2.
  expect_xy(ret, 0, -3);
  EXPECT_EQ(test_circle_vs_capsule({5, 3.1f}, 1, A, B, 2, nullptr), 0);
}

TEST_F(Calc, CircleSeparationPointsFromSecondToFirst) {
  // The overlap is 2 + 2 - 3 = 1. Adding the result to the first centre moves it to 4,0, where the
  // circles just touch.
  XY d = diff_circle_vs_circle({3, 0}, 2, {0, 0}, 2);
  EXPECT_NEAR(d.x, 1, 0.01f);
  EXPECT_NEAR(d.y, 0, 1e-6f);
  d = diff_circle_vs_circle({0, -10}, 1, {0, 0}, 1);  // apart: negative overlap
  // The overlap is 2 - 10 = -8 along the direction 0,-1, so y comes out as 8 and pulls the first
  // circle closer.
  EXPECT_NEAR(d.y, 8, 0.05f);
  // Equal centres give no direction to separate along, so the result is zero even though the
  // circles overlap.
  expect_xy(diff_circle_vs_circle({4, 4}, 1, {4, 4}, 3), 0, 0);
}

}  // namespace
