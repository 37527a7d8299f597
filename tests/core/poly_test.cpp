// Tests of the polygon batch: fans, colours, indices and growth.
#include "poly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sine.h"
#include "turtle.h"

namespace {

struct Point {
  float x, y;
};

class PolyTest : public ::testing::Test {
 protected:
  // The sine table is filled before anything turns the turtle or draws a circle. Starting a frame
  // sets the counters to zero and drops pending points, so tests don't see each other's vertices.
  void SetUp() override {
    init_sine_table();
    turtle_reset();
    turtle_set_scale(1);
    poly_draw_start();
  }

  // The point is taken from the turtle, so colour and depth must be set before this call to reach
  // the vertex.
  void point_at(float x, float y) {
    turtle_set_pos_unscaled(x, y);
    poly_point();
  }

  // Positions of the frame's vertices first .. first + n - 1.
  static std::vector<Point> vertices(unsigned int first, unsigned int n) {
    std::vector<Point> out;
    for (unsigned int v = first; v < first + n; v++) {
      // A vertex takes three floats and the depth in the third is left out here. Vertex 4, for
      // example, has x at 12 and y at 13.
      out.push_back({vertex_list[3 * v], vertex_list[3 * v + 1]});
    }
    return out;
  }

  // The size check guards the indexing below, but a failed ASSERT leaves only this helper and the
  // calling test goes on. The tolerance allows for rounding in turned and scaled points.
  static void expect_points(const std::vector<Point>& got, const std::vector<Point>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << "point " << i;
      EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << "point " << i;
    }
  }

  static std::vector<unsigned short> elements() {
    return std::vector<unsigned short>(element_list, element_list + element_count);
  }

  // The array positions must keep step with the vertex count, at three position floats and four
  // colour bytes each. Seven vertices give 21 and 28.
  static void expect_counters(unsigned int vertices, unsigned int indices) {
    EXPECT_EQ(vertex_count, vertices);
    EXPECT_EQ(vertex_index, 3 * vertices);
    EXPECT_EQ(colour_index, 4 * vertices);
    EXPECT_EQ(element_count, indices);
  }
};

// A polygon of n points becomes n - 2 triangles, so 3 and 4 points give 3 + 6 = 9 indices. Indices
// count from the start of the frame, which is why the second fan begins at 3 and not at 0.
TEST_F(PolyTest, PolygonsBecomeFansAroundTheirFirstPoint) {
  point_at(0, 0);
  point_at(10, 0);
  point_at(10, 10);
  poly_plot();
  point_at(20, 20);
  point_at(30, 20);
  point_at(30, 30);
  point_at(20, 30);
  poly_plot();

  expect_counters(7, 9);
  EXPECT_EQ(elements(), (std::vector<unsigned short>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
  expect_points(vertices(0, 7),
                {{0, 0}, {10, 0}, {10, 10}, {20, 20}, {30, 20}, {30, 30}, {20, 30}});
  EXPECT_EQ(polylist.count, 0u);
}

// Plotting two points writes nothing and keeps them, so the single point added afterwards
// completes a triangle with them.
TEST_F(PolyTest, TooFewPointsStayPendingForTheNextPolygon) {
  point_at(1, 1);
  point_at(2, 1);
  poly_plot();
  expect_counters(0, 0);
  EXPECT_EQ(polylist.count, 2u);
  point_at(2, 2);
  poly_plot();
  expect_counters(3, 3);
  expect_points(vertices(0, 3), {{1, 1}, {2, 1}, {2, 2}});

  point_at(5, 5);
  poly_draw_start();  // a new frame discards what was pending
  expect_counters(0, 0);
  EXPECT_EQ(polylist.count, 0u);
}

// The last 6 of the 70 points are ignored. The 64 kept make 62 triangles, and the x of vertex 63
// shows that the first points were kept rather than the latest.
TEST_F(PolyTest, PointsBeyondSixtyFourAreIgnored) {
  for (int i = 0; i < 70; i++) point_at(static_cast<float>(i), 0);
  EXPECT_EQ(polylist.count, POLY_MAX_POINTS);
  poly_plot();
  expect_counters(64, 3 * 62);
  EXPECT_EQ(vertex_list[3 * 63], 63.0f);
}

TEST_F(PolyTest, ColoursAreTruncatedToBytesAndDepthIsCopied) {
  struct Case {
    float r, g, b, a;
    unsigned char bytes[4];
  } cases[] = {
      {1, 0.5f, 0, 1, {255, 127, 0, 255}},
      {0.999f, 0.25f, 0.1f, 0, {254, 63, 25, 0}},
  };
  turtle.z = 4;
  for (const Case& c : cases) {
    turtle_set_rgba(c.r, c.g, c.b, c.a);
    point_at(0, 0);
    point_at(1, 0);
    point_at(1, 1);
    poly_plot();
  }
  // Both polygons share one frame, so vertices 0 to 2 belong to the first case and 3 to 5 to the
  // second.
  for (unsigned int v = 0; v < 6; v++) {
    const unsigned char* want = cases[v / 3].bytes;
    EXPECT_EQ(0, memcmp(&colour_list[4 * v], want, 4)) << "vertex " << v;
    EXPECT_EQ(vertex_list[3 * v + 2], 4.0f);
  }
}

// The arguments are the half width at the turtle, the length and the half width at the far end,
// where 0 leaves a single tip point. Angle 0 points towards smaller y. In the scaled case 3 * 2
// puts the near corners at 94 and 106, and 10 * 3 puts the far end at y 70. The centred bar starts
// half its length behind the turtle, at y 105.
TEST_F(PolyTest, BarsFollowTheTurtleAndLeaveItAsItWas) {
  struct Case {
    const char* name;
    void (*shape)();
    double angle, scalex, scaley;
    std::vector<Point> want;
  } cases[] = {
      {"pointed bar", [] { poly_bar(3, 10, 0); }, 0, 1, 1, {{97, 100}, {100, 90}, {103, 100}}},
      {"tapered bar",
       [] { poly_bar(3, 10, 1); },
       0,
       1,
       1,
       {{97, 100}, {99, 90}, {101, 90}, {103, 100}}},
      {"bar turned right",
       [] { poly_bar(3, 10, 1); },
       90,
       1,
       1,
       {{100, 97}, {110, 99}, {110, 101}, {100, 103}}},
      {"scaled bar",
       [] { poly_bar(3, 10, 1); },
       0,
       2,
       3,
       {{94, 100}, {98, 70}, {102, 70}, {106, 100}}},
      {"backward bar", [] { poly_bar(3, -10, 0); }, 0, 1, 1, {{97, 100}, {100, 110}, {103, 100}}},
      {"centred bar",
       [] { poly_center_bar(3, 10, 1); },
       0,
       1,
       1,
       {{97, 105}, {99, 95}, {101, 95}, {103, 105}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poly_draw_start();
    turtle_set_angle(c.angle);
    turtle_set_scalex(c.scalex);
    turtle_set_scaley(c.scaley);
    turtle_set_pos_unscaled(100, 100);
    turtle_set_rgba(0.2f, 0.4f, 0.6f, 0.8f);
    // A copy of the whole turtle, so a shape that fails to restore its position, angle, scale or
    // colour is caught.
    const TURTLE before = turtle;
    c.shape();
    EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
    expect_points(vertices(0, vertex_count), c.want);
    EXPECT_EQ(element_count, 3 * (c.want.size() - 2));
  }
}

// Four segments need the centre and five rim points, because the first rim point is repeated to
// close the circle. That makes 6 vertices and 4 triangles. The centre has its own colour, while
// the rim takes the turtle's 0.5, stored as 7f.
TEST_F(PolyTest, CircleIsAFanFromTheCentreClosingOnItsFirstRimPoint) {
  turtle_set_pos_unscaled(50, 50);
  turtle_set_rgba(0.5f, 0.5f, 0.5f, 1);
  const TURTLE before = turtle;
  poly_circle_ex(10, 4, 1, 2, -1, 1);  // centre colour is clamped
  EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
  expect_points(vertices(0, 6), {{50, 50}, {50, 40}, {60, 50}, {50, 60}, {40, 50}, {50, 40}});
  EXPECT_EQ(elements(), (std::vector<unsigned short>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
  EXPECT_EQ(0, memcmp(&colour_list[0], "\xff\xff\x00\xff", 4));
  for (unsigned int v = 1; v < 6; v++) {
    EXPECT_EQ(0, memcmp(&colour_list[4 * v], "\x7f\x7f\x7f\xff", 4)) << "rim point " << v;
  }
  // Compared byte for byte rather than within the tolerance, so that no gap can appear where the
  // circle closes.
  EXPECT_EQ(memcmp(&vertex_list[3 * 1], &vertex_list[3 * 5], 3 * sizeof(float)), 0);
}

// The radius is 10 * 2 = 20 in both directions. Were the x scale used, the first rim point would
// lie at 50.
TEST_F(PolyTest, CircleRadiusFollowsScaleYOnly) {
  turtle_set_scalex(5);
  turtle_set_scaley(2);
  turtle_set_angle(90);
  turtle_set_pos_unscaled(0, 0);
  poly_circle(10, 4);  // starts at the heading: right, then down, left, up
  expect_points(vertices(0, 6), {{0, 0}, {20, 0}, {0, 20}, {-20, 0}, {0, -20}, {20, 0}});
}

// A circle needs its segments plus 2 points. With 62 that is exactly the limit of 64; with 63 the
// 65th point, the closing one, is lost and the circle stays open. Zero segments draw nothing and
// leave no pending points behind.
TEST_F(PolyTest, CircleSegmentsAreLimitedByThePolygonSize) {
  struct Case {
    unsigned int segments, vertices;
    bool closed;
  } cases[] = {{62, 64, true}, {63, 64, false}, {1, 3, true}, {0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    poly_draw_start();
    turtle_set_angle(0);
    turtle_set_pos_unscaled(100, 100);
    poly_circle(10, c.segments);
    EXPECT_EQ(vertex_count, c.vertices);
    EXPECT_EQ(polylist.count, 0u);
    // With no vertices, c.vertices - 1 would wrap round to a huge index below.
    if (c.vertices == 0) continue;
    const bool last_is_first =
        memcmp(&vertex_list[3 * 1], &vertex_list[3 * (c.vertices - 1)], 3 * sizeof(float)) == 0;
    EXPECT_EQ(last_is_first, c.closed);
  }
}

TEST_F(PolyTest, PolygonThatWouldOverflowTheFrameIsDropped) {
  struct Case {
    const char* name;
    unsigned int points;  // per polygon
    unsigned int fit;     // polygons that fit into one frame
    unsigned int vertices, indices;
  } cases[] = {
      // 2500 quads fill both the 10000 vertices and the 15000 indices exactly.
      {"quads", 4, 2500, 10000, 15000},
      // The vertex array runs out first: 3333 triangles use 9999 vertices.
      {"triangles", 3, 3333, 9999, 9999},
      // The index array runs out first: 80 fans of 62 triangles use 14880 indices.
      {"large fans", 64, 80, 5120, 14880},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poly_draw_start();  // an empty frame between cases ends the previous overflow
    poly_draw_start();
    LogCapture capture;
    // Goes three polygons past the limit, so dropping is seen more than once in the frame. For the
    // large fans, the 81st would need 81 * 186 = 15066 indices.
    for (unsigned int n = 0; n < c.fit + 3; n++) {
      for (unsigned int i = 0; i < c.points; i++) point_at(static_cast<float>(i), 1);
      poly_plot();
      // A dropped polygon must also clear its points, or they would join the next one.
      EXPECT_EQ(polylist.count, 0u);
    }
    const std::string log = capture.text();
    expect_counters(c.vertices, c.indices);
    // Every index that was written points at a vertex of the frame.
    for (unsigned int i = 0; i < element_count; i++) ASSERT_LT(element_list[i], vertex_count);
    EXPECT_NE(log.find("poly: frame arrays full"), std::string::npos) << log;
    // The first and last match coincide only if there is one message or none, and the check before
    // rules out none.
    EXPECT_EQ(log.find("poly:"), log.rfind("poly:")) << "logged once per frame: " << log;
  }
  // The next frame still overflows: it drops quietly, the log has said so already.
  poly_draw_start();
  LogCapture capture;
  // 100 quads more than fit. The first 2500 are still drawn, and only the message is held back.
  for (unsigned int n = 0; n < 2600; n++) {
    for (int i = 0; i < 4; i++) point_at(static_cast<float>(i), 1);
    poly_plot();
  }
  EXPECT_EQ(capture.text(), "");
  expect_counters(10000, 15000);

  // A frame within the limits works normally again.
  poly_draw_start();
  for (int i = 0; i < 3; i++) point_at(static_cast<float>(i), 0);
  poly_plot();
  expect_counters(3, 3);
}

}  // namespace
