// calc: small 2-D helpers for the toolkit and the screens above it.
//
// A fast approximate square root, distances, direction and sector
// arithmetic, a Bresenham line walk with a callback, vector arithmetic on XY
// and circle tests against points, boxes, segments and capsules. Angles are
// degrees with 0 up the screen (negative y) and 90 to the right, as for the
// turtle; sines come from the turtle's sine table. All pure functions.
#pragma once

struct XY {
  float x, y;
};

// Called for each point of a line walk; a non-zero result ends the walk.
typedef int (*CALC_LINE_FUNC)(int x, int y);

float calc_fsqrt(float number);
float calc_dist_sqr(float x1, float x2, float y1, float y2);  // both x values first
float calc_dist(float x1, float x2, float y1, float y2);
int calc_is_circle_collide(float x1, float y1, float r1, float x2, float y2, float r2);
float calc_rel_dir_x(XY src, XY target);
float calc_rel_dir_y(XY src, XY target);
int calc_summation(int n);
void calc_xy(float angle, float dist, float* x, float* y);
int calc_angle_sector(float angle, int num_sectors);
float calc_sector_angle(float a, int sectors);
int calc_bresenham(int startx, int starty, int endx, int endy, int dist, CALC_LINE_FUNC func);

float dot(XY a, XY b);
XY add(XY v1, XY v2);
XY sub(XY v1, XY v2);
XY mult(XY v1, float num);
float magnitude_squared(XY v1);
float magnitude(XY v1);
XY normalize(XY v1);
XY closest_point_in_aabb(XY point, float x, float y, float w, float h);
int test_circle_vs_point(XY circle, float radius, XY point);
int test_circle_vs_aabb(XY circle, float radius, float x, float y, float w, float h);
XY closest_point_on_line_segment(XY X, XY A, XY B);
int test_circle_vs_line_segment(XY C, float r, XY A, XY B, XY* ret);
XY diff_circle_vs_circle(XY v1, float radius1, XY v2, float radius2);
int test_circle_vs_capsule(XY C, float r1, XY A, XY B, float r2, XY* ret);
