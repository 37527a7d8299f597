// Any bytes, of any length, as settings.cfg under a temporary home folder,
// read at start-up: the load, the thaw of the grid and the rule update.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>

#include "file.h"
#include "fuzz_quiet.h"
#include "game_record.h"
#include "life.h"
#include "temp_home.h"
#include "vok.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  // Removed again when the run ends.
  static TempHome home;
  vok_set_app_name("vokterra");
  return 0;
}

static bool in_range(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILER* f = file_open_save_write("settings.cfg");
  if (!f) abort();
  if (file_write(f, data, unsigned(size)) != int(size)) abort();
  file_close(f);

  game_reset();
  int taken = load_settings();
  // An empty file is refused; anything else is taken up to the record's size.
  int expect = size == 0 ? -1 : int(size < sizeof(GAME) ? size : sizeof(GAME));
  if (taken != expect) abort();
  // What the program reads the record with stays inside its tables.
  if (!in_range(game.border_mode, 0, 2) || !in_range(game.freq, 1, 60) ||
      !in_range(game.fg, 0, 7) || !in_range(game.bg, 0, 8) || !in_range(game.icon_cell, 0, 15) ||
      !in_range(game.icon_grid, 0, 15))
    abort();
  if (config_changed) abort();
  // The grid and counter of a file that was taken are the engine's.
  for (int x = 0; x < LIFE_W && taken > 0; x++)
    for (int y = 0; y < LIFE_H; y++)
      if (life_cell(x, y) != game.cells[x][y]) abort();
  if (taken > 0 && life_step_count() != game.step_count) abort();
  life_step_cells();
  return 0;
}
