// Tests of the random generator and the draws built on it.
#include "rnd.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>

namespace {

// From seed 0 the step first gives 12345, which is then combined by exclusive or with its own
// half, 6172, and the constant. The new state is 0xD0002824, and its upper 16 bits, 0xD000, are
// the 53248 returned.
TEST(Mrand, SeedZeroGivesTheKnownFirstValue) {
  mrand_seed = 0;
  EXPECT_EQ(mrand(), 53248u);
  EXPECT_EQ(mrand_seed, 12345u ^ 6172u ^ 0xD0000001u);
}

// mrand works on the shared mrand_seed and mrand_ex on the word it is given. Starting both at 77
// keeps them in step.
TEST(Mrand, SameSeedSameSequenceAndOwnStateWord) {
  mrand_seed = 77;
  unsigned int own = 77;
  for (int i = 0; i < 100; i++) {
    unsigned int v = mrand();
    EXPECT_LE(v, 65535u);
    EXPECT_EQ(v, mrand_ex(&own));
  }
  // Stepping a state word of one's own leaves the shared one alone.
  unsigned int before = mrand_seed;
  mrand_ex(&own);
  EXPECT_EQ(mrand_seed, before);
}

// The value every derived draw sees next, without using it up.
unsigned int peek() {
  // Steps a copy, so the draw made right after this call gets the same value.
  unsigned int s = mrand_seed;
  return mrand_ex(&s);
}

// The draw is the lower bound plus the random value modulo the size of the range. For 10 and 1, a
// value of 53248 leaves 8 and gives 9. The range ending at INT_MAX checks that the top is reached
// without overflow.
TEST(Rnd, RangesInEitherOrderHitEveryValue) {
  struct Case {
    int a, b, lo, hi;
  } cases[] = {{1, 10, 1, 10},
               {10, 1, 1, 10},
               {5, 5, 5, 5},
               {-3, 3, -3, 3},
               {INT_MAX, INT_MAX - 2, INT_MAX - 2, INT_MAX}};
  mrand_seed = 1;
  for (const Case& c : cases) {
    std::set<int> seen;
    for (int i = 0; i < 2000; i++) {
      unsigned int m = peek();
      int v = rnd(c.a, c.b);
      ASSERT_GE(v, c.lo);
      ASSERT_LE(v, c.hi);
      EXPECT_EQ(unsigned(v - c.lo), m % unsigned(c.hi - c.lo + 1));
      seen.insert(v);
    }
    EXPECT_EQ(int(seen.size()), c.hi - c.lo + 1) << c.a << ".." << c.b;
  }
}

// The first argument belongs to the value 0 and the second to 65535, so frnd(2, 1) runs downwards.
// Both ends must be exact.
TEST(Frnd, StaysWithinAndReachesMaxAtTheTopValue) {
  mrand_seed = 3;
  for (int i = 0; i < 2000; i++) {
    double v = frnd(2, 1);
    ASSERT_GE(v, 1.0);
    ASSERT_LE(v, 2.0);
  }
  // Find a state whose next value is 65535, then 0.
  for (unsigned int top : {65535u, 0u}) {
    unsigned int s = 0;
    while (true) {
      // Tries the step on a copy, so s remains the state just before the wanted value. It is put
      // back before each frnd call below, since a draw moves the state on.
      unsigned int t = s;
      if (mrand_ex(&t) == top) break;
      s++;
    }
    mrand_seed = s;
    EXPECT_EQ(frnd(2, 1), top ? 1.0 : 2.0);
    mrand_seed = s;
    EXPECT_EQ(frnd(-0.25f, 0.75f), top ? 0.75 : -0.25);
  }
}

// Values stay below 65536, so bit 15 is the highest and shifting by 15 leaves 0 or 1. A value of
// 40000 gives 1 from rnd5050 and -1 from rndsign.
TEST(Coins, FollowBit15) {
  mrand_seed = 9;
  for (int i = 0; i < 200; i++) {
    unsigned int m = peek();
    EXPECT_EQ(rnd5050(), int(m >> 15));
    m = peek();
    EXPECT_EQ(rndsign(), (m & 0x8000) ? -1.0f : 1.0f);
  }
}

// The calls that need no value give their answer and leave the state alone.
TEST(Rnd, CallsThatNeedNoValueDrawNothing) {
  // An entry with id 0 ends a list, so this one has no choices.
  WEIGHTED_CHOICE empty[] = {{0, 0, 0}};
  struct Case {
    const char* what;
    std::function<bool()> answers;
  } cases[] = {
      {"dice(0, 6) is 0", [] { return dice(0, 6) == 0; }},
      {"dice(-3, 6) is 0", [] { return dice(-3, 6) == 0; }},
      {"onein(0) is 1", [] { return onein(0) == 1; }},
      {"an empty list gives nothing", [&] { return choose_weighted_item(empty) == nullptr; }},
  };
  mrand_seed = 5;
  for (const Case& c : cases) {
    unsigned int before = mrand_seed;
    EXPECT_TRUE(c.answers()) << c.what;
    EXPECT_EQ(mrand_seed, before) << c.what;
  }
}

// Three dice have 16 possible sums, 3 to 18. The rarest, 3 and 18, come up once in 216 rolls,
// about 14 times in 3000.
TEST(Dice, SumsRolls) {
  mrand_seed = 5;
  std::set<int> seen;
  for (int i = 0; i < 3000; i++) {
    int v = dice(3, 6);
    ASSERT_GE(v, 3);
    ASSERT_LE(v, 18);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(Onein, CountsAndSigns) {
  for (int i = 0; i < 100; i++) EXPECT_EQ(onein(1), 1);
  // -4 draws exactly like 4.
  mrand_seed = 11;
  int hits = 0;
  for (int i = 0; i < 4000; i++) {
    // Saved and put back so that both calls use the same random value.
    unsigned int s = mrand_seed;
    int neg = onein(-4);
    mrand_seed = s;
    ASSERT_EQ(neg, onein(4));
    hits += neg;
  }
  EXPECT_NEAR(hits, 1000, 150);
}

// The list has entries, but their weights add up to 0, so none can be picked.
TEST(Weighted, ZeroWeightsGiveNothing) {
  WEIGHTED_CHOICE zeros[] = {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(choose_weighted_item(zeros), nullptr);
}

// The third field is the weight. A max of 2 considers just the first two entries, which then share
// the draws equally, while 0 or a max beyond the end uses the whole list.
TEST(Weighted, ProportionalAndRestrictedByMax) {
  WEIGHTED_CHOICE list[] = {{1, 0, 1}, {2, 0, 1}, {3, 0, 2}, {0, 0, 0}};
  struct Case {
    int max;
    int expect[3];  // out of 4000 draws
  } cases[] = {{0, {1000, 1000, 2000}}, {2, {2000, 2000, 0}}, {9, {1000, 1000, 2000}}};
  mrand_seed = 21;
  for (const Case& c : cases) {
    int count[3] = {};
    for (int i = 0; i < 4000; i++) {
      WEIGHTED_CHOICE* item = choose_weighted_item_ex(list, c.max);
      ASSERT_NE(item, nullptr);
      count[item->id - 1]++;
    }
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(count[k], c.expect[k], 200) << "max " << c.max << " entry " << k;
  }
}

}  // namespace
