// texture_atlas: the skyline bottom-left rectangle packer that places sprites in an atlas.
#include "texture_atlas.h"

#include <climits>

texture_atlas_t* texture_atlas_new(size_t width, size_t height, size_t depth) {
  auto* self = new texture_atlas_t{};
  self->width = width;
  self->height = height;
  self->depth = depth;
  // Areas are bounded by the 16-bit sprite coordinates, far below INT_MAX.
  if (width > 2 && height > 2 && width < INT_MAX && height < INT_MAX) {
    self->nodes.push_back({1, 1, static_cast<int>(width) - 2});
  }
  return self;
}

void texture_atlas_delete(texture_atlas_t* self) {
  delete self;
}

// The y at which a w x h rectangle sits when its left edge is on segment i,
// or -1 when it would cross the margin.
static int atlas_fit(const texture_atlas_t* self, size_t i, int w, int h) {
  const int area_w = static_cast<int>(self->width);
  const int area_h = static_cast<int>(self->height);
  const texture_atlas_node& start = self->nodes[i];
  if (start.x + w > area_w - 1) return -1;
  int y = start.y;
  int left = w;
  for (size_t j = i; left > 0 && j < self->nodes.size(); ++j) {
    if (self->nodes[j].y > y) y = self->nodes[j].y;
    if (y + h > area_h - 1) return -1;
    left -= self->nodes[j].width;
  }
  return left > 0 ? -1 : y;
}

ivec4 texture_atlas_get_region(texture_atlas_t* self, size_t width, size_t height) {
  ivec4 region = {-1, -1, static_cast<int>(width), static_cast<int>(height)};
  if (!self || width == 0 || height == 0 || width > self->width || height > self->height) {
    return region;
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  size_t best = self->nodes.size();
  int best_bottom = INT_MAX;
  int best_width = INT_MAX;
  for (size_t i = 0; i < self->nodes.size(); ++i) {
    const int y = atlas_fit(self, i, w, h);
    if (y < 0) continue;
    const int bottom = y + h;
    if (bottom < best_bottom || (bottom == best_bottom && self->nodes[i].width < best_width)) {
      best = i;
      best_bottom = bottom;
      best_width = self->nodes[i].width;
      region.x = self->nodes[i].x;
      region.y = y;
    }
  }
  if (best == self->nodes.size()) return region;

  std::vector<texture_atlas_node>& nodes = self->nodes;
  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(best), {region.x, region.y + h, w});
  // The new segment covers the start of the ones after it: cut them back.
  for (size_t i = best + 1; i < nodes.size();) {
    const int covered_to = nodes[i - 1].x + nodes[i - 1].width;
    if (nodes[i].x >= covered_to) break;
    const int shrink = covered_to - nodes[i].x;
    if (nodes[i].width <= shrink) {
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    nodes[i].x += shrink;
    nodes[i].width -= shrink;
    break;
  }
  for (size_t i = 0; i + 1 < nodes.size();) {
    if (nodes[i].y == nodes[i + 1].y) {
      nodes[i].width += nodes[i + 1].width;
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
  self->used += width * height;
  return region;
}
