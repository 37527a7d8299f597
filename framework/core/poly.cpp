// poly: untextured, vertex-coloured polygons batched per frame and sent in one draw.
#include "poly.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "draw.h"
#include "log.h"
#include "turtle.h"

static_assert(sizeof(GLfloat) == sizeof(float) && sizeof(GLubyte) == 1 && sizeof(GLushort) == 2,
              "the frame arrays are handed to OpenGL as they stand");

POLY_LIST polylist;
float vertex_list[POLY_VERTEX_FLOATS];
unsigned char colour_list[POLY_COLOUR_BYTES];
unsigned short element_list[POLY_ELEMENTS];
unsigned int vertex_count;
unsigned int vertex_index;
unsigned int colour_index;
unsigned int element_count;

// A frame that overflows usually overflows every frame for a while: log once
// when dropping starts, not once per polygon.
static bool frame_dropped_;
static bool last_frame_dropped_;

void poly_draw_start() {
  vertex_count = 0;
  vertex_index = 0;
  colour_index = 0;
  element_count = 0;
  polylist.count = 0;
  last_frame_dropped_ = frame_dropped_;
  frame_dropped_ = false;
}

static unsigned char colour_byte(TURTLE_FLOAT v) {
  return static_cast<unsigned char>(static_cast<int>(v * 255));
}

void poly_point() {
  if (polylist.count >= POLY_MAX_POINTS) return;
  GL_XYZ& p = polylist.point[polylist.count];
  p.x = static_cast<float>(turtle.x);
  p.y = static_cast<float>(turtle.y);
  p.z = static_cast<float>(turtle.z);
  GL_COLOUR& c = polylist.colour[polylist.count];
  c.r = colour_byte(turtle.r);
  c.g = colour_byte(turtle.g);
  c.b = colour_byte(turtle.b);
  c.a = colour_byte(turtle.a);
  polylist.count++;
}

void poly_plot() {
  const unsigned int n = polylist.count;
  if (n <= 2) return;
  const unsigned int triangles = n - 2;
  if (vertex_count + n > POLY_MAX_VERTICES || element_count + 3 * triangles > POLY_ELEMENTS) {
    if (!frame_dropped_ && !last_frame_dropped_) {
      vok_log("poly: frame arrays full, dropping polygons of this frame\n");
    }
    frame_dropped_ = true;
    polylist.count = 0;
    return;
  }
  const unsigned int base = vertex_count;
  memcpy(&vertex_list[vertex_index], polylist.point, n * sizeof(GL_XYZ));
  memcpy(&colour_list[colour_index], polylist.colour, n * sizeof(GL_COLOUR));
  vertex_count += n;
  vertex_index += 3 * n;
  colour_index += 4 * n;
  for (unsigned int i = 1; i <= triangles; i++) {
    element_list[element_count++] = static_cast<unsigned short>(base);
    element_list[element_count++] = static_cast<unsigned short>(base + i);
    element_list[element_count++] = static_cast<unsigned short>(base + i + 1);
  }
  polylist.count = 0;
}

// The frame's polygons: how many indices and vertices follow as parts 1
// (positions), 2 (colours) and 3 (indices).
struct POLY_CALL {
  uint32_t elements, vertices;
};

// The screen box of triangle t of a frame's polygons.
static void triangle_box(const void* const* parts, uint32_t t, float* box) {
  const auto* xyz = static_cast<const GL_XYZ*>(parts[1]);
  const auto* index = static_cast<const GLushort*>(parts[3]) + 3 * t;
  box[0] = box[2] = xyz[index[0]].x;
  box[1] = box[3] = xyz[index[0]].y;
  for (int i = 1; i < 3; i++) {
    box[0] = std::min(box[0], xyz[index[i]].x);
    box[1] = std::min(box[1], xyz[index[i]].y);
    box[2] = std::max(box[2], xyz[index[i]].x);
    box[3] = std::max(box[3], xyz[index[i]].y);
  }
}

static void triangle_mark(const void* const* parts, uint32_t t, DRAW_MARK mark) {
  float box[4];
  triangle_box(parts, t, box);
  mark(box[0], box[1], box[2], box[3]);
}

static bool triangle_same(const void* const* a, const void* const* b, uint32_t t) {
  const auto* ia = static_cast<const GLushort*>(a[3]) + 3 * t;
  const auto* ib = static_cast<const GLushort*>(b[3]) + 3 * t;
  for (int i = 0; i < 3; i++) {
    if (memcmp(static_cast<const GL_XYZ*>(a[1]) + ia[i], static_cast<const GL_XYZ*>(b[1]) + ib[i],
               sizeof(GL_XYZ)) != 0 ||
        memcmp(static_cast<const GL_COLOUR*>(a[2]) + ia[i],
               static_cast<const GL_COLOUR*>(b[2]) + ib[i], sizeof(GL_COLOUR)) != 0) {
      return false;
    }
  }
  return true;
}

// Triangle by triangle in drawing order, each by the corners it is drawn
// with, wherever they stand in the arrays.
static int polys_areas(const void* const* was, const void* const* now, DRAW_MARK mark) {
  const uint32_t ta = static_cast<const POLY_CALL*>(was[0])->elements / 3;
  const uint32_t tb = static_cast<const POLY_CALL*>(now[0])->elements / 3;
  for (uint32_t t = 0; t < std::max(ta, tb); t++) {
    if (t < ta && t < tb && triangle_same(was, now, t)) continue;
    if (t < ta) triangle_mark(was, t, mark);
    if (t < tb) triangle_mark(now, t, mark);
  }
  return 1;
}

static void polys_call(const void* const* parts) {
  const POLY_CALL& c = *static_cast<const POLY_CALL*>(parts[0]);
  glDisable(GL_TEXTURE_2D);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, parts[2]);
  glVertexPointer(3, GL_FLOAT, 0, parts[1]);
  // Drawn whole when the frame is drawn again in areas too (the stencil
  // holds it to them): a frame has few polygons.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(c.elements), GL_UNSIGNED_SHORT, parts[3]);
}

void poly_draw_end() {
  if (element_count == 0) return;
  const POLY_CALL c = {element_count, vertex_count};
  const void* parts[4] = {&c, vertex_list, colour_list, element_list};
  const size_t bytes[4] = {sizeof c, vertex_count * sizeof(GL_XYZ),
                           vertex_count * sizeof(GL_COLOUR), element_count * sizeof(GLushort)};
  draw_call(polys_call, polys_areas, 4, parts, bytes);
}

// Both bars walk the outline with relative moves from a first corner at
// (-radius1, start) in the turtle's frame; a pointed bar has three corners.
static void bar(float radius1, float start, float length, float radius2) {
  const TURTLE saved = turtle;
  turtle_trans(-radius1, start);
  poly_point();
  turtle_trans(radius1 - radius2, length);
  poly_point();
  if (radius2 > 0) {
    turtle_trans(2 * radius2, 0);
    poly_point();
  }
  turtle_trans(radius1 - radius2, -length);
  poly_point();
  poly_plot();
  turtle = saved;
}

void poly_bar(float radius1, float length, float radius2) {
  bar(radius1, 0, length, radius2);
}

void poly_center_bar(float radius1, float length, float radius2) {
  bar(radius1, -length * 0.5f, length, radius2);
}

void poly_circle_ex(float radius, unsigned int segments, float cr, float cg, float cb, float ca) {
  // Without a rim there is no shape, and two lone points would be left pending
  // to corrupt the next polygon.
  if (segments == 0) return;
  const TURTLE saved = turtle;
  const TURTLE_FLOAT cx = turtle.x, cy = turtle.y;

  turtle_set_rgba(cr, cg, cb, ca);
  poly_point();
  turtle.r = saved.r;
  turtle.g = saved.g;
  turtle.b = saved.b;
  turtle.a = saved.a;

  const float sweep = 360.0f / static_cast<float>(segments);
  float angle = static_cast<float>(saved.angle);
  float first_x = 0, first_y = 0;
  for (unsigned int i = 0; i <= segments; i++) {
    if (i < segments) {
      turtle_move(radius);
    } else {
      // Close on the very first rim point, not on a second lookup that the
      // float sweep may have drifted from.
      turtle_set_pos_unscaled(first_x, first_y);
    }
    poly_point();
    if (i == 0) {
      first_x = static_cast<float>(turtle.x);
      first_y = static_cast<float>(turtle.y);
    }
    turtle_set_pos_unscaled(cx, cy);
    angle += sweep;
    turtle_set_angle(angle);
  }
  poly_plot();
  turtle = saved;
}

void poly_circle(float radius, unsigned int segments) {
  poly_circle_ex(radius, segments, static_cast<float>(turtle.r), static_cast<float>(turtle.g),
                 static_cast<float>(turtle.b), static_cast<float>(turtle.a));
}
