// calc: 2-D helpers; see calc.h.
#include "calc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sine.h"

// The builtin, not std::bit_cast, which the web build's C++ library lacks.
float calc_fsqrt(float number) {
  // Shifting the bits right halves the exponent, so the subtraction yields a rough 1/sqrt(number),
  // which one Newton step below refines. Zero gives a tiny positive result, not 0.
  uint32_t bits = 0x5f3759dfu - (__builtin_bit_cast(uint32_t, number) >> 1);
  float y = __builtin_bit_cast(float, bits);
  return 1.0f / (y * (1.5f - number * 0.5f * y * y));
}

float calc_dist_sqr(float x1, float x2, float y1, float y2) {
  float dx = x1 - x2;
  float dy = y1 - y2;
  return dx * dx + dy * dy;
}

float calc_dist(float x1, float x2, float y1, float y2) {
  return calc_fsqrt(calc_dist_sqr(x1, x2, y1, y2));
}

int calc_is_circle_collide(float x1, float y1, float r1, float x2, float y2, float r2) {
  float r = r1 + r2;
  return r * r >= calc_dist_sqr(x1, x2, y1, y2) ? 1 : 0;
}

// The larger component of the direction is exactly 1 or -1.
static float rel_dir(float d, XY src, XY target) {
  // Dividing by the larger component avoids a square root, but diagonals come out longer than 1:
  // an offset of (3, -4) gives (0.75, -1). Coinciding points give 0.
  float m = std::max(std::fabs(target.x - src.x), std::fabs(target.y - src.y));
  return m == 0 ? 0.0f : d / m;
}

float calc_rel_dir_x(XY src, XY target) {
  return rel_dir(target.x - src.x, src, target);
}

float calc_rel_dir_y(XY src, XY target) {
  return rel_dir(target.y - src.y, src, target);
}

// The product is formed before halving, so n must stay at or below 46340 to fit an int.
int calc_summation(int n) {
  return n * (n + 1) / 2;
}

void calc_xy(float angle, float dist, float* x, float* y) {
  *x = sine_deg(angle) * dist;
  *y = -sine_deg(angle + 90.0) * dist;
}

int calc_angle_sector(float angle, int num_sectors) {
  if (num_sectors < 1) return 0;
  float size = 360.0f / num_sectors;
  // The half-sector shift centres sector 0 on angle 0: with 4 sectors, 350 becomes 395, folds to
  // 35 and lands in sector 0.
  int folded = static_cast<int>(angle + size * 0.5f) % 360;
  return static_cast<int>(folded / size);
}

float calc_sector_angle(float a, int sectors) {
  if (sectors < 1) return a;
  float size = 360.0f / sectors;
  return size * calc_angle_sector(a, sectors);
}

static int sign(int v) {
  return (v > 0) - (v < 0);
}

int calc_bresenham(int startx, int starty, int endx, int endy, int dist, CALC_LINE_FUNC func) {
  int dx = endx - startx;
  int dy = endy - starty;
  int stepx = sign(dx);
  int stepy = sign(dy);
  int ax = std::abs(dx);
  int ay = std::abs(dy);
  int m = std::max(ax, ay);
  if (dist < 0) return 0;
  int x = startx;
  int y = starty;
  int ex = 0;
  int ey = 0;
  // Pass 0 only primes the error sums, so func never gets it as a point. From then on the longer
  // axis steps every pass: an offset of (4, 2) visits (1,0), (2,1), (3,1), (4,2).
  for (int i = 0; i <= dist; i++) {
    ex += ax;
    ey += ay;
    if (ex > m) {
      x += stepx;
      ex -= m;
    }
    if (ey > m) {
      y += stepy;
      ey -= m;
    }
    if (i > 0) {
      int r = func(x, y);
      if (r != 0) return r;
      // Tested after the call, so the end point is reported too; a smaller dist stops the walk
      // earlier.
      if (x == endx && y == endy) return 0;
    }
  }
  return 0;
}

float dot(XY a, XY b) {
  return a.x * b.x + a.y * b.y;
}

XY add(XY v1, XY v2) {
  return {v1.x + v2.x, v1.y + v2.y};
}

XY sub(XY v1, XY v2) {
  return {v1.x - v2.x, v1.y - v2.y};
}

XY mult(XY v1, float num) {
  return {v1.x * num, v1.y * num};
}

float magnitude_squared(XY v1) {
  return v1.x * v1.x + v1.y * v1.y;
}

float magnitude(XY v1) {
  return calc_fsqrt(magnitude_squared(v1));
}

XY normalize(XY v1) {
  float sq = magnitude_squared(v1);
  if (sq <= 0) return {0, 0};
  float len = calc_fsqrt(sq);
  return {v1.x / len, v1.y / len};
}

XY closest_point_in_aabb(XY point, float x, float y, float w, float h) {
  return {std::min(std::max(x, point.x), x + w), std::min(std::max(y, point.y), y + h)};
}

int test_circle_vs_point(XY circle, float radius, XY point) {
  // Strict, so a point exactly on the rim misses, whereas calc_is_circle_collide counts touching.
  return radius * radius > magnitude_squared(sub(point, circle)) ? 1 : 0;
}

int test_circle_vs_aabb(XY circle, float radius, float x, float y, float w, float h) {
  return test_circle_vs_point(circle, radius, closest_point_in_aabb(circle, x, y, w, h));
}

XY closest_point_on_line_segment(XY X, XY A, XY B) {
  XY ab = sub(B, A);
  float len_sq = dot(ab, ab);
  if (len_sq == 0) return A;
  // Clamping keeps the projection on the segment: from (0,0) to (10,0), X = (15,3) gives 1.5, cut
  // to 1, hence B.
  float t = std::clamp(dot(sub(X, A), ab) / len_sq, 0.0f, 1.0f);
  return add(A, mult(ab, t));
}

int test_circle_vs_line_segment(XY C, float r, XY A, XY B, XY* ret) {
  XY d = sub(closest_point_on_line_segment(C, A, B), C);
  if (r * r < dot(d, d)) return 0;
  // The offset runs from the circle's centre to the nearest point; on a miss ret is left
  // untouched.
  if (ret) *ret = d;
  return 1;
}

// Adding the result to v1 moves it out of the overlap. Circles apart give a negative length,
// pointing towards v2; coinciding centres give zero.
XY diff_circle_vs_circle(XY v1, float radius1, XY v2, float radius2) {
  XY d = sub(v1, v2);
  return mult(normalize(d), radius1 + radius2 - magnitude(d));
}

// Widening the circle by r2 reduces the capsule to its axis, so ret reaches to the axis, not the
// surface.
int test_circle_vs_capsule(XY C, float r1, XY A, XY B, float r2, XY* ret) {
  return test_circle_vs_line_segment(C, r1 + r2, A, B, ret);
}
