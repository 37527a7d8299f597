// Tests of the synthesizer's block operations, which the effect slots rely
// on: enabling a range, finding the last stage in use, copying stages with
// their inputs, and telling a block that still sounds from one that has
// finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "synth.h"
#include "synth_fixture.h"

namespace {

TEST_F(SynthTest, EnableRangeAndFindLastUsed) {
  EXPECT_EQ(syn_find_last_used(&syn), -1);
  for (unsigned i = 250; i < 256; i++) syn_math_val(&syn, i, 0.0f);
  syn_math_val(&syn, 5, 0.0f);
  EXPECT_EQ(syn_find_last_used(&syn), 255);
  syn_enable_range(&syn, 250, 1000, 0);
  EXPECT_EQ(syn_find_last_used(&syn), 5);
  syn_enable_range(&syn, 9, 3, 0);  // first > last: nothing
  EXPECT_EQ(st(5).type, SYN_VAL);
  syn_enable_range(&syn, 252, 300, 1);
  EXPECT_EQ(syn_find_last_used(&syn), 255);
  EXPECT_EQ(st(251).type, -SYN_VAL);
}

TEST_F(SynthTest, Copy) {
  SYN dest;
  syn_init(&dest, kRate, 1.0f, 256);
  // A block wired from its own start: 0 value, 1 triangle with amp input 0.
  syn_math_val(&syn, 0, 0.5f);
  syn_osc_triangle(&syn, 1, 100.0f);
  syn_osc_in_amp(&syn, 1, 0);
  syn_mix(&syn, 1, 1);
  struct Case {
    unsigned srci, desti, count;
    int expected;
  };
  const Case cases[] = {{250, 0, 7, -1}, {0, 250, 7, -2}, {0, 0, 0, 0}, {256, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(syn_copy(&syn, c.srci, &dest, c.desti, c.count), c.expected);
  }
  EXPECT_EQ(syn_copy(nullptr, 0, &dest, 0, 1), -3);
  EXPECT_EQ(syn_copy(&syn, 0, nullptr, 0, 1), -3);
  EXPECT_EQ(dest.stage[0].type, 0);
  ASSERT_EQ(syn_copy(&syn, 0, &dest, 40, 2), 0);
  EXPECT_EQ(dest.stage[41].type, SYN_TRIANGLE);
  EXPECT_EQ(dest.stage[41].osc_in.amp, 40);   // relocated
  EXPECT_EQ(dest.stage[41].osc_in.freq, -1);  // not connected stays so
  EXPECT_EQ(dest.stage[40].math.n, 0.5f);
  // An input pushed past the table counts as not connected (amp field 1.0).
  syn.stage[1].osc_in.amp = 200;
  ASSERT_EQ(syn_copy(&syn, 0, &dest, 100, 2), 0);
  EXPECT_EQ(dest.stage[101].osc_in.amp, 300);
  std::vector<SAMPLETYPE> buf(8);
  syn_update(&dest, buf.data(), 8);
  EXPECT_NE(dest.stage[41].out, 0.0f);
  EXPECT_FLOAT_EQ(dest.stage[101].out, 2.0f * dest.stage[41].out);
}

// Stage conditions in a 4-stage range at 10 and the results of the two tests.
TEST_F(SynthTest, CheckActiveAndDisableInactive) {
  struct Stage {
    int8_t type;
    uint8_t end, mix;
  };
  struct Case {
    const char* name;
    std::vector<Stage> stages;
    int active, inactive;  // a non-zero `inactive` disables the whole range
  };
  const Case cases[] = {
      {"empty", {}, 0, -1},
      {"sounding", {{SYN_ADSR, 0, 1}}, -1, 0},
      {"ended but enabled", {{SYN_ADSR, 1, 1}}, 0, 0},
      {"disabled, not ended", {{-SYN_ADSR, 0, 1}}, 0, 0},
      {"finished mix, enabled helpers", {{-SYN_ADSR, 1, 1}, {SYN_TRIANGLE, 0, 0}}, 0, -2},
      {"finished mix only", {{-SYN_ADSR, 1, 1}}, 0, -1},
  };
  for (const Case& c : cases) {
    syn_init(&syn, kRate, 1.0f, 256);
    for (size_t n = 0; n < c.stages.size(); n++) {
      SYNFUNC& s = syn.stage[10 + n];
      s.type = c.stages[n].type;
      s.end = c.stages[n].end;
      s.mix = c.stages[n].mix;
    }
    EXPECT_EQ(syn_check_active(&syn, 10, 4), c.active) << c.name;
    EXPECT_EQ(syn_disable_inactive(&syn, 10, 4), c.inactive) << c.name;
    for (size_t n = 0; n < 4; n++) {
      const int8_t before = n < c.stages.size() ? c.stages[n].type : 0;
      const int8_t after = syn.stage[10 + n].type;
      EXPECT_EQ(after, c.inactive ? -std::abs(before) : before) << c.name << " stage " << n;
    }
  }
  syn.stage[0].type = SYN_ADSR;
  syn.stage[0].mix = 1;
  EXPECT_EQ(syn_check_active(&syn, 0, 0), 0);
  EXPECT_EQ(syn_check_active(&syn, 250, 7), 0);
  EXPECT_EQ(syn_disable_inactive(&syn, 0, 0), -1);
  EXPECT_EQ(syn_disable_inactive(&syn, 250, 7), 0);
  EXPECT_EQ(syn_check_active(&syn, 0, 1), -1);
}

}  // namespace
