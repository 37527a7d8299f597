// The packer's contract: regions never overlap, never touch the one-pixel
// margin, x = y = -1 when nothing fits, and `used` sums what was handed out.
#include "texture_atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Marks every region on a grid of the area and checks the contract as it goes.
struct Area {
  int w, h;
  std::vector<int> owner;
  size_t area = 0;
  Area(int w_, int h_) : w(w_), h(h_), owner(static_cast<size_t>(w_ * h_), -1) {}

  void claim(const ivec4& r, int id) {
    ASSERT_GE(r.x, 1);
    ASSERT_GE(r.y, 1);
    ASSERT_LE(r.x + r.width, w - 1);
    ASSERT_LE(r.y + r.height, h - 1);
    for (int y = r.y; y < r.y + r.height; y++) {
      for (int x = r.x; x < r.x + r.width; x++) {
        int& o = owner[static_cast<size_t>(y * w + x)];
        ASSERT_EQ(o, -1) << "region " << id << " overlaps region " << o << " at " << x << "," << y;
        o = id;
      }
    }
    area += static_cast<size_t>(r.width) * r.height;
  }
};

TEST(TextureAtlas, RegionsKeepTheMarginAndRefuseWhatDoesNotFit) {
  texture_atlas_t* p = texture_atlas_new(10, 12, 4);
  ivec4 r = texture_atlas_get_region(p, 8, 10);  // exactly the inside
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.y, 1);
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(r.height, 10);
  EXPECT_EQ(p->used, 80u);
  r = texture_atlas_get_region(p, 1, 1);
  EXPECT_EQ(r.x, -1);
  EXPECT_EQ(r.y, -1);
  EXPECT_EQ(p->used, 80u);
  texture_atlas_delete(p);

  struct Case {
    size_t w, h;
  };
  // One pixel too wide or too high for the inside, empty requests, sizes
  // larger than the whole area.
  for (Case c : {Case{9, 10}, Case{8, 11}, Case{0, 4}, Case{4, 0}, Case{100000, 1}}) {
    texture_atlas_t* q = texture_atlas_new(10, 12, 4);
    r = texture_atlas_get_region(q, c.w, c.h);
    EXPECT_EQ(r.x, -1) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, -1) << c.w << "x" << c.h;
    EXPECT_EQ(q->used, 0u);
    texture_atlas_delete(q);
  }
  // An area with no inside at all.
  texture_atlas_t* tiny = texture_atlas_new(2, 2, 4);
  EXPECT_EQ(texture_atlas_get_region(tiny, 1, 1).x, -1);
  texture_atlas_delete(tiny);
}

TEST(TextureAtlas, EqualSquaresFillTheInsideCompletely) {
  // 8 x 8 squares on a 66 x 66 area: exactly 64 fit, in rows from the top.
  texture_atlas_t* p = texture_atlas_new(66, 66, 4);
  Area a(66, 66);
  for (int i = 0; i < 64; i++) {
    const ivec4 r = texture_atlas_get_region(p, 8, 8);
    ASSERT_GE(r.x, 0) << "square " << i;
    EXPECT_EQ(r.x, 1 + (i % 8) * 8);
    EXPECT_EQ(r.y, 1 + (i / 8) * 8);
    a.claim(r, i);
  }
  EXPECT_EQ(texture_atlas_get_region(p, 8, 8).x, -1);
  EXPECT_EQ(texture_atlas_get_region(p, 1, 1).x, -1);
  EXPECT_EQ(p->used, 64u * 64u);
  texture_atlas_delete(p);
}

TEST(TextureAtlas, LowSkylineGapsAreFilledBeforeNewRows) {
  texture_atlas_t* p = texture_atlas_new(22, 40, 4);
  const ivec4 tall = texture_atlas_get_region(p, 10, 20);
  const ivec4 flat = texture_atlas_get_region(p, 10, 5);
  EXPECT_EQ(tall.x, 1);
  EXPECT_EQ(flat.x, 11);
  EXPECT_EQ(flat.y, 1);
  // Fits on top of the flat one, which is lower than under the tall one.
  const ivec4 next = texture_atlas_get_region(p, 10, 5);
  EXPECT_EQ(next.x, 11);
  EXPECT_EQ(next.y, 6);
  // Too wide for either column alone: goes below the tall one.
  const ivec4 wide = texture_atlas_get_region(p, 20, 3);
  EXPECT_EQ(wide.x, 1);
  EXPECT_EQ(wide.y, 21);
  texture_atlas_delete(p);
}

TEST(TextureAtlas, LongRandomSequencesNeverOverlapOrTouchTheMargin) {
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    const int w = 16 + static_cast<int>(rng() % 300);
    const int h = 16 + static_cast<int>(rng() % 300);
    const int maxside = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(w, h) / 4));
    texture_atlas_t* p = texture_atlas_new(static_cast<size_t>(w), static_cast<size_t>(h), 4);
    Area a(w, h);
    int refused = 0;
    for (int i = 0; i < 3000 && refused < 200; i++) {
      const size_t rw = 1 + rng() % static_cast<unsigned>(maxside);
      const size_t rh = 1 + rng() % static_cast<unsigned>(maxside);
      const ivec4 r = texture_atlas_get_region(p, rw, rh);
      if (r.x < 0) {
        EXPECT_EQ(r.y, -1);
        refused++;
        continue;
      }
      ASSERT_EQ(static_cast<size_t>(r.width), rw);
      ASSERT_EQ(static_cast<size_t>(r.height), rh);
      a.claim(r, i);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "seed " << seed << " area " << w << "x" << h;
        texture_atlas_delete(p);
        return;
      }
    }
    EXPECT_EQ(p->used, a.area) << "seed " << seed;
    // A full packer has still put most of the inside to use.
    if (refused >= 200) {
      EXPECT_GT(a.area, static_cast<size_t>((w - 2) * (h - 2)) / 2) << "seed " << seed;
    }
    texture_atlas_delete(p);
  }
}

}  // namespace
