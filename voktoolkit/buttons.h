// buttons: every on-screen control is a button of one fixed table of 300.
//
// A screen empties the table with buttons_start and refills it when it lays
// itself out: it sets the toolkit defaults, a layout box (fractions of the
// display) and a grid inside it, then creates buttons at grid positions.
// Each tick the screen hands the pointer's event to button_do_click and calls
// buttons_update; each frame it calls buttons_draw, which queues backings and
// labels into the sprite batches through the turtle. A button's one callback
// receives numbered actions (BTN_INIT ... BTN_DRAW_TEXT) and may draw itself.
// Uses the run loop (display size, logic rate, states), the turtle, the
// sprite batches and glyph text. Main thread only.
#pragma once

#include <cstdint>

struct STATE;
struct SPRITE;
struct SPRITEFONT;

struct RGBA {
  float r, g, b, a;
};

// Fractions of the display: (0, 0, 1, 1) is the whole display.
struct BTN_BOX {
  float left, top, right, bottom;
};

enum {
  BTN_INIT = 0,
  BTN_DOWN = 1,
  BTN_HOLD = 2,
  BTN_UP = 3,
  BTN_UPDATE = 4,
  BTN_DRAW_SHAPE = 5,
  BTN_DRAW_TEXT = 6,
  BTN_CUSTOM = 1000,
};

enum { BTN_MAX = 300 };

struct BTN;
typedef int (*BTN_CALLBACK)(BTN* b, int action);

struct BTN {
  int btnnum;
  int id;  // negative: invisible to the pointer
  int spriteid;
  float x, y;
  float scrollx, scrolly;
  float w, h;
  float rx, ry;
  RGBA fg;
  RGBA bg;
  RGBA hi_bg;
  RGBA hi_fg;
  RGBA dis_bg;
  RGBA dis_fg;
  char bg_additive;
  char fg_additive;
  float pulse;
  float pulse_amount;
  float pulse_speed;
  char flash;
  float squeezex, squeezey;
  float font_scalex, font_scaley;
  float touchx, touchy;
  char highlight;
  char disabled;
  char noclick;
  char noclickthru;
  char noemptyclick;
  char textmode;
  char last_action;
  char touch_down_id;
  char touch_hold_id;
  char touch_up_id;
  int touchcount;
  const char* name;  // never copied: must outlive the button
  int namelen;
  const char* url;
  int urllen;
  const char* tooltip;
  STATE* state;
  BTN_CALLBACK update;
  void* data;
  union {
    int32_t hint;
    int8_t hintbyte[4];
    int16_t hintword[2];
  };
  union {
    int32_t info;
    int8_t infobyte[4];
    int16_t infoword[2];
  };
  int icon;
  unsigned int ticks;
  double timestamp;
  SPRITEFONT* font;
  BTN* root;
};

// Table and defaults.
void buttons_start();
void buttons_reset_to(int count);
int buttons_count();
unsigned int button_count();
BTN* button_get(unsigned int n);
void buttons_set_action(BTN_CALLBACK action);
void buttons_set_click_defaults(char noclick, char noclickthru, char noemptyclick);
void buttons_set_default_backing(int backing);
void buttons_set_default_shrink(float shrink);
void buttons_set_default_squeeze(float squeeze, float clamp);
void buttons_set_pulse(float depress, float speed);
void buttons_set_fg_additive(int on);
void buttons_set_bg_additive(int on);
void buttons_set_fade(float fade);
float buttons_fade();
void buttons_bg(float r, float g, float b, float a);
void buttons_fg(float r, float g, float b, float a);
void buttons_hi_bg(float r, float g, float b, float a);
void buttons_hi_fg(float r, float g, float b, float a);
void buttons_dis_bg(float r, float g, float b, float a);
void buttons_dis_fg(float r, float g, float b, float a);
void buttons_default_colours();
void buttons_set_sprites(SPRITE* sprites);
void buttons_set_font(SPRITEFONT* font);
void buttons_set_font_scale(float scale);
void buttons_set_font_scalex(float scale);
void buttons_set_font_scaley(float scale);

// Layout.
void button_set_box(float x1, float y1, float x2, float y2);
BTN_BOX* button_box();
float button_box_left();
float button_box_top();
float button_box_right();
float button_box_bottom();
void button_set_layout(int across, int down);
float button_layout_w();
float button_layout_h();

// Creation and sizing. The creators return none when the table is full.
BTN* button_ex(float column, float row, int id, const char* name, BTN_CALLBACK update);
BTN* button(float column, float row, int id, const char* name);
BTN* button_label(float column, float row, const char* text);
BTN* button_grid_ex(int id, const char* name, BTN_CALLBACK update);
BTN* button_grid(int id, const char* name);
void button_init(BTN* b);
void button_set_text(BTN* b, const char* text);
void button_set_w_ex(BTN* b, float w, float shrink);
void button_set_w(BTN* b, float w);
void button_set_h_ex(BTN* b, float h, float shrink);
void button_set_h(BTN* b, float h);
void button_set_squeeze_x(BTN* b, float squeeze, float clamp);
void button_set_squeeze_y(BTN* b, float squeeze, float clamp);
void button_set_squeeze(BTN* b, float squeeze, float clamp);

// Pointer events, tick and drawing.
int button_do_click_ex(int x, int y, char touchid, int action);
int button_do_click(int x, int y, int action);
void buttons_update();
void buttons_draw();
