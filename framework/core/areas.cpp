// areas: the tiles a frame's changes reach, joined into changed areas.
#include "areas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

constexpr int TILE = 8;
// Beyond this share of the window marked, the frame is drawn whole: drawing
// it again in its areas costs each area twice (held to them by the stencil
// first) and the quads that reach them.
constexpr int AREA_MAX_PERCENT = 60;
// What a copy to the window costs beyond its pixels, in pixels: a cover
// rectangle takes in another when that wastes fewer. Each copy waits for
// the X server, and under llvmpipe on Xvfb one copy of the box around a
// young soup's changes (60% of the window) costs less than four around its
// parts; two small areas far apart still go in copies of their own.
constexpr long COPY_COST = 1 << 17;
// A pixel is reached by a primitive whose box holds its centre. The
// rasteriser snaps corners to a 1/256 pixel grid, and the projection to the
// window's pixels may round: a box is taken this much larger every way.
constexpr float SNAP = 1.0f / 64;

static std::vector<unsigned char> tiles_;
static int w_ = 0, h_ = 0;
static int tiles_w_ = 0, tiles_h_ = 0;
static float view_[4] = {1, 1, 0, 0};
static bool lost_ = false;  // a box that could not be placed
static std::vector<AREA> areas_;
static std::vector<AREA> cover_;

void areas_start(int w, int h, const float view[4]) {
  w_ = w;
  h_ = h;
  memcpy(view_, view, sizeof view_);
  tiles_w_ = (w + TILE - 1) / TILE;
  tiles_h_ = (h + TILE - 1) / TILE;
  tiles_.assign(static_cast<size_t>(tiles_w_) * tiles_h_, 0);
  lost_ = false;
  areas_.clear();
}

namespace {
// The tiles a box reaches, inclusive; empty when it reaches no pixel of
// the window; `placed` false for a box with a NaN corner.
struct TILES {
  bool placed, empty;
  int x0, y0, x1, y1;
};
}  // namespace

static TILES tiles_of(float x0, float y0, float x1, float y1) {
  const float ax = view_[0] * x0 + view_[2], bx = view_[0] * x1 + view_[2];
  const float ay = view_[1] * y0 + view_[3], by = view_[1] * y1 + view_[3];
  if (!(ax == ax && bx == bx && ay == ay && by == by)) return {false, true, 0, 0, 0, 0};
  // Pixels p with a centre p + 0.5 in the box, clipped to the window.
  const float lx = std::max(std::ceil(std::min(ax, bx) - 0.5f - SNAP), 0.0f);
  const float hx = std::min(std::floor(std::max(ax, bx) - 0.5f + SNAP), w_ - 1.0f);
  const float ly = std::max(std::ceil(std::min(ay, by) - 0.5f - SNAP), 0.0f);
  const float hy = std::min(std::floor(std::max(ay, by) - 0.5f + SNAP), h_ - 1.0f);
  if (!(lx <= hx && ly <= hy)) return {true, true, 0, 0, 0, 0};
  return {true,
          false,
          static_cast<int>(lx) / TILE,
          static_cast<int>(ly) / TILE,
          static_cast<int>(hx) / TILE,
          static_cast<int>(hy) / TILE};
}

void areas_mark(float x0, float y0, float x1, float y1) {
  const TILES t = tiles_of(x0, y0, x1, y1);
  if (!t.placed) lost_ = true;
  if (t.empty) return;
  for (int ty = t.y0; ty <= t.y1; ty++) {
    memset(tiles_.data() + static_cast<size_t>(ty) * tiles_w_ + t.x0, 1,
           static_cast<size_t>(t.x1 - t.x0 + 1));
  }
}

bool areas_join() {
  if (lost_) return false;
  areas_.clear();
  size_t marked = 0;
  // The areas that reach down to the row being joined: a run of the same
  // columns in it makes them one row longer.
  std::vector<size_t> open, next;
  for (int ty = 0; ty < tiles_h_; ty++) {
    next.clear();
    const unsigned char* row = tiles_.data() + static_cast<size_t>(ty) * tiles_w_;
    for (int tx = 0; tx < tiles_w_;) {
      if (!row[tx]) {
        tx++;
        continue;
      }
      int end = tx;
      while (end < tiles_w_ && row[end]) end++;
      marked += static_cast<size_t>(end - tx);
      const AREA a = {tx * TILE, ty * TILE, std::min(end * TILE, w_),
                      std::min((ty + 1) * TILE, h_)};
      size_t grown = areas_.size();
      for (size_t i : open) {
        if (areas_[i].x0 == a.x0 && areas_[i].x1 == a.x1) grown = i;
      }
      if (grown < areas_.size()) {
        areas_[grown].y1 = a.y1;
      } else {
        areas_.push_back(a);
      }
      next.push_back(grown);
      tx = end;
    }
    open.swap(next);
  }
  return marked * 100 <= static_cast<size_t>(tiles_w_) * tiles_h_ * AREA_MAX_PERCENT;
}

const std::vector<AREA>& areas_list() {
  return areas_;
}

static long size_of(const AREA& a) {
  return static_cast<long>(a.x1 - a.x0) * (a.y1 - a.y0);
}

static AREA both(const AREA& a, const AREA& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

const std::vector<AREA>& areas_cover(size_t most) {
  cover_.clear();
  for (const AREA& a : areas_) {
    // Into the cover rectangle that wastes least in taking it, when that
    // costs less than a copy of its own, or when there can be no more.
    size_t best = cover_.size();
    long least = 0;
    for (size_t i = 0; i < cover_.size(); i++) {
      const long waste = size_of(both(cover_[i], a)) - size_of(cover_[i]) - size_of(a);
      if (best == cover_.size() || waste < least) {
        best = i;
        least = waste;
      }
    }
    if (best < cover_.size() && (least < COPY_COST || cover_.size() >= most)) {
      cover_[best] = both(cover_[best], a);
    } else {
      cover_.push_back(a);
    }
  }
  return cover_;
}

bool areas_miss(float x0, float y0, float x1, float y1) {
  const TILES t = tiles_of(x0, y0, x1, y1);
  // Any doubt (a NaN corner) keeps it in.
  if (!t.placed) return false;
  if (t.empty) return true;
  for (int ty = t.y0; ty <= t.y1; ty++) {
    const unsigned char* row = tiles_.data() + static_cast<size_t>(ty) * tiles_w_;
    if (memchr(row + t.x0, 1, static_cast<size_t>(t.x1 - t.x0 + 1))) return false;
  }
  return true;
}
