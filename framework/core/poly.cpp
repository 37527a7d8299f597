// poly: untextured, vertex-coloured polygons batched per frame and sent in one draw.
#include "poly.h"

#include <GL/gl.h>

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

static void polys_call(const void* const* parts) {
  const POLY_CALL& c = *static_cast<const POLY_CALL*>(parts[0]);
  glDisable(GL_TEXTURE_2D);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, parts[2]);
  glVertexPointer(3, GL_FLOAT, 0, parts[1]);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(c.elements), GL_UNSIGNED_SHORT, parts[3]);
}

void poly_draw_end() {
  if (element_count == 0) return;
  const POLY_CALL c = {element_count, vertex_count};
  const void* parts[4] = {&c, vertex_list, colour_list, element_list};
  const size_t bytes[4] = {sizeof c, vertex_count * sizeof(GL_XYZ),
                           vertex_count * sizeof(GL_COLOUR), element_count * sizeof(GLushort)};
  draw_call(polys_call, 4, parts, bytes);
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
