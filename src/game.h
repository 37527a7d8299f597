// game: the game screen: the cell grid in the middle and every control of
// the automaton around it, on two control pages (the rule page and the
// options page) laid out for a landscape or a portrait display.
//
// The controls change the game record (game_record.h) directly; each tick
// game_update lets them act, applies rule changes, carries out a pending
// clear or random fill and advances the engine (life.h) at the chosen
// speed; each frame game_render draws the controls, the grid cell by cell
// (turned a quarter on a portrait display) and the generation counter. The
// grid itself is a button, the cell editor, through which strokes draw or
// erase cells. Main thread only.
#pragma once

#include <cstddef>

#include "state.h"

struct BTN;

// A colour of the game palette and of the about screen.
struct RGB {
  float r, g, b;
};

enum {
  GAME_COLOURS = 9,  // palette entries; 8 is black, reachable only as background
};

// enter lays the buttons out, update is game_update, render game_render.
extern STATE game_state;
// Indexed by the record's fg (0 to 7) and bg (0 to 8).
extern RGB use_clr[GAME_COLOURS];
// 1: refill the grid at random on the next tick; -1: clear it.
extern int reset_life;
// 1: one step is due on the next tick when not running; cleared every tick.
extern int take_step;
// The cell editor of the current layout, over the grid.
extern BTN* editor_btn;
// Control page: 0 the rule page, 1 the options page. Not saved.
extern int layout_mode;

// Builds the whole control set for the display and the control page.
void layout_buttons();
void game_update();
void game_render();

// Button callbacks of the game screen; each passes what it does not handle
// to main_btn_default.
int btn_param(BTN* b, int actionid);   // a rule digit
int btn_toggle(BTN* b, int actionid);  // an on/off control
int btn_add(BTN* b, int actionid);     // a +/- control
// "%d" and then `suffix` (none when null), as snprintf writes them into
// `size` bytes of text.
void value_text(char* text, size_t size, int value, const char* suffix);
int btn_value_text(BTN* b, int actionid);   // the speed display
int btn_border_mode(BTN* b, int actionid);  // Wrap, Dead, Live
int btn_colour(BTN* b, int actionid);       // the FG and BG displays
int btn_life_icon(BTN* b, int actionid);    // the CELL and GRID displays
int btn_clear(BTN* b, int actionid);
int btn_reset(BTN* b, int actionid);
int btn_edit_cells(BTN* b, int actionid);  // the cell editor over the grid
