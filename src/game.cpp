// The game screen: its layout, its controls, its tick and its picture.
#include "game.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "buttons.h"
#include "draw.h"
#include "game_record.h"
#include "glyphs.h"
#include "life.h"
#include "log.h"
#include "main.h"
#include "main_text.h"
#include "rnd.h"
#include "settings.h"
#include "sounds.h"
#include "sprite.h"
#include "turtle.h"
#include "vok.h"

STATE game_state = {layout_buttons, game_update, game_render, nullptr};

RGB use_clr[GAME_COLOURS] = {
    {1.0f, 0.2f, 0.2f},  // red
    {0.2f, 1.0f, 0.6f},  // green
    {0.2f, 0.6f, 1.0f},  // blue
    {0.6f, 1.0f, 0.2f},  // lime
    {0.8f, 0.2f, 1.0f},  // violet
    {1.0f, 0.7f, 0.2f},  // orange
    {1.0f, 1.0f, 1.0f},  // white
    {0.5f, 0.5f, 0.5f},  // grey
    {0.0f, 0.0f, 0.0f},  // black
};

int reset_life;
int take_step;
BTN* editor_btn;
int layout_mode;

namespace {

// Held ticks before a held control repeats: half a second.
constexpr unsigned int REPEAT_TICKS = 30;

// The speed accumulator: freq is added every running tick and a generation
// is due per 60. Kept across pauses, layouts and screens, so a restart may
// step on its first tick.
int count;

const char* const BORDER_WORDS[3] = {"Wrap", "Dead", "Live"};
// Four editor-backing glyphs: the colour bar of the FG and BG displays.
const char COLOUR_BAR[] = "\xa1\xa1\xa1\xa1";

// The grid as the screen shows it: turned a quarter in portrait.
struct GRID_VIEW {
  int cols, rows;    // screen columns and rows
  int strip_top;     // top of the strip under the grid, in cell widths
  int margin_cols;   // columns counted for the side margin
  int height_cells;  // height counted for the grid's vertical offset
};

GRID_VIEW grid_view() {
  if (landscape) return {LIFE_W, LIFE_H, LIFE_H + 1, LIFE_W + 2, LIFE_H + 2};
  return {LIFE_H, LIFE_W, LIFE_W + 1, LIFE_H + 2, LIFE_W + 2};
}

// The engine cell shown at screen column px, row py.
void engine_cell(int px, int py, int* x, int* y) {
  if (landscape) {
    *x = px;
    *y = py;
  } else {
    *x = py;
    *y = LIFE_H - 1 - px;
  }
}

// The cell image's width lays the screen out. Without the font (gfx/ missing)
// it is 0, which would collapse the layout and divide by zero in the editor,
// so the size the font is drawn for stands in.
constexpr float font_cell = 8;

float cell_w() {
  return sprites[0].boxw > 0 ? sprites[0].boxw : font_cell;
}

float cell_h() {
  return sprites[0].boxh > 0 ? sprites[0].boxh : font_cell;
}

// The flag the toggles flip: a 0 becomes 1, anything else 0.
unsigned char* flag_of(BTN* b) {
  return static_cast<unsigned char*>(b->data) + b->id;
}

void flip(unsigned char* flag) {
  *flag = *flag ? 0 : 1;
}

void setup_label(BTN* b) {
  b->squeezex = 1;
  b->spriteid = MAIN_SPRITE_LABEL_BACKING;
  b->noclick = 1;
  b->bg.r = b->bg.g = b->bg.b = 0.25f;
  b->fg.r = b->fg.g = b->fg.b = 1;
}

// Counts held ticks on the button and, from the 30th on, acts once per
// held tick as if clicked. Every press starts the count afresh: a press that
// slid off before its release gets no BTN_UP to reset it.
void auto_repeat(BTN* b, BTN_CALLBACK self) {
  if (b->touch_down_id != b->touch_hold_id) {
    b->ticks = 0;
    return;
  }
  b->ticks++;
  if (b->ticks >= REPEAT_TICKS) self(b, BTN_CUSTOM);
}

// A click that turns something on plays the high pip; one that turns it off
// the default release pip.
int click_sound(BTN* b, int on) {
  if (!on) return main_btn_default(b, BTN_UP);
  sound_pip(1.0f, 10);
  return 1;
}

BTN* toggle(float column, float row, const char* name, void* data) {
  BTN* b = button(column, row, 0, name);
  b->update = btn_toggle;
  b->data = data;
  button_init(b);
  return b;
}

BTN* adder(float column, float row, const char* name, int32_t* value, int step, int lo, int hi) {
  BTN* b = button_ex(column, row, 0, name, btn_add);
  b->data = value;
  b->info = step;
  b->hintword[0] = static_cast<int16_t>(lo);
  b->hintword[1] = static_cast<int16_t>(hi);
  return b;
}

BTN* label(float column, float row, const char* name) {
  BTN* b = button(column, row, 0, name);
  setup_label(b);
  return b;
}

// A label look display of a record field, drawn by its callback.
BTN* display(float column, float row, int id, const char* name, BTN_CALLBACK draw, int32_t* value) {
  BTN* b = button_ex(column, row, id, name, draw);
  b->data = value;
  return b;
}

BTN* value_display(float column, float row, int32_t* value, const char* unit) {
  BTN* b = display(column, row, 0, nullptr, btn_value_text, value);
  b->tooltip = unit;
  return b;
}

// Moves a button into the left or right side strip, the margin wide.
void to_left_strip(BTN* b, float margin) {
  b->x = 0.5f * margin + 4 * global_scale;
  button_set_w(b, margin);
}

void to_right_strip(BTN* b, float margin) {
  b->x = vok_w() - (4 * global_scale + 0.5f * margin);
  button_set_w(b, margin);
}

void rule_digits(int row, unsigned char* flags) {
  for (int d = 0; d <= 8; d++) {
    BTN* b = button(d + 1, row, d, "X");
    b->update = btn_param;
    b->data = flags;
    button_init(b);
  }
}

void run_and_step() {
  button_set_layout(6, 2);
  toggle(5, 0, "RUN", &game.running);
  toggle(5, 1, "STEP", &take_step);
}

void rule_page_landscape(float margin, float u, float v) {
  button_set_layout(12, 2);
  BTN* b = label(0, 0, "B");
  vok_log("BUTTON HEIGHT %f\n", b->h);
  rule_digits(0, game.bparams);
  label(0, 1, "S");
  rule_digits(1, game.sparams);
  run_and_step();

  button_set_box(v, u, 1 - v, (LIFE_H + 1) * cell_w() / play_h);
  button_set_layout(12, 5);
  to_left_strip(adder(0, 1.5f, "+", &game.freq, 1, 1, 60), margin);
  to_left_strip(adder(0, 3.5f, "-", &game.freq, -1, 1, 60), margin);
  to_left_strip(value_display(0, 2.5f, &game.freq, "Hz"), margin);
  to_right_strip(button_ex(11, 1.5f, 0, "", btn_border_mode), margin);
  to_right_strip(button_ex(11, 2.5f, 0, "RAND", btn_reset), margin);
  to_right_strip(button_ex(11, 3.5f, 0, "CLR", btn_clear), margin);
}

void rule_page_portrait() {
  button_set_layout(12, 3);
  label(0, 0, "B");
  rule_digits(0, game.bparams);
  label(0, 1, "S");
  rule_digits(1, game.sparams);
  button_set_layout(4, 3);
  button_ex(1, 2, 0, "", btn_border_mode);
  button_set_layout(12, 3);
  adder(0, 2, "-", &game.freq, -1, 1, 60);
  value_display(1, 2, &game.freq, "");
  adder(2, 2, "+", &game.freq, 1, 1, 60);
  button_set_layout(6, 3);
  button_ex(3, 2, 0, "RND", btn_reset);
  button_ex(4, 2, 0, "CLR", btn_clear);
  run_and_step();
}

void options_page() {
  button_set_layout(4, 2);
  // On a narrow portrait display "Step Display" is wider than its tile;
  // there it is drawn narrower, elsewhere at its full size.
  button_set_squeeze_x(toggle(0, 0, "Step Display", &game.show_steps), 0.9f, 1.0f);
  button_set_squeeze_x(toggle(0, 1, "Glow", &game.icon_glow), 0.9f, 1.0f);
  button_set_layout(8, 2);
  adder(2, 0, "-", &game.fg, -1, 0, 7);
  display(3, 0, 0, "FG", btn_colour, &game.fg);
  adder(4, 0, "+", &game.fg, 1, 0, 7);
  adder(2, 1, "-", &game.bg, -1, 0, 8);
  display(3, 1, 0, "BG", btn_colour, &game.bg);
  adder(4, 1, "+", &game.bg, 1, 0, 8);
  adder(5, 0, "-", &game.icon_cell, -1, 0, 15);
  display(6, 0, 0, "CELL", btn_life_icon, &game.icon_cell);
  adder(7, 0, "+", &game.icon_cell, 1, 0, 15);
  adder(5, 1, "-", &game.icon_grid, -1, 0, 15);
  display(6, 1, 16, "GRID", btn_life_icon, &game.icon_grid);
  adder(7, 1, "+", &game.icon_grid, 1, 0, 15);
}

// What the grid's quads were made from when it was last queued, and where
// they went. While all of it stays as it was and the batch still holds
// them from the flush after, they are not queued again.
struct GRID_QUEUED {
  bool valid;
  int landscape;
  float sw, gs, play_h;
  TURTLE turtle;
  SPRITE live, empty;
  int which;
  int start;
  unsigned int flushes;
  unsigned char cells[LIFE_W * LIFE_H];
};
GRID_QUEUED grid_queued_, grid_now_;

bool grid_as_queued(const GRID_QUEUED& now) {
  const GRID_QUEUED& was = grid_queued_;
  return now.valid && was.valid && was.landscape == now.landscape && was.sw == now.sw &&
         was.gs == now.gs && was.play_h == now.play_h && was.which == now.which &&
         memcmp(&was.turtle, &now.turtle, sizeof now.turtle) == 0 &&
         memcmp(&was.live, &now.live, sizeof now.live) == 0 &&
         memcmp(&was.empty, &now.empty, sizeof now.empty) == 0 &&
         memcmp(was.cells, now.cells, sizeof now.cells) == 0;
}

void draw_life() {
  const GRID_VIEW g = grid_view();
  const float sw = cell_w();
  const float gs = global_scale;
  const TURTLE saved = turtle;
  const int shift = static_cast<int>((play_h - g.height_cells * sw) * 0.5f);
  turtle_move(shift);
  const TURTLE_FLOAT base_x = turtle.x / gs;
  const TURTLE_FLOAT base_y = turtle.y / gs;
  const int cx0 = g.cols / 2;
  const int cy0 = g.rows / 2;
  SPRITE* live = &sprites[game.icon_cell];
  SPRITE* empty = &sprites[16 + game.icon_grid];
  const int which = game.icon_glow ? 1 : 0;
  const int n = g.cols * g.rows;
  // Kept only where one batch takes the whole grid.
  ATLAS* atlas = live->atlas == empty->atlas ? live->atlas : nullptr;
  GRID_QUEUED& now = grid_now_;
  now.valid = atlas != nullptr;
  now.landscape = landscape;
  now.sw = sw;
  now.gs = gs;
  now.play_h = play_h;
  now.turtle = saved;
  // Copied byte for byte, padding and all, to be compared so.
  memcpy(&now.live, live, sizeof now.live);
  memcpy(&now.empty, empty, sizeof now.empty);
  now.which = which;
  memcpy(now.cells, life_cells(), sizeof now.cells);
  const ATLAS_BATCH* batch = atlas ? &atlas->batch[which] : nullptr;
  if (batch) {
    now.start = batch->count;
    now.flushes = batch->flushes;
  }
  if (grid_as_queued(now) &&
      sprite_batch_again(atlas, which, grid_queued_.start, n, grid_queued_.flushes)) {
    std::swap(grid_queued_, grid_now_);
    turtle = saved;
    return;
  }
  // A row at a time: each cell is queued as at the turtle placed on it.
  constexpr int ROW_MAX = LIFE_W > LIFE_H ? LIFE_W : LIFE_H;
  SPRITE* row[ROW_MAX];
  TURTLE_FLOAT row_x[ROW_MAX], row_y[ROW_MAX];
  for (int py = 0; py < g.rows; py++) {
    const int t = static_cast<int>((py - cy0) * sw);
    for (int px = 0; px < g.cols; px++) {
      int x, y;
      engine_cell(px, py, &x, &y);
      const int s = static_cast<int>((px - cx0) * sw + 0.5f * sw);
      row[px] = life_cell(x, y) ? live : empty;
      row_x[px] = (base_x + s) * turtle.scalex;
      row_y[px] = (base_y + t) * turtle.scaley;
    }
    sprite_batch_plot_row(row, row_x, row_y, g.cols, which);
  }
  // A grid not queued whole (a full batch) is not kept.
  now.valid = now.valid && batch->count == now.start + n;
  std::swap(grid_queued_, grid_now_);
  turtle = saved;
}

void draw_steps() {
  const TURTLE saved = turtle;
  char text[20];
  value_text(text, sizeof text, static_cast<int>(life_step_count()), nullptr);
  turtle_set_pos_unscaled(editor_btn->x, editor_btn->y - 0.9f * editor_btn->ry);
  turtle.r = turtle.g = turtle.b = 0.5;
  turtle_set_scale(2 * global_scale);
  glyphs_batch_plot(&font8x8, text, 1, 1);
  turtle = saved;
}

}  // namespace

void layout_buttons() {
  const GRID_VIEW g = grid_view();
  const float sw = cell_w();
  const float margin = (play_w - g.margin_cols * sw) * global_scale * 0.5f;
  const float u = 0.5f * sw / play_h;
  const float v = 0.5f * sw / play_w;

  main_buttons_start();

  // The editor's rectangle is exactly the grid: no shrink on either side.
  button_set_box(1 - (g.cols * v + 0.5f), u, g.cols * v + 0.5f, (g.rows + 0.5f) * sw / play_h);
  button_set_layout(1, 1);
  BTN* b = button_ex(0, 0, 0, "EDIT", btn_edit_cells);
  button_set_w_ex(b, b->w, 0);
  button_set_h_ex(b, b->h, 0);
  editor_btn = b;

  // The corner buttons keep row 0's height and centre but sit in the side
  // strips, the margin wide.
  button_set_box(v, u, 1 - v, g.strip_top * sw / play_h);
  button_set_layout(12, 5);
  b = button(0, 0, 0, "?");
  b->state = &settings_state;
  to_left_strip(b, margin);
  b = button(11, 0, 0, "..");
  b->update = btn_toggle;
  b->data = &layout_mode;
  b->state = &game_state;
  button_init(b);
  to_right_strip(b, margin);

  button_set_box(v, g.strip_top * sw / play_h, 1 - v, 1 - u);
  if (layout_mode)
    options_page();
  else if (landscape)
    rule_page_landscape(margin, u, v);
  else
    rule_page_portrait();
}

void game_update() {
  if (main_update_with_buttons(1)) layout_buttons();
  game_update_config();
  if (reset_life > 0) {
    life_reset();
    reset_life = 0;
  } else if (reset_life < 0) {
    life_reset_random(0);
    reset_life = 0;
  }
  if (game.running) {
    count += game.freq;
    while (count >= 60) {
      life_step_cells();
      count -= 60;
    }
  } else if (take_step) {
    life_step_cells();
  }
  // A STEP click while running is dropped.
  take_step = 0;
}

void game_render() {
  const float gs = global_scale;
  draw_clear(0, 0, 0);
  turtle_set_angle(0);
  turtle_set_scale(gs);
  turtle_set_pos_unscaled(vok_w() * 0.5f, vok_h() * 0.5f);
  turtle_set_rgb(1, 1, 1);
  // Before the cells, so that within a shared batch they lie over the
  // editor's backing.
  buttons_draw();
  const RGB& fg = use_clr[game.fg];
  turtle_set_rgb(fg.r, fg.g, fg.b);
  draw_life();
  if (game.show_steps) draw_steps();
  main_debug_atlas_render();
  main_sprite_batches_draw();
}

int btn_param(BTN* b, int actionid) {
  unsigned char* flag = flag_of(b);
  switch (actionid) {
    case BTN_INIT:
      b->highlight = *flag ? 1 : 0;
      return 1;
    case BTN_UP:
      config_changed = 1;
      flip(flag);
      b->highlight = static_cast<char>(*flag);
      return click_sound(b, *flag);
    case BTN_DRAW_TEXT: {
      const char text[2] = {static_cast<char>('0' + b->id), 0};
      plot_text(text, 1);
      return 1;
    }
    default:
      return main_btn_default(b, actionid);
  }
}

int btn_toggle(BTN* b, int actionid) {
  unsigned char* flag = flag_of(b);
  switch (actionid) {
    case BTN_INIT:
      b->ticks = 0;
      b->highlight = *flag ? 1 : 0;
      return 1;
    case BTN_UPDATE:
      b->highlight = *flag ? 1 : 0;
      return 1;
    case BTN_DOWN:
      b->ticks = 0;
      return main_btn_default(b, actionid);
    case BTN_UP:
      b->ticks = 0;
      flip(flag);
      b->highlight = static_cast<char>(*flag);
      return click_sound(b, *flag);
    case BTN_CUSTOM:
      flip(flag);
      b->highlight = static_cast<char>(*flag);
      return main_btn_default(b, actionid);
    case BTN_HOLD:
      auto_repeat(b, btn_toggle);
      return main_btn_default(b, actionid);
    default:
      return main_btn_default(b, actionid);
  }
}

int btn_add(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_UP:
    case BTN_CUSTOM: {
      if (actionid == BTN_UP) b->ticks = 0;
      int32_t* value = static_cast<int32_t*>(b->data);
      const int lo = b->hintword[0];
      const int hi = b->hintword[1];
      const int clamp = b->id == 0;
      *value += b->info;
      if (*value > hi)
        *value = clamp ? hi : lo;
      else if (*value < lo)
        *value = clamp ? lo : hi;
      return main_btn_default(b, actionid);
    }
    case BTN_HOLD:
      auto_repeat(b, btn_add);
      return main_btn_default(b, actionid);
    case BTN_INIT:
    case BTN_DOWN:
      b->ticks = 0;
      return main_btn_default(b, actionid);
    default:
      return main_btn_default(b, actionid);
  }
}

// A frame draws its values every time, and snprintf costs more than the
// rest of a label together.
void value_text(char* text, size_t size, int value, const char* suffix) {
  char digits[12];
  int n = 0;
  // Worked out on the magnitude as unsigned, which also holds INT_MIN's.
  unsigned int magnitude =
      value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) digits[n++] = '-';
  size_t at = 0;
  while (n > 0 && at + 1 < size) text[at++] = digits[--n];
  for (const char* c = suffix; c && *c && at + 1 < size; c++) text[at++] = *c;
  if (size) text[at] = 0;
}

int btn_value_text(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_INIT:
      setup_label(b);
      return main_btn_default(b, actionid);
    case BTN_DRAW_TEXT: {
      char text[20];
      const int value = *static_cast<int32_t*>(b->data);
      value_text(text, sizeof text, value, b->tooltip);
      plot_text(text, 1);
      return 1;
    }
    default:
      return main_btn_default(b, actionid);
  }
}

int btn_border_mode(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_UP:
      game.border_mode = (game.border_mode + 1) % 3;
      config_changed = 1;
      return main_btn_default(b, actionid);
    case BTN_DRAW_TEXT: {
      char text[80];
      snprintf(text, sizeof text, "%s%s", b->name, BORDER_WORDS[game.border_mode]);
      plot_text(text, 1);
      return 1;
    }
    default:
      return main_btn_default(b, actionid);
  }
}

int btn_colour(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_INIT:
      b->noclick = 1;
      setup_label(b);
      return main_btn_default(b, actionid);
    case BTN_DRAW_TEXT: {
      const int index = *static_cast<int32_t*>(b->data);
      const RGB& c = use_clr[index];
      const TURTLE saved = turtle;
      turtle.r = c.r;
      turtle.g = c.g;
      turtle.b = c.b;
      turtle.scaley *= 2;
      plot_text(COLOUR_BAR, 1);
      turtle = saved;
      // The name must stay readable on the bar: white on black, else black.
      const float ink = index == GAME_COLOURS - 1 ? 1.0f : 0.0f;
      turtle.r = turtle.g = turtle.b = ink;
      plot_text_noshadow(b->name, 1);
      return 1;
    }
    default:
      return main_btn_default(b, actionid);
  }
}

int btn_life_icon(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_INIT:
      setup_label(b);
      return main_btn_default(b, actionid);
    case BTN_DRAW_TEXT: {
      // Two by two icons, as they tile in the grid.
      const char c = static_cast<char>(128 + b->id + *static_cast<int32_t*>(b->data));
      const char text[3] = {c, c, 0};
      turtle_move(4);
      plot_text(text, 1);
      turtle_move(-8);
      plot_text(text, 1);
      return 1;
    }
    default:
      return main_btn_default(b, actionid);
  }
}

int btn_clear(BTN* b, int actionid) {
  if (actionid == BTN_UP) reset_life = -1;
  return main_btn_default(b, actionid);
}

int btn_reset(BTN* b, int actionid) {
  if (actionid == BTN_UP) reset_life = 1;
  return main_btn_default(b, actionid);
}

int btn_edit_cells(BTN* b, int actionid) {
  const float gs = global_scale;
  const int px = static_cast<int>((b->touchx - (b->x - b->rx)) / cell_w() / gs);
  const int py = static_cast<int>((b->touchy - (b->y - b->ry)) / cell_h() / gs);
  int x, y;
  engine_cell(px, py, &x, &y);
  switch (actionid) {
    case BTN_INIT:
      b->spriteid = MAIN_SPRITE_EDITOR_BACKING;
      b->pulse_amount = 0;
      return 1;
    case BTN_DOWN:
      // The first cell touched decides the stroke: draw on empty, erase on live.
      b->hint = life_cell(x, y) ? 1 : 0;
      return 1;
    case BTN_HOLD: {
      if (b->touch_down_id != b->touch_hold_id) return 1;
      const int target = b->hint == 0 ? 1 : 0;
      if ((life_cell(x, y) ? 1 : 0) == target) return 1;
      life_set_cell(x, y, target);
      SYNTH_EFFECT_STATE* fx = sound_ringmod(static_cast<float>(frnd(0.5f, 2.0f)), 10);
      fx->i = 200;
      fx->a = 5.0f;
      fx->freq2 = static_cast<float>(frnd(0.5f, 2.0f)) * fx->freq;
      fx->pitch *= 0.5f;
      if (target) fx->pitch *= 3;
      return 1;
    }
    case BTN_DRAW_SHAPE: {
      const RGB& c = use_clr[game.bg];
      turtle_set_rgb(0.3f * c.r, 0.3f * c.g, 0.3f * c.b);
      return 0;
    }
    default:
      return 1;
  }
}
