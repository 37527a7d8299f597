// texture_atlas: the skyline bottom-left rectangle packer behind the atlases.
//
// A packer hands out non-overlapping regions of a width x height area and
// keeps a one-pixel margin free all round it: every region satisfies
// x >= 1, y >= 1, x + width <= area width - 1, y + height <= area height - 1.
// A request that fits nowhere (or asks for an empty rectangle) gets
// x = y = -1. The skyline is the profile of the packed area seen from below
// (y grows downwards); each region goes where its bottom edge ends up
// highest, i.e. at the lowest y + height, ties going to the narrower segment.
#pragma once

#include <cstddef>
#include <vector>

struct ivec4 {
  int x, y, width, height;
};

// One segment of the skyline: the free area above y starts at columns x .. x + width - 1.
struct texture_atlas_node {
  int x, y, width;
};

struct texture_atlas_t {
  std::vector<texture_atlas_node> nodes;  // left to right, covering the area inside the margin
  size_t width, height, depth;
  size_t used;  // total area of the regions handed out
};

texture_atlas_t* texture_atlas_new(size_t width, size_t height, size_t depth);
void texture_atlas_delete(texture_atlas_t* self);
ivec4 texture_atlas_get_region(texture_atlas_t* self, size_t width, size_t height);
