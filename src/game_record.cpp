// game_record: the application record, its defaults and its settings file settings.cfg.
#include "game_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file.h"
#include "life.h"
#include "log.h"
#include "vok.h"
#include "wrapper.h"

GAME game;
int config_changed;

static const char SETTINGS_FILE[] = "settings.cfg";
// Held by the copy of the program that owns the settings folder.
static const char SETTINGS_LOCK[] = "settings.cfg.lock";

enum { NAME_SIZE = 1024 };

// The settings file's full name; false when there is no per-user folder.
static bool settings_name(char (&name)[NAME_SIZE]) {
  const char* folder = wrapper_file_save_path();
  if (!folder) return false;
  snprintf(name, sizeof name, "%s%s", folder, SETTINGS_FILE);
  return true;
}

// The lock as the first load found it: 1 held by us, 0 not tried yet, -1
// another copy holds it (this one must not save), -2 not to be had (no
// folder, say: saving goes ahead and fails or not on its own).
static int lock_ = 0;

// What a save cut short by a power cut left: only the copy that owns the
// folder may remove it, another one could be saving.
static void remove_stale_temps() {
  char name[NAME_SIZE];
  if (!settings_name(name)) return;
  // Only our own folder: a save through a link that was cut short leaves its
  // temporary file beside the link's target, in a folder of the user's, and
  // that is not ours to clear.
  file_remove_stale_temps(name);
}

static void take_lock() {
  if (lock_ != 0) return;
  int r = file_lock_save(SETTINGS_LOCK);
  lock_ = r > 0 ? 1 : r == 0 ? -1 : -2;
  if (lock_ == 1) remove_stale_temps();
  if (lock_ != -1) return;
  vok_log("%s is in use by another copy: this copy will not save\n", SETTINGS_FILE);
  vok_error("%s: another copy is running with the settings in %s: this copy will not save\n",
            vok_app_name(), wrapper_file_save_path());
}

void game_reset() {
  VOK_TRACE("game_reset");
  life_init();
  life_reset();
  memset(&game, 0, sizeof(game));
  config_changed = 1;
  game.freq = 60;
  game.bparams[3] = 1;
  game.sparams[2] = 1;
  game.sparams[3] = 1;
  game.show_steps = 1;
}

static char* append_digits(char* s, const unsigned char* flags) {
  for (int d = 0; d <= 8; d++)
    if (flags[d]) *s++ = static_cast<char>('0' + d);
  return s;
}

void game_update_config() {
  if (!config_changed) return;
  VOK_TRACE("game_update_config");
  config_changed = 0;
  static const char border_letter[3] = {'w', 'd', 'l'};
  char rule[32];  // "b" 9 digits "s" 9 digits, border letter
  char* s = rule;
  *s++ = 'b';
  s = append_digits(s, game.bparams);
  *s++ = 's';
  s = append_digits(s, game.sparams);
  unsigned int border = static_cast<unsigned int>(game.border_mode);
  *s++ = border < 3 ? border_letter[border] : 'w';
  *s = 0;
  vok_log("CONFIG SET: %s\n", rule);
  life_parse_rule(rule);
}

void game_freeze_cells() {
  memset(game.cells, 0, sizeof(game.cells));
  game.step_count = life_step_count();
  for (int y = 0; y < LIFE_H; y++)
    for (int x = 0; x < LIFE_W; x++) game.cells[x][y] = static_cast<unsigned char>(life_cell(x, y));
}

void game_thaw_cells() {
  life_set_step_count(game.step_count);
  for (int y = 0; y < LIFE_H; y++)
    for (int x = 0; x < LIFE_W; x++) life_set_cell(x, y, game.cells[x][y]);
}

// The old file stays; the log and the error stream say why.
static void save_failed(const char* why, const char* detail) {
  vok_log("save_settings failed (%s): %s left as it was\n", why, SETTINGS_FILE);
  const char* folder = wrapper_file_save_path();
  vok_error("%s: the settings were not saved (%s: %s): %s%s left as it was\n", vok_app_name(), why,
            detail, folder ? folder : "", SETTINGS_FILE);
}

// Where the save goes: settings.cfg, or the file it links to (dotfile
// managers keep settings that way), made when it is not there yet, so that
// the link stays. 0 when there is nowhere to save, after saying why.
static int save_target(char* target, size_t size) {
  char name[NAME_SIZE];
  if (!settings_name(name)) {
    save_failed("no per-user folder", "the home folder is missing or its name too long");
    return 0;
  }
  if (file_link_target(name, target, size) >= 0) return 1;
  const char* detail = file_not_regular_error(errno) ? "it is a link to what is not a regular file"
                       : errno == ENOENT ? "it is a link into a folder that is not there"
                                         : strerror(errno);
  save_failed("cannot replace it", detail);
  return 0;
}

static const char* rename_error(int err) {
  return file_not_regular_error(err) ? "it is not a regular file" : strerror(err);
}

void release_settings() {
  if (lock_ == 1) file_unlock_save();
}

void save_settings() {
  VOK_TRACE("save_settings");
  if (lock_ == -1) {
    vok_log("save_settings: another copy owns %s: not saved\n", SETTINGS_FILE);
    return;
  }
  game_freeze_cells();
  char target[NAME_SIZE];
  if (!save_target(target, sizeof target)) return;
  char temp[NAME_SIZE];
  FILER* f = file_create_temp(target, temp, sizeof temp);
  if (!f) {
    save_failed("cannot open the temporary file", strerror(errno));
    return;
  }
  int written = file_write(f, &game, sizeof(game));
  int synced = written == int(sizeof(game)) ? file_sync(f) : -1;
  int err = errno;
  file_close(f);
  if (synced != 1) {
    char why[64];
    if (written != int(sizeof(game)))
      snprintf(why, sizeof(why), "%d of %d bytes written", written, int(sizeof(game)));
    else
      snprintf(why, sizeof(why), "cannot flush it to disk");
    save_failed(why, strerror(err));
    file_delete(temp);
    return;
  }
  if (file_rename(temp, target) != 0) {
    save_failed("cannot replace it", rename_error(errno));
    file_delete(temp);
    return;
  }
  vok_log("wrote %d bytes\n", written);
  dump("settings", &game, sizeof(game));
}

// Brings a field read from a file into its range, so that it never indexes
// a table out of bounds nor stalls a tick with thousands of steps.
static void clamp_field(int32_t* field, int32_t lo, int32_t hi, const char* name) {
  int32_t v = *field < lo ? lo : *field > hi ? hi : *field;
  if (v == *field) return;
  vok_log("settings: %s %d out of range, using %d\n", name, *field, v);
  *field = v;
}

static void clamp_settings() {
  if (game.border_mode < 0 || game.border_mode > 2) {
    vok_log("settings: border_mode %d out of range, using 0 (wrap)\n", game.border_mode);
    game.border_mode = 0;
  }
  clamp_field(&game.freq, 1, 60, "freq");
  clamp_field(&game.fg, 0, 7, "fg");
  clamp_field(&game.bg, 0, 8, "bg");
  clamp_field(&game.icon_cell, 0, 15, "icon_cell");
  clamp_field(&game.icon_grid, 0, 15, "icon_grid");
}

int load_settings() {
  VOK_TRACE("load_settings");
  take_lock();
  int taken = -1;
  FILER* f = file_open_save_read(SETTINGS_FILE);
  if (!f && file_not_regular_error(errno)) {
    vok_log("%s is not a regular file: defaults kept\n", SETTINGS_FILE);
  } else if (f) {
    // Read into a copy, so that a file that fails half-way changes nothing.
    GAME loaded = game;
    int n = file_read(f, &loaded, sizeof(loaded));
    int failed = file_error(f);
    int err = errno;
    file_close(f);
    if (failed) {
      vok_log("%s cannot be read (%s): defaults kept\n", SETTINGS_FILE, strerror(err));
    } else if (n == 0) {
      vok_log("%s is empty: defaults kept\n", SETTINGS_FILE);
    } else {
      game = loaded;
      clamp_settings();
      game_thaw_cells();
      vok_log("read %d bytes\n", n);
      dump("settings", &game, sizeof(game));
      taken = n;
    }
  }
  game_update_config();
  return taken;
}

void dump(const char* desc, const void* addr, int len) {
  const unsigned char* p = static_cast<const unsigned char*>(addr);
  char text[17];
  int i = 0;
  if (desc) vok_print("%s (%d bytes):\n", desc, len);
  if (len <= 0) return;
  for (; i < len; i++) {
    if (i % 16 == 0) {
      if (i != 0) vok_print("  %s\n", text);
      vok_print("  %04x ", i);
    }
    vok_print(" %02x", p[i]);
    text[i % 16] = (p[i] >= 0x20 && p[i] <= 0x7e) ? static_cast<char>(p[i]) : '.';
    text[i % 16 + 1] = 0;
  }
  for (; i % 16 != 0; i++) vok_print("   ");
  vok_print("  %s\n", text);
}
