// life: the automaton: a grid of 48 by 30 cells, a birth list and a survival
// list of neighbour counts, the border mode, the random fill and the
// generation counter, with the compact rule string through which the rest
// of the program sets them. One automaton per process, shared by the game
// screen (which edits and steps it) and the game record (which saves and
// restores it). Knows nothing of drawing, buttons or files.
#pragma once

enum {
  LIFE_W = 48,
  LIFE_H = 30,
};

// What lies beyond the edge. Not the game record's own numbering.
enum {
  BORDER_DEAD = 0,
  BORDER_LIVE = 1,
  BORDER_WRAP = 2,
};

// Rule B3/S23, the standard rand() seeded from the clock, and a random fill
// at the fill percentage. The border mode and fill percentage stay. 0.
int life_init();
// 0 outside the grid, whatever the border.
int life_cell(int x, int y);
// All cells, column by column (LIFE_W columns of LIFE_H), as life_cell reads them.
const unsigned char* life_cells();
// 1, or 0 outside the grid (nothing changes).
int life_set_cell(int x, int y, int state);
// One generation; the counter goes up by one.
void life_step_cells();
// The widest store with which a step writes the cells back: 32 cells where
// the CPU has AVX2 (the default), or 8, from a table, on any machine. The
// cells are the same either way; tests narrow it to cover both. 0 only asks.
// Returns the width in use.
int life_write_width(int width);
// Counter 0, every cell alive with a chance of percent in 100 (0 or less
// clears, 100 or more fills).
void life_reset_random(int percent);
// A random fill at the fill percentage.
void life_reset();
unsigned int life_step_count();
void life_set_step_count(unsigned int sc);
// Applies a rule string, left to right, case-insensitively:
//   b<digits 0-8>  birth list (at most 9; "b" alone empties it)
//   s<digits 0-8>  survival list, likewise
//   d l w          dead, live or wrapped border
//   r              random fill now at the fill percentage
//   f<number>      the fill percentage for later fills (capped at 100)
// anything else is skipped. Then prints the rule summary. Returns 0.
int life_parse_rule(const char* argv);
