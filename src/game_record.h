// game_record: the application record GAME, everything the user chooses plus
// the frozen grid, and its settings file settings.cfg in the save folder,
// which is the record byte for byte.
//
// The game screen changes the fields directly and reads them every tick;
// the engine holds the live grid and counter, which are frozen into the
// record when the file is written and thawed out of it when it is read. The
// file is read once at start-up and written once at exit.
#pragma once

#include <cstddef>
#include <cstdint>

// The record as it lies in memory is the file: 4172 bytes, ints 32-bit
// little-endian, no header. Ranges are those the controls keep; values read
// from a file are brought into them.
struct GAME {
  unsigned char bparams[10];  // byte d set: a dead cell with d neighbours is born (0 to 8)
  unsigned char sparams[10];  // byte d set: a live cell with d neighbours survives
  int32_t border_mode;        // 0 wrap, 1 dead, 2 live
  int32_t freq;               // generations per second while running, 1 to 60
  int32_t running;
  int32_t show_steps;  // the generation counter is shown
  int32_t fg;          // cell colour, 0 to 7
  int32_t bg;          // background shade, 0 to 8
  int32_t icon_cell;   // 0 to 15
  int32_t icon_grid;   // 0 to 15
  int32_t icon_glow;
  int32_t pad[4];
  unsigned char cells[64][64];  // [x][y]; only x < 48 and y < 30 are used
  uint32_t step_count;
};

static_assert(sizeof(GAME) == 4172);
static_assert(offsetof(GAME, bparams) == 0);
static_assert(offsetof(GAME, sparams) == 10);
static_assert(offsetof(GAME, border_mode) == 20);
static_assert(offsetof(GAME, freq) == 24);
static_assert(offsetof(GAME, running) == 28);
static_assert(offsetof(GAME, show_steps) == 32);
static_assert(offsetof(GAME, fg) == 36);
static_assert(offsetof(GAME, bg) == 40);
static_assert(offsetof(GAME, icon_cell) == 44);
static_assert(offsetof(GAME, icon_grid) == 48);
static_assert(offsetof(GAME, icon_glow) == 52);
static_assert(offsetof(GAME, pad) == 56);
static_assert(offsetof(GAME, cells) == 72);
static_assert(offsetof(GAME, step_count) == 4168);

extern GAME game;
// The rule flags or the border changed: game_update_config tells the engine.
extern int config_changed;

// Defaults (rule B3/S23, wrap, speed 60, counter shown) and a fresh engine
// with a random grid; sets config_changed.
void game_reset();
// When config_changed is set: clears it and hands the record's rule string
// (for example "b3s23w") to the engine.
void game_update_config();
// Engine grid and counter into the record, and back.
void game_freeze_cells();
void game_thaw_cells();
// Writes settings.cfg whole or not at all: the previous file stays when the
// save fails. Nothing is written while another copy of the program owns the
// settings folder.
void save_settings();
// Lets go of the settings folder's lock, once the ending's save is done.
void release_settings();
// Reads settings.cfg into the record (a missing file keeps the defaults, and
// so does one that is not a regular file), thaws the grid and applies the
// rule. The first load of a process also takes the lock that tells a second
// copy with the same settings folder that it must not save. The number of
// bytes taken, or -1 when nothing was read.
int load_settings();
// Hex dump with a text column to standard output, without the log prefix.
void dump(const char* desc, const void* addr, int len);
