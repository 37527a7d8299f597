// buttons: the button table, layout, pointer delivery and drawing; see buttons.h.
#include "buttons.h"

#include <array>
#include <cmath>

#include "atlas.h"
#include "glyphs.h"
#include "log.h"
#include "sine.h"
#include "sprite.h"
#include "state.h"
#include "turtle.h"
#include "vok.h"

// Keeps a fixed table of buttons, lays them out in a grid over part of the screen, delivers
// pointer events to them and draws them. The setters change defaults that button_ex copies into
// each new record, so set colours, font, box and layout before creating buttons. The first
// btn_count records are live: drawing runs through them upwards and pointer delivery downwards, so
// the button drawn last is asked first. A button's callback hears of creation, touches, ticks and
// drawing through one function, and its return value steers what happens after a release and while
// drawing.
static std::array<BTN, BTN_MAX> btns;
static int btn_count = 0;
// Counts calls of buttons_start, so that button_do_click_ex can tell when a callback has rebuilt
// the table under it.
static unsigned int btn_reset_counter = 0;
static BTN_CALLBACK btn_action = nullptr;
static int btn_across = 0;
static int btn_down = 0;
// Edges as fractions of the screen, not pixels: 0, 0, 1, 1 covers all of it.
static BTN_BOX btn_box = {0, 0, 1, 1};

static constexpr RGBA kFg = {1, 1, 1, 1};
static constexpr RGBA kBg = {0.5f, 0.5f, 0.5f, 1};
static constexpr RGBA kHiFg = {0, 0, 0, 1};
static constexpr RGBA kHiBg = {1, 1, 1, 1};
static constexpr RGBA kDisFg = {0, 0, 0, 1};
static constexpr RGBA kDisBg = {0.3f, 0.3f, 0.3f, 1};
static RGBA btn_fg = kFg;
static RGBA btn_bg = kBg;
static RGBA btn_hi_fg = kHiFg;
static RGBA btn_hi_bg = kHiBg;
static RGBA btn_dis_fg = kDisFg;
static RGBA btn_dis_bg = kDisBg;

static int fg_additive = 0;
static int bg_additive = 0;
static float pulse_amount = 0.4f;
static float pulse_speed = 1.0f;
// Read at drawing time and multiplied into alpha, so a change affects buttons that already exist,
// unlike the colours, which are copied at creation.
static float fade_ = 1.0f;
static char btn_def_noclick = 0;
static char btn_def_noclickthru = 0;
static char btn_def_noemptyclick = 0;
static SPRITEFONT* font_ = nullptr;
// The table spriteid indexes (the core's own table is sprites_).
static SPRITE* btn_sprites_ = nullptr;
static float font_scalex = 1.0f;
static float font_scaley = 1.0f;
static float default_squeeze = 0.8f;
static float default_clamp = 1.0f;
static float default_shrink = 1.0f;
static unsigned int default_backing = 0;

// ---- Table and defaults ----

void buttons_start() {
  // Clears the records, the count and the default callback; colours, font, box, layout and the
  // other defaults carry over to the next set of buttons.
  btns.fill(BTN{});
  btn_action = nullptr;
  btn_reset_counter++;
  vok_log("RESET %d buttons COUNTER %u\n", btn_count, btn_reset_counter);
  btn_count = 0;
}

// Drops the newest buttons and keeps the first count of them. The dropped records stay as they are
// until button_ex overwrites them, and the reset counter does not move.
void buttons_reset_to(int count) {
  if (btn_count > count) btn_count = count;
}

int buttons_count() {
  return btn_count;
}

unsigned int button_count() {
  return static_cast<unsigned int>(btn_count);
}

// An index past the table gives none instead of a record beyond it.
BTN* button_get(unsigned int n) {
  return n < BTN_MAX ? &btns[n] : nullptr;
}

// Taken up by buttons created later without a callback of their own; existing buttons keep what
// they have.
void buttons_set_action(BTN_CALLBACK action) {
  btn_action = action;
}

void buttons_set_click_defaults(char noclick, char noclickthru, char noemptyclick) {
  btn_def_noclick = noclick;
  btn_def_noclickthru = noclickthru;
  btn_def_noemptyclick = noemptyclick;
}

void buttons_set_default_backing(int backing) {
  default_backing = static_cast<unsigned int>(backing);
}

void buttons_set_default_shrink(float shrink) {
  default_shrink = shrink;
}

void buttons_set_default_squeeze(float squeeze, float clamp) {
  default_squeeze = squeeze;
  default_clamp = clamp;
}

void buttons_set_pulse(float depress, float speed) {
  pulse_amount = depress;
  pulse_speed = speed;
}

void buttons_set_fg_additive(int on) {
  fg_additive = on;
}

void buttons_set_bg_additive(int on) {
  bg_additive = on;
}

void buttons_set_fade(float fade) {
  fade_ = fade;
}

float buttons_fade() {
  return fade_;
}

void buttons_bg(float r, float g, float b, float a) {
  btn_bg = {r, g, b, a};
}
void buttons_fg(float r, float g, float b, float a) {
  btn_fg = {r, g, b, a};
}
void buttons_hi_bg(float r, float g, float b, float a) {
  btn_hi_bg = {r, g, b, a};
}
void buttons_hi_fg(float r, float g, float b, float a) {
  btn_hi_fg = {r, g, b, a};
}
void buttons_dis_bg(float r, float g, float b, float a) {
  btn_dis_bg = {r, g, b, a};
}
void buttons_dis_fg(float r, float g, float b, float a) {
  btn_dis_fg = {r, g, b, a};
}

void buttons_default_colours() {
  btn_fg = kFg;
  btn_bg = kBg;
  btn_hi_fg = kHiFg;
  btn_hi_bg = kHiBg;
  btn_dis_fg = kDisFg;
  btn_dis_bg = kDisBg;
}

void buttons_set_sprites(SPRITE* sprites) {
  btn_sprites_ = sprites;
}

void buttons_set_font(SPRITEFONT* font) {
  font_ = font;
  // The first font set also supplies the backing sprites if no table was chosen; a later font does
  // not replace that table.
  if (!btn_sprites_ && font) btn_sprites_ = font->glyphs;
}

// The font scale is kept in screen pixels: the turtle's scale at the call.
void buttons_set_font_scale(float scale) {
  buttons_set_font_scalex(scale);
  buttons_set_font_scaley(scale);
}

void buttons_set_font_scalex(float scale) {
  font_scalex = scale * turtle.scalex;
}

void buttons_set_font_scaley(float scale) {
  font_scaley = scale * turtle.scaley;
}

// ---- Layout ----

void button_set_box(float x1, float y1, float x2, float y2) {
  btn_box = {x1, y1, x2, y2};
}

BTN_BOX* button_box() {
  return &btn_box;
}
float button_box_left() {
  return btn_box.left;
}
float button_box_top() {
  return btn_box.top;
}
float button_box_right() {
  return btn_box.right;
}
float button_box_bottom() {
  return btn_box.bottom;
}

void button_set_layout(int across, int down) {
  btn_across = across;
  btn_down = down;
}

float button_layout_w() {
  return static_cast<float>(btn_across);
}
float button_layout_h() {
  return static_cast<float>(btn_down);
}

// A grid that has not been set yet counts as one cell, so that early
// buttons get finite sizes and button_grid_ex never divides by zero.
static int grid_cells(int n) {
  return n < 1 ? 1 : n;
}

// ---- Creation and sizing ----

BTN* button_ex(float column, float row, int id, const char* name, BTN_CALLBACK update) {
  // A full table gives nullptr, so callers must check the result before touching the button.
  if (btn_count >= BTN_MAX) return nullptr;
  float W = vok_w();
  float H = vok_h();
  // The size of one grid cell in pixels. On a screen 960 wide with the full box and 4 across, cw
  // is 240, and column 1 is centred at 120 + 240 = 360.
  float cw = (btn_box.right - btn_box.left) * W / grid_cells(btn_across);
  float ch = (btn_box.bottom - btn_box.top) * H / grid_cells(btn_down);

  BTN* b = &btns[btn_count];
  *b = BTN{};
  b->btnnum = btn_count;
  b->name = name;
  // Font and scales must be in place before the sizes, because button_set_w and button_set_h also
  // measure the label to work out its squeeze.
  b->font_scalex = font_scalex;
  b->font_scaley = font_scaley;
  b->font = font_;
  button_set_w(b, cw);
  button_set_h(b, ch);
  b->x = W * btn_box.left + cw * 0.5f + cw * column;
  b->y = H * btn_box.top + ch * 0.5f + ch * row;

  b->bg = btn_bg;
  b->fg = btn_fg;
  b->hi_bg = btn_hi_bg;
  b->hi_fg = btn_hi_fg;
  b->dis_bg = btn_dis_bg;
  b->dis_fg = btn_dis_fg;
  b->bg_additive = static_cast<char>(bg_additive);
  b->fg_additive = static_cast<char>(fg_additive);
  b->pulse_amount = pulse_amount;
  b->pulse_speed = pulse_speed;
  b->noclick = btn_def_noclick;
  b->noclickthru = btn_def_noclickthru;
  b->noemptyclick = btn_def_noemptyclick;
  b->id = id;
  b->update = update ? update : btn_action;
  b->spriteid = static_cast<int>(default_backing);
  b->textmode = 1;

  // The callback sees BTN_INIT before the button is counted.
  button_init(b);
  btn_count++;
  return b;
}

BTN* button(float column, float row, int id, const char* name) {
  return button_ex(column, row, id, name, nullptr);
}

// Makes plain text: sprite 0 draws no backing, and the squeeze of 1000 clamped to 1 keeps the text
// at full width even when it overflows its cell. A later button_set_text or resize brings back the
// default squeeze.
BTN* button_label(float column, float row, const char* text) {
  BTN* b = button_ex(column, row, 0, text, nullptr);
  if (!b) return nullptr;
  b->spriteid = 0;
  b->noclick = 1;
  button_set_squeeze_x(b, 1000, 1.0f);
  return b;
}

// Takes the next cell from the number of buttons already in the table, however they were placed.
// With 4 across and 5 buttons present, the new one lands in column 1, row 1.
BTN* button_grid_ex(int id, const char* name, BTN_CALLBACK update) {
  int across = grid_cells(btn_across);
  return button_ex(static_cast<float>(btn_count % across), static_cast<float>(btn_count / across),
                   id, name, update);
}

BTN* button_grid(int id, const char* name) {
  return button_grid_ex(id, name, nullptr);
}

void button_init(BTN* b) {
  if (b->update) b->update(b, BTN_INIT);
  // Fits the label again, since the callback may have changed the name or font. This also replaces
  // a squeeze the callback set during BTN_INIT.
  button_set_text(b, b->name);
}

// Keeps the pointer, not a copy, so the string must outlive its use by the button.
void button_set_text(BTN* b, const char* text) {
  b->name = text;
  button_set_squeeze(b, default_squeeze, default_clamp);
}

// The shrink is in turtle units and comes off each side: w = 240, shrink 1 and a turtle scale of 2
// give rx = 118. Hit testing and the backing use rx, while the label is fitted to the full w.
void button_set_w_ex(BTN* b, float w, float shrink) {
  b->w = w;
  b->rx = static_cast<float>(w * 0.5f - shrink * turtle.scalex);
  button_set_text(b, b->name);
}

void button_set_w(BTN* b, float w) {
  button_set_w_ex(b, w, default_shrink);
}

void button_set_h_ex(BTN* b, float h, float shrink) {
  b->h = h;
  b->ry = static_cast<float>(h * 0.5f - shrink * turtle.scaley);
  button_set_text(b, b->name);
}

void button_set_h(BTN* b, float h) {
  button_set_h_ex(b, h, default_shrink);
}

// The label's size at the toolkit font scale. A text that cannot be
// measured (no text, no font, or a turtle scale of 0) counts as 0 and is
// not squeezed.
static float squeeze_of(float measured, float font_scale, double turtle_scale, float cell,
                        float squeeze, float clamp) {
  float tw = static_cast<float>(measured * font_scale / turtle_scale);
  if (!(std::isfinite(tw) && tw != 0)) return 1.0f;
  // Only labels too wide or tall for the cell shrink at the usual 0.8 and clamp 1: a text of 160
  // in a cell of 100 gets 0.5, while one of 40 would get 2 and is held at 1.
  return std::fmin(cell / tw * squeeze, clamp);
}

void button_set_squeeze_x(BTN* b, float squeeze, float clamp) {
  b->squeezex =
      squeeze_of(glyphs_w(b->font, b->name), font_scalex, turtle.scalex, b->w, squeeze, clamp);
}

void button_set_squeeze_y(BTN* b, float squeeze, float clamp) {
  b->squeezey =
      squeeze_of(glyphs_h(b->font, b->name), font_scaley, turtle.scaley, b->h, squeeze, clamp);
}

void button_set_squeeze(BTN* b, float squeeze, float clamp) {
  button_set_squeeze_x(b, squeeze, clamp);
  button_set_squeeze_y(b, squeeze, clamp);
}

// ---- Pointer events ----

static void clear_touch_ids(BTN* b) {
  b->touch_down_id = 0;
  b->touch_hold_id = 0;
  b->touch_up_id = 0;
}

// Offers the event to the buttons under the point, newest first, and returns how many were passed
// before one stopped it. With 5 buttons, a stop at index 3 returns 1; a result equal to the button
// count means nothing stopped it.
int button_do_click_ex(int x, int y, char touchid, int action) {
  // Shifted by one so that 0 can mean no touch in the id fields.
  const char T = static_cast<char>(touchid + 1);
  const int count = btn_count;
  for (int i = count - 1; i >= 0; i--) {
    BTN* b = &btns[i];
    const int passed = count - 1 - i;
    float bx = b->x + b->scrollx;
    float by = b->y + b->scrolly;
    if (!(bx - b->rx <= x && x <= bx + b->rx && by - b->ry <= y && y <= by + b->ry)) {
      // Leaving the button forgets the press, so sliding back on and releasing does not count as
      // owned.
      clear_touch_ids(b);
      continue;
    }
    // A negative id makes the button invisible to the pointer: it records no touch and lets the
    // event through even with noclickthru set.
    if (b->id < 0) continue;

    b->touchx = static_cast<float>(x);
    b->touchy = static_cast<float>(y);
    b->touchcount++;
    b->last_action = static_cast<char>(action);

    if (action != BTN_UP) {
      if (!b->noclick && !b->disabled) {
        b->pulse = 1;
        if (b->update) {
          if (action == BTN_DOWN) {
            b->touch_down_id = T;
            b->update(b, BTN_DOWN);
          } else {
            b->touch_hold_id = T;
            // With noemptyclick, a hold reaches the callback only if the same touch went down on
            // this button, not if it slid on from elsewhere.
            if (!b->noemptyclick || b->touch_down_id == T) b->update(b, action);
          }
        }
      }
    } else {
      // Ownership needs both a down and a hold from this touch before the release.
      bool owned = b->touch_down_id == T && b->touch_hold_id == T;
      if ((owned || !b->noemptyclick) && !b->disabled && !b->noclick) {
        b->touch_up_id = T;
        unsigned int counter = btn_reset_counter;
        // The result decides what follows: 0 skips the state switch and the pulse, a negative
        // value ends the delivery here, and a positive one pulses the button and lets the event go
        // on to those below. No callback counts as 1.
        int r = b->update ? b->update(b, BTN_UP) : 1;
        if (r == 0) {
          clear_touch_ids(b);
        } else if (btn_reset_counter != counter) {
          // The callback rebuilt the table: the records below are a new layout.
          clear_touch_ids(&btns[i]);
          // Stops at once, because i and count describe the old table.
          return passed;
        } else if (b->state && !b->disabled) {
          // Tested before the negative result, so a callback that returns less than 0 still
          // triggers the button's state switch.
          vok_log("'%s' -> state switch\n", b->name ? b->name : "");
          state_switch(b->state);
          clear_touch_ids(&btns[i]);
          return passed;
        } else if (r < 0) {
          clear_touch_ids(b);
          return passed;
        } else {
          b->pulse = 1;
          clear_touch_ids(b);
        }
      }
    }
    // Applies to noclick and disabled buttons too, so they can shield whatever lies beneath them.
    if (b->noclickthru) return passed;
  }
  return count;
}

int button_do_click(int x, int y, int action) {
  return button_do_click_ex(x, y, 0, action);
}

// ---- Tick ----

void buttons_update() {
  float dt = 1.0f / static_cast<float>(vok_logic_rate());
  for (int i = 0; i < btn_count; i++) {
    BTN* b = &btns[i];
    if (b->flash) {
      b->pulse *= 1 - dt;
    } else {
      // At 60 ticks a second and speed 1 the pulse keeps 0.8 of itself each tick and falls from 1
      // to 0 in 21 ticks; a flashing button takes about 4.6 seconds.
      b->pulse *= 1 - 12 * dt * b->pulse_speed;
    }
    // Ends the endless decay, and also catches a factor below zero when pulse_speed is high for
    // the tick rate.
    if (b->pulse < 0.01f) b->pulse = 0;
    if (b->update) b->update(b, BTN_UPDATE);
    // Cleared after the callback, so BTN_UPDATE can still see the touches that arrived since the
    // last tick.
    b->last_action = 0;
    b->touchcount = 0;
  }
}

// ---- Drawing ----

// The turtle's sine lookup; the angle is folded first so that a long-running
// program keeps its rainbow instead of overflowing the table index.
static float rainbow_sine(double degrees) {
  return sine_deg(std::fmod(degrees, 360.0));
}

static void set_colour(const RGBA& c) {
  turtle_set_rgba(c.r, c.g, c.b, c.a * fade_);
}

static void label_colour(const BTN* b) {
  // A flashing label ignores the disabled and highlight colours: it mixes fg with the rainbow by
  // the pulse and returns to plain fg when the pulse runs out.
  if (!b->flash) {
    set_colour(b->disabled ? b->dis_fg : b->highlight ? b->hi_fg : b->fg);
    return;
  }
  if (b->pulse * b->pulse_amount > 0) {
    // Degrees, a little over four turns of the rainbow a second; the three channels run 120
    // degrees apart.
    double t = 1460.0 * vok_seconds();
    float rr = 0.5f + 0.5f * rainbow_sine(t);
    float rg = 0.5f + 0.5f * rainbow_sine(t + 120);
    float rb = 0.5f + 0.5f * rainbow_sine(t + 240);
    turtle_set_rgba(vok_lerp(b->pulse, b->fg.r, rr), vok_lerp(b->pulse, b->fg.g, rg),
                    vok_lerp(b->pulse, b->fg.b, rb), b->fg.a * fade_);
    return;
  }
  set_colour(b->fg);
}

void buttons_draw() {
  SPRITE* sprites = btn_sprites_ ? btn_sprites_ : font_ ? font_->glyphs : nullptr;
  if (!sprites) return;
  // Position, scale and colour are changed freely below, by callbacks as well, so the whole turtle
  // is put back at the end.
  TURTLE saved = turtle;
  turtle_set_angle(0);
  for (int i = 0; i < btn_count; i++) {
    BTN* b = &btns[i];
    float bx = b->x + b->scrollx;
    float by = b->y + b->scrolly;
    if (bx + b->w < 0 || bx - b->w > vok_w() || by + b->h < 0 || by - b->h > vok_h()) continue;
    // A pressed button shrinks about its centre: pulse 1 with amount 0.4 draws it at 0.6 size. A
    // flashing one keeps its size.
    float k = b->flash ? 1.0f : 1 - b->pulse * b->pulse_amount;

    if (b->spriteid > 0) {
      SPRITE* s = &sprites[b->spriteid];
      turtle_set_pos_unscaled(bx, by);
      // Stretches the sprite's box to 2 * rx pixels: rx = 118 and a box 32 wide give a scale of
      // 7.375.
      turtle.scalex = (2 * b->rx / s->boxw) * k;
      turtle.scaley = (2 * b->ry / s->boxh) * k;
      set_colour(b->disabled ? b->dis_bg : b->highlight ? b->hi_bg : b->bg);
      // The callback runs with position, scale and colour ready, and a nonzero result means it
      // drew the backing itself.
      bool drawn = b->update && b->update(b, BTN_DRAW_SHAPE) != 0;
      if (!drawn) sprite_batch_plot(s, 0, b->bg_additive);
    }

    // Textmode 0 anchors the label at the left edge, 2 at the right edge, and other values at the
    // centre; the edges move in with the press.
    float lx = b->textmode == 0 ? bx - k * b->rx : b->textmode == 2 ? bx + k * b->rx : bx;
    turtle_set_pos_unscaled(lx, by);
    float p = b->flash ? 1.0f : 1 - b->pulse * b->pulse_amount;
    turtle.scalex = b->font_scalex * p * b->squeezex;
    turtle.scaley = b->font_scaley * p * b->squeezey;
    label_colour(b);
    // A nonzero result replaces the label; the callback is asked even when the button has no name.
    if (b->update && b->update(b, BTN_DRAW_TEXT) != 0) continue;
    if (!b->name) continue;
    if (b->namelen != 0) {
      glyphs_batch_plot_ex(b->font, b->name, b->namelen, b->textmode, b->fg_additive);
    } else {
      glyphs_batch_plot(b->font, b->name, b->textmode, b->fg_additive);
    }
  }
  turtle = saved;
}
