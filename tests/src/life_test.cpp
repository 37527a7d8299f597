// Tests of the automaton: rules, borders and the fast step against the literal one.
#include "life.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "life_literal.h"
#include "log_capture.h"

namespace {

// The grid as text, row by row, '#' alive.
std::string grid() {
  std::string s;
  for (int y = 0; y < LIFE_H; y++) {
    for (int x = 0; x < LIFE_W; x++) s += life_cell(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

int population() {
  int n = 0;
  for (int y = 0; y < LIFE_H; y++)
    for (int x = 0; x < LIFE_W; x++) n += life_cell(x, y) != 0;
  return n;
}

std::string parse(const char* rule) {
  LogCapture capture;
  life_parse_rule(rule);
  return capture.text();
}

void place(const std::vector<std::pair<int, int>>& live) {
  for (auto [x, y] : live) life_set_cell(x, y, 1);
}

// Every case starts from B3/S23, a wrapped border, a fill of 50 and an
// empty grid with the counter at 0.
class Life : public testing::Test {
 protected:
  void SetUp() override {
    life_init();
    parse("wf50");
    life_reset_random(0);
  }
};

// Cases of the step, run with each width of the write-back from bits to
// cells (32 falls back to 8 on a CPU without AVX2).
class LifeStep : public Life, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    life_write_width(GetParam());
    Life::SetUp();
  }
  void TearDown() override { life_write_width(32); }
};

INSTANTIATE_TEST_SUITE_P(WriteWidths, LifeStep, testing::Values(32, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Cells" + std::to_string(info.param);
                         });

TEST_F(Life, RuleStringsAndTheirSummary) {
  const std::string fresh = "\nstep 0 (random fill %50)\n";
  struct Case {
    const char* rule;
    std::string summary;
  } cases[] = {
      {"b3s23w", "RULES: B3/S23, wrap border" + fresh},
      {"B3/S23", "RULES: B3/S23, wrap border" + fresh},
      {"b36s23d", "RULES: B36/S23, dead border" + fresh},
      {"S1L", "RULES: B3/S1, live border" + fresh},
      {"b", "RULES: B/S23, wrap border" + fresh},
      {"s", "RULES: B3/S, wrap border" + fresh},
      {"s23b", "RULES: B/S23, wrap border" + fresh},
      {"b012345678", "RULES: B012345678/S23, wrap border" + fresh},
      {"b0123456789", "RULES: B012345678/S23, wrap border" + fresh},
      {"b0123456780s1", "RULES: B012345678/S1, wrap border" + fresh},
      {"b39s2", "RULES: B3/S2, wrap border" + fresh},
      {"b33s8", "RULES: B33/S8, wrap border" + fresh},
      {"x b 2 ? s", "RULES: B/S, wrap border" + fresh},
      {"f150", "RULES: B3/S23, wrap border\nstep 0 (random fill %100)\n"},
      {"f1000000000000000000s5", "RULES: B3/S5, wrap border\nstep 0 (random fill %100)\n"},
      {"f7", "RULES: B3/S23, wrap border\nstep 0 (random fill %7)\n"},
      {"f007", "RULES: B3/S23, wrap border\nstep 0 (random fill %7)\n"},
      {"f100", "RULES: B3/S23, wrap border\nstep 0 (random fill %100)\n"},
      {"f", "RULES: B3/S23, wrap border" + fresh},
      {"fx3", "RULES: B3/S23, wrap border" + fresh},
      {"", "RULES: B3/S23, wrap border" + fresh},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(parse(c.rule), c.summary) << "rule '" << c.rule << "'";
  }
}

TEST_F(Life, SummaryShowsTheCounterAndKeepsUnnamedSettings) {
  life_step_cells();
  life_step_cells();
  EXPECT_EQ(parse("d"), "RULES: B3/S23, dead border\nstep 2\n");
  // life_init resets the lists but keeps the border and the fill percentage.
  parse("b1s1f30");
  life_init();
  EXPECT_EQ(parse(""), "RULES: B3/S23, dead border\nstep 0 (random fill %30)\n");
}

TEST_F(Life, FillCommandsActInTheOrderWritten) {
  life_step_cells();
  parse("f0r");
  EXPECT_EQ(population(), 0);
  EXPECT_EQ(life_step_count(), 0u);
  // "rf100": fills at the old 0 first, then sets 100 for later fills.
  parse("rf100");
  EXPECT_EQ(population(), 0);
  parse("r");
  EXPECT_EQ(population(), LIFE_W * LIFE_H);
}

TEST_F(Life, RandomFillExtremesAndMiddle) {
  life_step_cells();
  life_reset_random(100);
  EXPECT_EQ(population(), LIFE_W * LIFE_H);
  EXPECT_EQ(life_step_count(), 0u);
  life_reset_random(-5);
  EXPECT_EQ(population(), 0);
  life_reset_random(250);
  EXPECT_EQ(population(), LIFE_W * LIFE_H);
  life_reset();  // at 50
  EXPECT_NEAR(population(), LIFE_W * LIFE_H / 2, 150);
}

TEST_F(Life, CellsOutsideTheGridReadZeroAndTakeNoWrites) {
  for (const char* border : {"w", "d", "l"}) {
    parse(border);
    life_reset_random(100);
    for (auto [x, y] : {std::pair{-1, 0}, {48, 29}, {0, -1}, {47, 30}, {-100, 1000}}) {
      EXPECT_EQ(life_cell(x, y), 0) << border << " " << x << "," << y;
      EXPECT_EQ(life_set_cell(x, y, 0), 0);
    }
    EXPECT_EQ(population(), LIFE_W * LIFE_H);
  }
  EXPECT_EQ(life_set_cell(47, 29, 7), 1);
  EXPECT_EQ(life_cell(47, 29), 7);
}

TEST_P(LifeStep, BlinkerTurnsAndReturns) {
  place({{23, 15}, {24, 15}, {25, 15}});
  std::string start = grid();
  EXPECT_EQ(life_step_count(), 0u);
  life_step_cells();
  EXPECT_EQ(life_step_count(), 1u);
  EXPECT_EQ(population(), 3);
  for (int y : {14, 15, 16}) EXPECT_EQ(life_cell(24, y), 1) << y;
  life_step_cells();
  EXPECT_EQ(life_step_count(), 2u);
  EXPECT_EQ(grid(), start);
}

bool column_alive(int x) {
  for (int y = 0; y < LIFE_H; y++)
    if (life_cell(x, y)) return true;
  return false;
}

const std::vector<std::pair<int, int>> glider = {{2, 1}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};

TEST_P(LifeStep, GliderCrossesAWrappedBorderUnchanged) {
  place(glider);
  std::string start = grid();
  // It moves one cell right and down every 4 generations; after 240 cells
  // (5 widths, 8 heights) it is back where it began.
  bool crossed = false;
  for (int i = 0; i < 960; i++) {
    life_step_cells();
    ASSERT_EQ(population(), 5) << "generation " << i + 1;
    crossed |= column_alive(0) && column_alive(LIFE_W - 1);
  }
  EXPECT_TRUE(crossed);
  EXPECT_EQ(grid(), start);
}

TEST_P(LifeStep, GliderNeverComesBackThroughADeadBorder) {
  parse("d");
  place(glider);
  for (int i = 0; i < 960; i++) {
    life_step_cells();
    if (i < 40) continue;  // still on its way out of the left columns
    for (int y = 0; y < LIFE_H; y++)
      for (int x = 0; x < 10; x++) ASSERT_EQ(life_cell(x, y), 0) << "generation " << i + 1;
  }
  EXPECT_LT(population(), 10);
}

TEST_P(LifeStep, BordersCountedOnAnEmptyGrid) {
  auto corners = [] {
    return life_cell(0, 0) && life_cell(47, 0) && life_cell(0, 29) && life_cell(47, 29);
  };
  // A live border gives a corner five neighbours and any other edge cell three.
  parse("b5l");
  life_step_cells();
  EXPECT_EQ(population(), 4);
  EXPECT_TRUE(corners());
  SetUp();
  parse("b3l");
  life_step_cells();
  EXPECT_EQ(population(), 2 * (LIFE_W - 2) + 2 * (LIFE_H - 2));
  EXPECT_FALSE(corners());
  EXPECT_EQ(life_cell(1, 1), 0);
  // b3s23l: a dead corner with nothing inside sees 5, and stays dead.
  SetUp();
  parse("b3s23l");
  life_set_cell(20, 20, 1);  // something elsewhere, too far to matter
  life_step_cells();
  EXPECT_EQ(life_cell(0, 0), 0);
  // B0 under a dead border: every cell is born.
  SetUp();
  parse("b0d");
  life_step_cells();
  EXPECT_EQ(population(), LIFE_W * LIFE_H);
}

TEST_P(LifeStep, EmptyListsStopBirthOrSurvival) {
  // "s" alone: every live cell dies in the next step.
  life_reset_random(100);
  parse("s");
  life_step_cells();
  EXPECT_EQ(population(), 0);
  // "b" alone: nothing is born, so a blinker keeps only its centre.
  SetUp();
  parse("b");
  place({{23, 15}, {24, 15}, {25, 15}});
  life_step_cells();
  EXPECT_EQ(population(), 1);
  EXPECT_EQ(life_cell(24, 15), 1);
  // The counter goes up even when nothing changes.
  SetUp();
  life_step_cells();
  EXPECT_EQ(life_step_count(), 1u);
  life_set_step_count(4000000000u);
  life_step_cells();
  EXPECT_EQ(life_step_count(), 4000000001u);
}

// The bit-parallel step against the literal one: every border, fills from
// 0 to 100, live cells of any non-zero value, and rules from fixed cases
// (B0 on each border, B5 on the live border, counts listed twice) and random
// lists, which may repeat counts too. Checks that every count 0 to 8 both
// gave a birth and kept a cell alive, so that no entry of a list goes
// untested.
TEST_P(LifeStep, StepMatchesTheLiteralAlgorithm) {
  struct Lists {
    std::string birth, survive;
  };
  const Lists fixed[] = {{"0", ""},         {"0", "8"},        {"5", ""},       {"5", "5"},
                         {"33", "2233"},    {"3", "23"},       {"", ""},        {"8", "012345678"},
                         {"012345678", ""}, {"1357", "02468"}, {"0000", "888"}, {"87654321", "0"}};
  const char border_letter[] = {'d', 'l', 'w'};
  std::mt19937 gen(20240613);
  auto random_digits = [&gen] {
    std::string d(gen() % 10, '0');
    for (char& c : d) c = char('0' + gen() % 9);
    return d;
  };
  auto to_list = [](const std::string& digits, int* list) {
    for (int i = 0; i < 9; i++) list[i] = i < int(digits.size()) ? digits[i] - '0' : -1;
  };
  bool born[9] = {}, kept[9] = {};
  for (int border : {BORDER_DEAD, BORDER_LIVE, BORDER_WRAP}) {
    for (int fill = 0; fill <= 100; fill++) {
      // Each fixed case meets every border at fills spread over the range.
      for (const Lists& lists :
           {fixed[size_t(fill) % std::size(fixed)], Lists{random_digits(), random_digits()}}) {
        LifeRule rule;
        rule.border = border;
        to_list(lists.birth, rule.birth);
        to_list(lists.survive, rule.survive);
        std::string text = "b" + lists.birth + "s" + lists.survive + border_letter[border];
        parse(text.c_str());
        life_reset_random(fill);
        for (int x = 0; x < LIFE_W; x++)
          for (int y = 0; y < LIFE_H; y++)
            if (life_cell(x, y)) life_set_cell(x, y, 1 + int(gen() % 255));
        for (int generation = 1; generation <= 3; generation++) {
          LifeGrid before = life_grid();
          for (int x = 0; x < LIFE_W && generation == 1; x++) {
            for (int y = 0; y < LIFE_H; y++) {
              int around = literal_count(before, x, y, border);
              bool alive = before[x][y] != 0;
              (alive ? kept : born)[around] |=
                  literal_in_list(alive ? rule.survive : rule.birth, around);
            }
          }
          LifeGrid expect = literal_step(before, rule);
          life_step_cells();
          ASSERT_EQ(life_grid(), expect)
              << text << " fill " << fill << " generation " << generation;
        }
      }
    }
  }
  for (int c = 0; c <= 8; c++) {
    EXPECT_TRUE(born[c]) << "no birth at " << c;
    EXPECT_TRUE(kept[c]) << "no survival at " << c;
  }
}

}  // namespace
