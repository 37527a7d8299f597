// The game screen driven tick by tick through its own update, with the
// pointer fed in as the input layer leaves it: the layout in both
// orientations and on both control pages, the cell editor's mapping and
// strokes, the speed accumulator, STEP, the +/- clamps and auto-repeat,
// the toggles, rule digits and the border control.
#include "game.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "atlas.h"
#include "buttons.h"
#include "game_record.h"
#include "input.h"
#include "life.h"
#include "log_capture.h"
#include "main.h"
#include "settings.h"
#include "vok.h"

namespace {

// The font as the font image gives it: glyphs of 8 by 8 from character 32,
// the application sprites from character 128 on.
SPRITE font_sprites[96 + 40];

class Display : public testing::Environment {
 public:
  void SetUp() override {
    vok_init();
    for (SPRITE& s : font_sprites) s = SPRITE{0, 0, 8, 8, 0, 0, 8, 8, 0, 0, atlas_get_full(0)};
    font8x8 = SPRITEFONT{0, 32, 96 + 40, font_sprites};
    sprites = font_sprites + 96;
  }
  void TearDown() override { vok_exit(); }
};
testing::Environment* const display = testing::AddGlobalTestEnvironment(new Display);

struct RECT {
  float left, top, right, bottom;
};

RECT rect_of(const BTN* b) {
  return {b->x - b->rx, b->y - b->ry, b->x + b->rx, b->y + b->ry};
}

class Game : public testing::Test {
 protected:
  void SetUp() override {
    game_reset();
    life_reset_random(0);
    layout_mode = 0;
    show(960, 640);
    layout_buttons();
  }

  // Sets the window size; the next tick lays the screen out for it (without
  // a display the size is taken all the same).
  static void show(int w, int h) {
    vok_graphics(w, h, 0, 0);
    tick();
    ASSERT_EQ(vok_w(), w);
  }

  // One tick of the game screen with the pointer as the input layer leaves
  // it: the events of this tick in `state`, and whether it is held.
  static void tick(float x = 0, float y = 0, int state = 0, int down = 0) {
    mouse_state[0] = MOUSE_STATE{static_cast<int>(x), static_cast<int>(y), state, down};
    game_update();
    mouse_state[0].state = 0;
  }
  static void press(float x, float y) { tick(x, y, INPUT_DOWN, 1); }
  static void hold(float x, float y, int ticks = 1) {
    for (int i = 0; i < ticks; i++) tick(x, y, 0, 1);
  }
  static void release(float x, float y) { tick(x, y, INPUT_UP, 0); }
  // A click as a user makes it: held for one tick between press and release.
  static void click(const BTN* b) {
    const float x = b->x, y = b->y;
    press(x, y);
    hold(x, y);
    release(x, y);
  }

  // The first button of the current layout with this name, then with this
  // callback; null when there is none.
  static BTN* find(const char* name, BTN_CALLBACK update = nullptr, int nth = 0) {
    for (int i = 0; i < buttons_count(); i++) {
      BTN* b = button_get(i);
      bool named = b->name && name && std::strcmp(b->name, name) == 0;
      if ((name == nullptr || named) && (update == nullptr || b->update == update) && nth-- == 0)
        return b;
    }
    return nullptr;
  }

  // Centre of screen cell (px, py) of the editor.
  static float cell_x(int px) {
    return editor_btn->x - editor_btn->rx + 8 * global_scale * (px + 0.5f);
  }
  static float cell_y(int py) {
    return editor_btn->y - editor_btn->ry + 8 * global_scale * (py + 0.5f);
  }

  static int live_cells() {
    int n = 0;
    for (int x = 0; x < LIFE_W; x++)
      for (int y = 0; y < LIFE_H; y++) n += life_cell(x, y) != 0;
    return n;
  }
};

// ---- Layout ----

TEST_F(Game, LandscapeMarginsGridAndCornerButtonsOn960By640) {
  EXPECT_EQ(global_scale, 2);
  RECT grid = rect_of(editor_btn);
  EXPECT_FLOAT_EQ(grid.left, 96);
  EXPECT_FLOAT_EQ(grid.right - grid.left, 768);
  EXPECT_FLOAT_EQ(grid.top, 8);
  EXPECT_FLOAT_EQ(grid.bottom - grid.top, 480);

  BTN* about = find("?");
  ASSERT_NE(about, nullptr);
  EXPECT_FLOAT_EQ(about->x, 48);
  EXPECT_FLOAT_EQ(about->w, 80);
  EXPECT_FLOAT_EQ(about->rx, 38);
  EXPECT_EQ(about->state, &settings_state);
  BTN* page = find("..");
  ASSERT_NE(page, nullptr);
  EXPECT_FLOAT_EQ(page->x, 912);
  EXPECT_FLOAT_EQ(page->y, about->y);
  EXPECT_EQ(page->state, &game_state);

  // The side strips: speed on the left, border, RAND and CLR on the right,
  // centred at two, three and four fifths of the grid's height.
  const float h = 31 * 8.0f / 320 * 640 - 8;  // the box from u to 31 cells
  struct {
    const char* name;
    BTN_CALLBACK update;
    float x, fifths;
  } side[] = {
      {"+", btn_add, 48, 2},         {nullptr, btn_value_text, 48, 3}, {"-", btn_add, 48, 4},
      {"", btn_border_mode, 912, 2}, {"RAND", btn_reset, 912, 3},      {"CLR", btn_clear, 912, 4},
  };
  for (const auto& s : side) {
    BTN* b = find(s.name, s.update);
    ASSERT_NE(b, nullptr) << (s.name ? s.name : "speed");
    EXPECT_FLOAT_EQ(b->x, s.x) << (s.name ? s.name : "speed");
    EXPECT_NEAR(b->y, 8 + h * s.fifths / 5, 1e-3) << (s.name ? s.name : "speed");
    EXPECT_FLOAT_EQ(b->w, 80);
  }
  EXPECT_STREQ(find(nullptr, btn_value_text)->tooltip, "Hz");

  // The strip under the grid: B and S labels, nine digits each, RUN, STEP.
  EXPECT_EQ(find("B")->noclick, 1);
  EXPECT_EQ(find("B")->spriteid, 34);
  for (int d = 0; d <= 8; d++) {
    BTN* birth = find("X", btn_param, d);
    BTN* survive = find("X", btn_param, 9 + d);
    EXPECT_EQ(birth->id, d);
    EXPECT_EQ(birth->data, game.bparams);
    EXPECT_EQ(survive->data, game.sparams);
    EXPECT_FLOAT_EQ(birth->x, survive->x);
    EXPECT_LT(birth->y, survive->y);
    EXPECT_GT(birth->y - birth->ry, grid.bottom);
  }
  EXPECT_EQ(find("X", btn_param, 3)->highlight, 1);
  EXPECT_EQ(find("X", btn_param, 9 + 2)->highlight, 1);
  EXPECT_EQ(find("X", btn_param, 6)->highlight, 0);
  EXPECT_EQ(find("RUN")->data, &game.running);
  EXPECT_EQ(find("STEP")->data, &take_step);
}

TEST_F(Game, PortraitTurnsTheGridAndPacksTheControlsUnderIt) {
  show(320, 480);
  EXPECT_EQ(landscape, 0);
  RECT grid = rect_of(editor_btn);
  EXPECT_FLOAT_EQ(grid.left, 40);
  EXPECT_FLOAT_EQ(grid.right - grid.left, 30 * 8);
  EXPECT_FLOAT_EQ(grid.top, 4);
  EXPECT_FLOAT_EQ(grid.bottom - grid.top, 48 * 8);
  EXPECT_FLOAT_EQ(find("?")->x, 20);  // M = (320 - 32 * 8) / 2 = 32
  EXPECT_FLOAT_EQ(find("?")->w, 32);
  EXPECT_FLOAT_EQ(find("..")->x, 300);
  EXPECT_NE(find("RND"), nullptr);
  EXPECT_EQ(find("RAND"), nullptr);
  EXPECT_STREQ(find(nullptr, btn_value_text)->tooltip, "");
  for (const char* name : {"-", "+", "RND", "CLR", "RUN", "STEP", ""}) {
    BTN* b = find(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_GT(b->y - b->ry, grid.bottom) << name;
  }
  // Speed controls read -, value, + from left to right.
  EXPECT_LT(find("-")->x, find(nullptr, btn_value_text)->x);
  EXPECT_LT(find(nullptr, btn_value_text)->x, find("+")->x);
}

// The text a button shows in place of its name, for those that show one.
std::string shown_text(const BTN* b) {
  if (b->update == btn_border_mode) return "Wrap";
  if (b->update == btn_value_text) return std::string("60") + b->tooltip;
  if (b->update == btn_param) return "0";
  if (b->update == btn_colour || b->update == btn_life_icon || b->update == btn_edit_cells)
    return "";
  return b->name ? b->name : "";
}

// Every window size of F1 on both pages: the tiles lie inside the window,
// none covers another, so every control can be reached, and every label
// fits inside its tile.
TEST_F(Game, TilesNeitherOverlapNorSpillTheirLabels) {
  const int sizes[][2] = {{960, 640}, {320, 480}, {480, 320}, {320, 568}, {1136, 640}, {1024, 768}};
  for (const auto& size : sizes) {
    for (int page = 0; page < 2; page++) {
      layout_mode = page;
      show(size[0], size[1]);
      layout_buttons();
      const std::string where =
          std::to_string(size[0]) + "x" + std::to_string(size[1]) + " page " + std::to_string(page);
      ASSERT_GT(buttons_count(), 10) << where;
      for (int i = 0; i < buttons_count(); i++) {
        const BTN* bi = button_get(i);
        const std::string what = where + " button " + std::to_string(i) + " " + shown_text(bi);
        RECT a = rect_of(bi);
        EXPECT_GE(a.left, 0) << what;
        EXPECT_GE(a.top, 0) << what;
        EXPECT_LE(a.right, size[0]) << what;
        EXPECT_LE(a.bottom, size[1]) << what;
        const float text_w = 8 * shown_text(bi).size() * bi->font_scalex * bi->squeezex;
        EXPECT_LE(text_w, 2 * bi->rx) << what;
        for (int j = 0; j < i; j++) {
          RECT b = rect_of(button_get(j));
          bool apart =
              a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
          EXPECT_TRUE(apart) << what << " and button " << j;
        }
      }
    }
  }
}

TEST_F(Game, PageButtonFlipsToTheOptionsPageAndBack) {
  click(find(".."));
  EXPECT_EQ(layout_mode, 1);
  EXPECT_EQ(find("RUN"), nullptr);
  BTN* steps = find("Step Display");
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->data, &game.show_steps);
  EXPECT_EQ(steps->highlight, 1);
  EXPECT_EQ(find("Glow")->data, &game.icon_glow);
  EXPECT_EQ(find("FG")->noclick, 1);
  EXPECT_EQ(find("GRID")->id, 16);
  EXPECT_EQ(find("CELL")->id, 0);
  EXPECT_EQ(find("..")->highlight, 1);

  click(find(".."));
  EXPECT_EQ(layout_mode, 0);
  EXPECT_NE(find("RUN"), nullptr);
}

// ---- The cell editor ----

TEST_F(Game, TouchedCellIsTheEngineCellInBothOrientations) {
  struct {
    int w, h, px, py, x, y;
  } cases[] = {
      {960, 640, 0, 0, 0, 0},  {960, 640, 47, 29, 47, 29}, {960, 640, 10, 3, 10, 3},
      {320, 480, 0, 0, 0, 29}, {320, 480, 29, 47, 47, 0},  {320, 480, 5, 12, 12, 24},
  };
  for (const auto& c : cases) {
    show(c.w, c.h);
    life_reset_random(0);
    press(cell_x(c.px), cell_y(c.py));
    hold(cell_x(c.px), cell_y(c.py));
    release(cell_x(c.px), cell_y(c.py));
    EXPECT_EQ(life_cell(c.x, c.y), 1) << c.w << " screen cell " << c.px << "," << c.py;
    EXPECT_EQ(live_cells(), 1) << c.w << " screen cell " << c.px << "," << c.py;
  }
}

TEST_F(Game, PressAndReleaseWithoutAHeldTickChangesNothing) {
  press(cell_x(4), cell_y(4));
  release(cell_x(4), cell_y(4));
  EXPECT_EQ(live_cells(), 0);
  // The far edge of the rectangle belongs to no cell.
  const RECT grid = rect_of(editor_btn);
  press(grid.right, grid.bottom);
  hold(grid.right, grid.bottom);
  release(grid.right, grid.bottom);
  EXPECT_EQ(live_cells(), 0);
}

TEST_F(Game, StrokeFollowsTheFirstCellTouched) {
  life_set_cell(5, 2, 1);
  // Starting on an empty cell draws; the live cell on the way stays live.
  press(cell_x(3), cell_y(2));
  for (int px = 3; px <= 7; px++) hold(cell_x(px), cell_y(2));
  release(cell_x(7), cell_y(2));
  for (int x = 3; x <= 7; x++) EXPECT_EQ(life_cell(x, 2), 1) << x;

  // Starting on a live cell erases; empty cells on the way stay empty.
  press(cell_x(7), cell_y(2));
  for (int px = 7; px >= 5; px--) hold(cell_x(px), cell_y(2));
  hold(cell_x(5), cell_y(3));
  release(cell_x(5), cell_y(3));
  EXPECT_EQ(life_cell(3, 2) + life_cell(4, 2), 2);
  EXPECT_EQ(life_cell(5, 2) + life_cell(6, 2) + life_cell(7, 2) + life_cell(5, 3), 0);
}

// ---- Update ----

TEST_F(Game, SpeedAccumulatorGivesFreqGenerationsPerSecond) {
  struct {
    int freq;
    int min_gap, max_gap;
  } cases[] = {{60, 1, 1}, {1, 60, 60}, {7, 8, 9}};
  for (const auto& c : cases) {
    game.freq = c.freq;
    game.running = 1;
    std::vector<int> step_ticks;
    for (int t = 0; t < 180; t++) {
      unsigned before = life_step_count();
      tick();
      ASSERT_LE(life_step_count() - before, 1u) << "freq " << c.freq;
      if (life_step_count() != before) step_ticks.push_back(t);
    }
    EXPECT_EQ(step_ticks.size(), 3u * c.freq) << "freq " << c.freq;
    for (size_t i = 1; i < step_ticks.size(); i++) {
      EXPECT_GE(step_ticks[i] - step_ticks[i - 1], c.min_gap) << "freq " << c.freq;
      EXPECT_LE(step_ticks[i] - step_ticks[i - 1], c.max_gap) << "freq " << c.freq;
    }
  }
  // Stopped, the grid stands still.
  game.running = 0;
  unsigned before = life_step_count();
  for (int t = 0; t < 120; t++) tick();
  EXPECT_EQ(life_step_count(), before);
}

TEST_F(Game, StepStepsOnceInTheTickOfTheClickAndNotWhileRunning) {
  life_set_cell(10, 10, 1);
  life_set_cell(11, 10, 1);
  life_set_cell(12, 10, 1);
  BTN* step = find("STEP");
  press(step->x, step->y);
  hold(step->x, step->y);
  EXPECT_EQ(life_step_count(), 0u);
  release(step->x, step->y);
  EXPECT_EQ(life_step_count(), 1u);
  EXPECT_EQ(take_step, 0);
  EXPECT_EQ(life_cell(11, 9) + life_cell(11, 10) + life_cell(11, 11), 3);  // the blinker turned
  tick();
  EXPECT_EQ(life_step_count(), 1u);

  game.running = 1;
  game.freq = 60;
  for (int i = 0; i < 3; i++) click(step);
  EXPECT_EQ(life_step_count(), 1u + 9);  // one per tick, clicks or not
}

TEST_F(Game, ClearAndRandomTakeEffectInTheTickOfTheClick) {
  click(find("RAND"));
  const int live = live_cells();
  EXPECT_GT(live, 1440 * 35 / 100);
  EXPECT_LT(live, 1440 * 65 / 100);
  EXPECT_EQ(reset_life, 0);
  tick();
  click(find("CLR"));
  EXPECT_EQ(live_cells(), 0);
  EXPECT_EQ(life_step_count(), 0u);
}

// ---- Controls ----

TEST_F(Game, AddersClampAtTheEndsOfTheirRange) {
  struct {
    int page;
    const char* name;
    int nth;
    int32_t* value;
    int start, after;
  } cases[] = {
      {0, "+", 0, &game.freq, 60, 60},      {0, "-", 0, &game.freq, 1, 1},
      {0, "-", 0, &game.freq, 30, 29},      {1, "-", 0, &game.fg, 0, 0},
      {1, "+", 0, &game.fg, 7, 7},          {1, "+", 1, &game.bg, 8, 8},
      {1, "+", 1, &game.bg, 7, 8},          {1, "-", 2, &game.icon_cell, 0, 0},
      {1, "+", 2, &game.icon_cell, 15, 15}, {1, "+", 3, &game.icon_grid, 15, 15},
      {1, "-", 3, &game.icon_grid, 3, 2},
  };
  for (const auto& c : cases) {
    layout_mode = c.page;
    layout_buttons();
    BTN* b = find(c.name, btn_add, c.nth);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->data, c.value);
    *c.value = c.start;
    click(b);
    EXPECT_EQ(*c.value, c.after) << c.name << " from " << c.start;
  }
}

TEST_F(Game, HeldPlusRepeatsAfterHalfASecondAndStopsAtSixty) {
  game.freq = 40;
  BTN* plus = find("+");
  press(plus->x, plus->y);
  hold(plus->x, plus->y, 29);
  EXPECT_EQ(game.freq, 40);
  hold(plus->x, plus->y);
  EXPECT_EQ(game.freq, 41);
  hold(plus->x, plus->y, 5);
  EXPECT_EQ(game.freq, 46);
  hold(plus->x, plus->y, 30);
  EXPECT_EQ(game.freq, 60);
  release(plus->x, plus->y);
  EXPECT_EQ(game.freq, 60);

  // A press that slid off before its release starts no early repeat on
  // the next press: every press counts half a second afresh.
  game.freq = 10;
  press(plus->x, plus->y);
  hold(plus->x, plus->y, 20);
  hold(plus->x + plus->w, plus->y);
  release(plus->x + plus->w, plus->y);
  EXPECT_EQ(game.freq, 10);
  press(plus->x, plus->y);
  hold(plus->x, plus->y, 29);
  EXPECT_EQ(game.freq, 10);
  hold(plus->x, plus->y);
  EXPECT_EQ(game.freq, 11);
}

TEST_F(Game, TogglesFlipTheirFlagAndShowIt) {
  BTN* run = find("RUN");
  click(run);
  EXPECT_EQ(game.running, 1);
  EXPECT_EQ(run->highlight, 1);
  click(run);
  EXPECT_EQ(game.running, 0);
  EXPECT_EQ(run->highlight, 0);
  // A change from elsewhere shows after the next tick.
  game.running = 1;
  tick();
  EXPECT_EQ(run->highlight, 1);
}

TEST_F(Game, RuleDigitsAndBorderChangeTheRecordAndTheEngineRule) {
  BTN* six = find("X", btn_param, 6);
  LogCapture capture;
  click(six);
  std::string log = capture.text();
  EXPECT_NE(log.find("CONFIG SET: b36s23w\n"), std::string::npos) << log;
  EXPECT_EQ(game.bparams[6], 1);
  EXPECT_EQ(six->highlight, 1);
  EXPECT_EQ(config_changed, 0);
  click(six);
  EXPECT_EQ(game.bparams[6], 0);
  EXPECT_EQ(six->highlight, 0);

  BTN* border = find("", btn_border_mode);
  const char* rules[] = {"b3s23d", "b3s23l", "b3s23w", "b3s23d"};
  for (int i = 0; i < 4; i++) {
    LogCapture capture;
    click(border);
    log = capture.text();
    EXPECT_EQ(game.border_mode, (i + 1) % 3);
    EXPECT_NE(log.find(std::string("CONFIG SET: ") + rules[i] + "\n"), std::string::npos) << log;
  }
}

}  // namespace

// The game screen drawn frame after frame, each flushed as the run loop
// flushes it: a grid that nothing of changed is not queued again, and
// whatever changes, the batches must hold what queueing the frame afresh
// gives (the storage marked as written past queueing).
TEST_F(Game, AFrameQueuedOverTheLastIsTheFrameQueuedAfresh) {
  // Cell and grid pictures of their own, so that changing one shows.
  for (int i = 0; i < 32; i++) sprites[i].atlasx = static_cast<int16_t>(8 * (i + 1));
  ATLAS* atlas = atlas_get_full(0);
  auto storage = [atlas] {
    std::vector<unsigned char> out;
    for (const ATLAS_BATCH& b : atlas->batch) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(b.entry);
      if (b.kept > 0) out.insert(out.end(), bytes, bytes + b.kept * 4 * sizeof(BATCH_ITEM));
      out.push_back(0xEE);
    }
    return out;
  };
  auto frame = [] {
    LogCapture capture;
    game_render();
  };
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"nothing", [] {}},
      {"a cell born", [] { life_set_cell(3, 4, 1); }},
      {"a cell dying", [] { life_set_cell(3, 4, 0); }},
      {"the cell picture", [] { game.icon_cell = 5; }},
      {"the grid picture", [] { game.icon_grid = 7; }},
      {"the cell colour", [] { game.fg = (game.fg + 1) % 8; }},
      {"glow on", [] { game.icon_glow = 1; }},
      {"a cell born in glow", [] { life_set_cell(10, 2, 1); }},
      {"glow off", [] { game.icon_glow = 0; }},
      {"a cell picture moved in the atlas", [] { sprites[5].atlasy = 16; }},
      {"the counter", [] { game.show_steps = 1; }},
      {"portrait", [] { show(320, 480); }},
      {"a cell born in portrait", [] { life_set_cell(40, 20, 1); }},
      {"landscape again", [] { show(960, 640); }},
  };
  frame();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    layout_buttons();
    frame();
    frame();
    const std::vector<unsigned char> kept = storage();
    for (ATLAS_BATCH& b : atlas->batch) b.kept = -1;
    frame();
    frame();
    EXPECT_EQ(storage(), kept) << "not as queued afresh";
  }
  for (int i = 0; i < 32; i++) sprites[i] = SPRITE{0, 0, 8, 8, 0, 0, 8, 8, 0, 0, atlas};
}

TEST(ValueText, WritesWhatSnprintfWrites) {
  const int values[] = {0, 7, -7, 60, 1000000, INT_MAX, INT_MIN};
  const char* const suffixes[] = {nullptr, "", "Hz", "%", "a suffix longer than the room for it"};
  for (int value : values) {
    for (const char* suffix : suffixes) {
      for (size_t size : {size_t{20}, size_t{4}, size_t{1}}) {
        char want[40], got[40];
        memset(want, '#', sizeof want);
        memset(got, '#', sizeof got);
        snprintf(want, size, "%d%s", value, suffix ? suffix : "");
        value_text(got, size, value, suffix);
        EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want))
            << value << " " << (suffix ? suffix : "null") << " in " << size;
      }
    }
  }
}
