// poly: untextured, vertex-coloured convex shapes, batched per frame.
//
// Points are taken from the turtle into a pending polygon; poly_plot turns it
// into a triangle fan inside frame-wide vertex, colour and index arrays, and
// poly_draw_end sends the whole frame to OpenGL in one indexed draw. Order
// within a frame: poly_draw_start, shapes, poly_draw_end. All storage is
// static; a polygon that would not fit into the frame's arrays is dropped.
#pragma once

#include <cstddef>

// Vertex layouts handed to OpenGL as they stand (GLfloat, GLubyte).
struct GL_XYZ {
  float x, y, z;
};
static_assert(sizeof(GL_XYZ) == 12, "GL_XYZ is three packed floats");

struct GL_COLOUR {
  unsigned char r, g, b, a;
};
static_assert(sizeof(GL_COLOUR) == 4, "GL_COLOUR is four packed bytes");

constexpr unsigned int POLY_MAX_POINTS = 64;

struct POLY_LIST {
  unsigned int count;
  GL_COLOUR colour[POLY_MAX_POINTS];
  GL_XYZ point[POLY_MAX_POINTS];
};

constexpr size_t POLY_VERTEX_FLOATS = 30000;  // 10000 vertices of x, y, z
constexpr size_t POLY_COLOUR_BYTES = 60000;   // room for 15000 vertices of r, g, b, a
constexpr size_t POLY_ELEMENTS = 15000;       // 5000 triangles
constexpr size_t POLY_MAX_VERTICES = POLY_VERTEX_FLOATS / 3;

extern POLY_LIST polylist;
extern float vertex_list[POLY_VERTEX_FLOATS];
extern unsigned char colour_list[POLY_COLOUR_BYTES];
extern unsigned short element_list[POLY_ELEMENTS];
extern unsigned int vertex_count;   // vertices stored this frame
extern unsigned int vertex_index;   // floats stored in vertex_list (3 per vertex)
extern unsigned int colour_index;   // bytes stored in colour_list (4 per vertex)
extern unsigned int element_count;  // indices stored in element_list

void poly_draw_start();
void poly_point();
void poly_plot();
void poly_draw_end();
void poly_bar(float radius1, float length, float radius2);
void poly_center_bar(float radius1, float length, float radius2);
void poly_circle_ex(float radius, unsigned int segments, float cr, float cg, float cb, float ca);
void poly_circle(float radius, unsigned int segments);
