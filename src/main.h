// main: the application's start-up and shut-down, the title screen, the
// front end every screen's update goes through, and the button style the
// screens share.
//
// app_state_init brings up sound, loads the pictures into atlas 0, restores
// the settings and shows the title screen; app_state_exit writes the
// settings after the framework has shut down. Each screen's update calls
// main_update_with_buttons(1) once per tick: debug keys, the pointer into
// the buttons, and the layout (global_scale, landscape, play_w, play_h),
// recomputed whenever the window size changes, in which case it returns 1
// and the screen lays its buttons out again, starting with
// main_buttons_start. Main thread only.
#pragma once

#include "main_text.h"
#include "state.h"

struct BTN;
struct SPRITE;

// Whole-number zoom at which screens draw: the window's longer side / 480.
extern float global_scale;
// Multiplier applied to the computed zoom.
extern int global_scale_base;
// 1 when the window is wider than high.
extern int landscape;
// The window size divided by global_scale: the play area in drawing units.
extern int play_w, play_h;
// The title screen's countdown in ticks.
extern int counter;
// The font's glyph of character code 32.
extern SPRITE* glyphs;
// The application sprites: the glyph of character code 128 onwards (cell
// icons 0-15, empty-cell icons 16-31, backings 32-34, frame pieces 35-37).
extern SPRITE* sprites;
// The maker's logo followed by the four title icons; icons_spriteid is the
// logo's id in the sprite table.
extern SPRITE* icons;
extern int icons_spriteid;

// Application sprite numbers of the button style.
enum {
  MAIN_SPRITE_BACKING = 32,
  MAIN_SPRITE_EDITOR_BACKING = 33,
  MAIN_SPRITE_LABEL_BACKING = 34,
  MAIN_SPRITE_FRAME = 35,  // corner; +1 top and bottom edge, +2 left and right edge
};

// The title screen: 30 ticks, then the game screen.
extern STATE main_state;

void app_state_init();
void app_state_exit();
// For hosts that ask for a save while running; not called on this platform.
void app_state_save();
void app_state_info(const char* str);
int app_load_url(const char* str);

// The layout step for a window of w by h pixels: when the size differs from
// the one last seen, recomputes global_scale, landscape, play_w and play_h,
// logs the new layout and returns 1; else 0.
int adjust_layout(int w, int h);
// Debug keys F12 and F5, then the layout step. 1 when the layout changed.
int main_update();
// F1 and F9, the first num_touches pointer slots into the buttons, then
// main_update and buttons_update; main_update's result. When a click has
// switched screens in a tick whose layout changed, the new screen is
// entered again (laid out for the new layout) and the result is 0.
int main_update_with_buttons(int num_touches);

// Empties the button table and sets the application's toolkit defaults;
// every screen layout calls it first.
void main_buttons_start();
// The default button callback; screen callbacks pass what they do not
// handle on to it and return its result.
int main_btn_default(BTN* b, int actionid);
// A framed tile at the turtle the toolkit set up for the backing: backing
// sprite backingid, corner edgesid, edges edgesid + 1 (top, bottom) and
// edgesid + 2 (left, right).
void main_btn_frame_draw_ex(BTN* b, int backingid, int edgesid);
