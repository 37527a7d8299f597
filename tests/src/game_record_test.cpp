// Tests of the game record and settings.cfg: defaults, load, save and bad files.
#include "game_record.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "life.h"
#include "log_capture.h"
#include "temp_home.h"
#include "vok.h"

namespace {

namespace fs = std::filesystem;

// One home folder for the whole program: the per-user folders are fixed at
// the first path request.
TempHome* home;
// Runs after static initialisation and before the first test. The folder has to exist and the
// application name has to be set before any test asks for a path, so both are done here and not in
// the fixture.
struct HomeEnvironment : testing::Environment {
  void SetUp() override {
    home = new TempHome;
    vok_set_app_name("vokterra");
  }
  void TearDown() override { delete home; }
};
// Registering from a static initialiser gets the environment in before main runs the tests.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const testing::Environment* const home_environment =
    testing::AddGlobalTestEnvironment(new HomeEnvironment);

std::string folder() {
  return home->path + "/.tillbrae/vokterra/";
}
std::string settings() {
  return folder() + "settings.cfg";
}

// One character per cell, column by column: cell (x, y) stands at index LIFE_H * x + y. Two grids
// can then be compared as strings, and live cells counted as '1' characters.
std::string engine_grid() {
  std::string s;
  for (int x = 0; x < LIFE_W; x++)
    for (int y = 0; y < LIFE_H; y++) s += char('0' + life_cell(x, y));
  return s;
}

// The raw bytes of a record are also its file format, so the result serves both to compare records
// and to write a settings.cfg.
std::string record_bytes(const GAME& g) {
  return std::string(reinterpret_cast<const char*>(&g), sizeof(g));
}

bool contains(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

// What the program does at start-up and at exit, with the log.
struct Start {
  // Bytes of settings.cfg taken into the record, or -1 when the defaults were kept.
  int taken;
  std::string log;
};

// The reset comes first because load_settings only lays the file's bytes over what is in memory:
// whatever a short or missing file does not supply must already hold its default.
Start start() {
  LogCapture capture;
  game_reset();
  int taken = load_settings();
  return {taken, capture.text()};
}

std::string quit() {
  LogCapture capture;
  save_settings();
  return capture.text();
}

// Each test starts with an empty settings folder apart from the lock file. Tests that loop over
// cases call SetUp again by hand, so it must also work on whatever the previous case left,
// including changed permissions.
class GameRecord : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::all);
    for (const auto& e : fs::directory_iterator(folder()))
      if (e.path().filename() != "settings.cfg.lock") fs::remove_all(e.path());
  }
};

TEST_F(GameRecord, FirstStartWithoutAFileKeepsTheDefaults) {
  Start s = start();
  EXPECT_EQ(s.taken, -1);
  EXPECT_TRUE(contains(s.log, "line ")) << s.log;
  EXPECT_TRUE(contains(s.log, ": game_reset\n"));
  EXPECT_TRUE(contains(s.log, ": load_settings\n"));
  EXPECT_TRUE(contains(s.log, "file_open_read '" + settings() + "': FAIL\n")) << s.log;
  EXPECT_TRUE(contains(s.log, "] CONFIG SET: b3s23w\n")) << s.log;
  // The summary goes out without the log prefix.
  EXPECT_TRUE(contains(s.log, "\nRULES: B3/S23, wrap border\nstep 0 (random fill %50)\n")) << s.log;
  // Start-up has already passed the rule on, so no change is left pending.
  EXPECT_EQ(config_changed, 0);
  GAME expect{};
  expect.bparams[3] = 1;
  expect.sparams[2] = expect.sparams[3] = 1;
  expect.freq = 60;
  expect.show_steps = 1;
  // The expected cells are all zero although the engine's grid is random: the random fill goes
  // into the engine only, not into the record.
  EXPECT_EQ(record_bytes(game), record_bytes(expect));
  std::string grid = engine_grid();
  int live = int(std::count(grid.begin(), grid.end(), '1'));
  // Half of the 48 * 30 = 1440 cells is 720, with a standard deviation of about 19, so bounds 320
  // away on either side do not fail by chance.
  EXPECT_GT(live, 400);
  EXPECT_LT(live, 1040);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(GameRecord, DumpOfTheDefaultRecord) {
  // The reset writes log lines of its own. Capturing them separately leaves only the dump in the
  // text examined next.
  log_of([&] { game_reset(); });
  std::vector<std::string> out = lines(log_of([&] { dump("settings", &game, sizeof(game)); }));
  // One header line plus 4172 / 16 rounded up, which is 261 rows.
  ASSERT_EQ(out.size(), 262u);
  EXPECT_EQ(out[0], "settings (4172 bytes):");
  // The birth flags start at byte 0 and the survival flags at byte 10, so B3/S23 sets bytes 3, 12
  // and 13.
  EXPECT_EQ(out[1], "  0000  00 00 00 01 00 00 00 00 00 00 00 00 01 01 00 00  ................");
  // Byte 0x18 = 24 is the low byte of freq: 60 is 3c, which prints as '<'.
  EXPECT_EQ(out[2], "  0010  00 00 00 00 00 00 00 00 3c 00 00 00 00 00 00 00  ........<.......");
  // The last row starts at 260 * 16 = 4160 = 0x1040 and holds the remaining 12 bytes. The 4
  // missing ones are padded with 3 spaces each, so that the text column stays aligned.
  std::string last = "  1040 ";
  for (int i = 0; i < 12; i++) last += " 00";
  last += std::string(12, ' ') + "  ............";
  EXPECT_EQ(out[261], last);
}

TEST_F(GameRecord, DumpOfShortBlocks) {
  // The cases cover the edges of the format: no header without a description, no rows for an empty
  // block, padding after a short row, and a dot for bytes just outside the printable range 0x20 to
  // 0x7e. The byte 0x80 is negative where char is signed, so it also checks that two hex digits
  // are printed and not a sign-extended value.
  struct Case {
    const char* desc;
    std::string bytes;
    std::string out;
  } cases[] = {
      {nullptr, "AB\x7f", "  0000  41 42 7f" + std::string(13 * 3, ' ') + "  AB.\n"},
      {"x", " ~\x1f\x80",
       "x (4 bytes):\n  0000  20 7e 1f 80" + std::string(12 * 3, ' ') + "   ~..\n"},
      {"sixteen", "0123456789abcdef",
       "sixteen (16 bytes):\n  0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  "
       "0123456789abcdef\n"},
      {"none", "", "none (0 bytes):\n"},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    dump(c.desc, c.bytes.data(), int(c.bytes.size()));
    EXPECT_EQ(capture.text(), c.out);
  }
}

// A record with every field away from its default, and a grid.
void change_everything() {
  memset(game.bparams, 0, sizeof(game.bparams));
  memset(game.sparams, 0, sizeof(game.sparams));
  game.bparams[3] = game.bparams[6] = 1;
  game.sparams[2] = game.sparams[3] = 1;
  game.border_mode = 1;
  game.freq = 17;
  game.running = 1;
  game.show_steps = 0;
  game.fg = 7;
  game.bg = 8;
  game.icon_cell = 15;
  game.icon_grid = 9;
  game.icon_glow = 1;
  config_changed = 1;
  // Empties the grid with a fill of 0 percent, so that the cells set next are the only live ones.
  life_reset_random(0);
  // Puts one live cell in each column, at a row that jumps by 7 and wraps: x = 4 gives y = 28, x =
  // 5 gives 35 % 30 = 5. The pattern is not symmetric, so swapped axes would show.
  for (int i = 0; i < LIFE_W; i++) life_set_cell(i, (i * 7) % LIFE_H, 1);
  life_set_cell(47, 29, 1);
  life_set_step_count(123456789);
}

// Copies the bytes out because a string's data need not be aligned for an int32_t. The caller must
// leave 4 bytes after the offset; the largest one used, 4168, ends exactly at 4172.
int32_t int_at(const std::string& bytes, size_t offset) {
  int32_t v;
  memcpy(&v, bytes.data() + offset, 4);
  return v;
}

TEST_F(GameRecord, RoundTripOfRuleOptionsGridAndCounter) {
  start();
  change_everything();
  // Taken before the save and the second start, because that start resets the engine and the
  // comparison needs the grid as it was.
  std::string grid = engine_grid();
  std::string log = quit();
  EXPECT_TRUE(contains(log, ": save_settings\n"));
  EXPECT_TRUE(contains(log, "] wrote 4172 bytes\n")) << log;
  EXPECT_TRUE(contains(log, "\nsettings (4172 bytes):\n  0000  00 00 00 01 00 00 01 00")) << log;
  EXPECT_FALSE(fs::exists(settings() + ".tmp"));

  std::string file = read_file(settings());
  ASSERT_EQ(file.size(), 4172u);
  std::string flags(20, '\0');
  // Births 3 and 6 are bytes 3 and 6; survivals 2 and 3 are bytes 10 + 2 and 10 + 3.
  flags[3] = flags[6] = flags[12] = flags[13] = 1;
  EXPECT_EQ(file.substr(0, 20), flags);
  // Pins the file layout: 32-bit fields from byte 20, then 64 * 64 cell bytes from 72 to 4167,
  // then the step counter at 4168. Moving a field would make existing settings files load wrongly,
  // and this table would catch it.
  struct Field {
    size_t offset;
    int32_t value;
  } fields[] = {{20, 1}, {24, 17}, {28, 1}, {32, 0}, {36, 7}, {40, 8}, {44, 15},
                {48, 9}, {52, 1},  {56, 0}, {60, 0}, {64, 0}, {68, 0}, {4168, 123456789}};
  for (const Field& f : fields) EXPECT_EQ(int_at(file, f.offset), f.value) << "offset " << f.offset;
  for (int x = 0; x < 64; x++)
    for (int y = 0; y < 64; y++) {
      // The record has room for 64 by 64 cells but the engine's grid is 48 by 30, so everything
      // beyond it must be zero. Cell (47, 29), the last real one, is at 72 + 64 * 47 + 29 = 3109.
      int expect = (x < LIFE_W && y < LIFE_H) ? life_cell(x, y) : 0;
      ASSERT_EQ(file[72 + 64 * x + y], expect) << x << "," << y;
    }

  // This start resets record and engine before it loads, so values that match afterwards can only
  // have come from the file.
  Start s = start();
  EXPECT_EQ(s.taken, 4172);
  EXPECT_EQ(record_bytes(game), file);
  EXPECT_EQ(engine_grid(), grid);
  EXPECT_EQ(life_step_count(), 123456789u);
  EXPECT_TRUE(contains(s.log, "file_open_read '" + settings() + "': OK\n")) << s.log;
  EXPECT_TRUE(contains(s.log, "] read 4172 bytes\n")) << s.log;
  EXPECT_TRUE(contains(s.log, "] CONFIG SET: b36s23d\n")) << s.log;
  EXPECT_TRUE(contains(s.log, "\nRULES: B36/S23, dead border\nstep 123456789\n")) << s.log;
}

// Resets the global record as a side effect and returns a copy, which a test can alter and write
// to disk without touching what is in memory.
GAME defaults() {
  log_of([&] { game_reset(); });
  return game;
}

TEST_F(GameRecord, ShortFileSetsOnlyWhatItHolds) {
  GAME g = defaults();
  memset(g.bparams, 0, 20);
  g.bparams[1] = g.sparams[8] = 1;
  g.border_mode = 2;
  g.freq = 5;  // beyond the 24 bytes written
  // 24 bytes are the 20 rule flags and border_mode. The file ends just before freq, so the 5 set
  // above is never written and freq must stay 60.
  write_file(settings(), record_bytes(g).substr(0, 24));
  GAME expect = defaults();
  memcpy(&expect, &g, 24);
  Start s = start();
  EXPECT_EQ(s.taken, 24);
  EXPECT_EQ(record_bytes(game), record_bytes(expect));
  // The thaw copies the record's zero cells.
  EXPECT_EQ(engine_grid(), std::string(LIFE_W * LIFE_H, '0'));
  EXPECT_TRUE(contains(s.log, "] read 24 bytes\n"));
  EXPECT_TRUE(
      contains(s.log, "] CONFIG SET: b1s8l\nRULES: B1/S8, live border\nstep 0 (random fill %50)\n"))
      << s.log;
}

TEST_F(GameRecord, LongerFileIsReadUpToTheRecord) {
  GAME g = defaults();
  g.freq = 33;
  // The 14 extra bytes make a file of 4186, but the count taken stays at the size of the record.
  write_file(settings(), record_bytes(g) + "trailing bytes");
  EXPECT_EQ(start().taken, 4172);
  EXPECT_EQ(game.freq, 33);
}

TEST_F(GameRecord, CellsOutsideTheGridAreIgnoredAndWrittenBackAsZero) {
  GAME g = defaults();
  // These three lie outside the grid in x, in y and in both: valid places in the 64 by 64 array
  // that have no cell in the engine.
  g.cells[50][3] = 1;
  g.cells[3][40] = 1;
  g.cells[63][63] = 1;
  g.cells[47][29] = 1;
  g.cells[0][0] = 5;  // any non-zero cell is alive
  write_file(settings(), record_bytes(g));
  start();
  EXPECT_EQ(life_cell(47, 29), 1);
  EXPECT_NE(life_cell(0, 0), 0);
  // Nothing is changed between load and save. The stray cells disappear because the save fills the
  // record's cells from the engine, which never received them.
  quit();
  std::string file = read_file(settings());
  for (auto [x, y] : {std::pair{50, 3}, {3, 40}, {63, 63}})
    EXPECT_EQ(file[72 + 64 * x + y], 0) << x << "," << y;
  EXPECT_EQ(file[72 + 64 * 47 + 29], 1);
  EXPECT_NE(file[72], 0);
}

// Two policies are pinned: a number outside its range goes to the nearest end (freq 100000 becomes
// 60, -5 becomes 1), while an unknown border_mode goes to 0, wrap, so 3 becomes 0 and not 2. The
// member pointer lets one loop cover all the fields.
TEST_F(GameRecord, OutOfRangeFieldsAreBroughtIntoRange) {
  struct Case {
    int32_t GAME::*field;
    const char* name;
    int32_t in, out;
  } cases[] = {
      {&GAME::border_mode, "border_mode", 3, 0},
      {&GAME::border_mode, "border_mode", -1, 0},
      {&GAME::freq, "freq", 0, 1},
      {&GAME::freq, "freq", 100000, 60},
      {&GAME::freq, "freq", -5, 1},
      {&GAME::fg, "fg", 8, 7},
      {&GAME::fg, "fg", -1, 0},
      {&GAME::bg, "bg", 9, 8},
      {&GAME::icon_cell, "icon_cell", 16, 15},
      {&GAME::icon_grid, "icon_grid", -3, 0},
      {&GAME::icon_grid, "icon_grid", INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    GAME g = defaults();
    g.*c.field = c.in;
    g.running = 5;  // fields without a range keep the file's value
    g.bparams[4] = 9;
    write_file(settings(), record_bytes(g));
    Start s = start();
    EXPECT_EQ(game.*c.field, c.out) << c.name << " " << c.in;
    EXPECT_EQ(game.running, 5);
    EXPECT_EQ(game.bparams[4], 9);
    EXPECT_TRUE(contains(s.log, std::string("settings: ") + c.name + " " + std::to_string(c.in) +
                                    " out of range, using " + std::to_string(c.out)))
        << s.log;
    // The flag value 9 set for birth digit 4 counts as on, hence b34: any non-zero flag enables
    // its digit.
    EXPECT_TRUE(contains(s.log, "] CONFIG SET: b34s23w\n")) << s.log;
  }
}

TEST_F(GameRecord, OutOfRangeBorderInMemoryIsTakenAsWrap) {
  defaults();
  game.border_mode = 7;
  // Without this flag game_update_config does nothing. The first call clears it, which is why the
  // second one logs nothing.
  config_changed = 1;
  EXPECT_TRUE(contains(log_of([&] { game_update_config(); }), "] CONFIG SET: b3s23w\n"));
  // Nothing to do without a change.
  EXPECT_EQ(log_of([&] { game_update_config(); }), "");
}

TEST_F(GameRecord, BadFilesKeepTheDefaultsAndTheRandomGrid) {
  // The FIFO case also guards against a hang: a plain blocking open for reading would wait for a
  // writer that never comes. The symlink loop is a link to itself, which cannot be opened at all.
  struct Case {
    const char* what;
    void (*make)(const std::string& name);
    const char* line;
  } cases[] = {
      {"empty", [](const std::string& n) { write_file(n, ""); },
       "settings.cfg is empty: defaults kept"},
      {"directory", [](const std::string& n) { fs::create_directory(n); },
       "] settings.cfg is not a regular file: defaults kept\n"},
      {"FIFO", [](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); },
       "] settings.cfg is not a regular file: defaults kept\n"},
      {"symlink loop", [](const std::string& n) { fs::create_symlink(n, n); }, "': FAIL"},
      {"unreadable",
       [](const std::string& n) {
         // Full-sized and filled with ones, so that if it were read after all the record would
         // visibly change.
         write_file(n, std::string(4172, '\1'));
         fs::permissions(n, fs::perms::none);
       },
       "': FAIL"},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "unreadable" && geteuid() == 0) continue;  // root reads it anyway
    SetUp();
    c.make(settings());
    // start() is not used here because the random grid differs at each reset: it has to be noted
    // between the reset and the load to show that the load left it alone.
    LogCapture capture;
    game_reset();
    GAME before = game;
    std::string grid = engine_grid();
    EXPECT_EQ(load_settings(), -1) << c.what;
    std::string log = capture.text();
    EXPECT_EQ(record_bytes(game), record_bytes(before)) << c.what;
    EXPECT_EQ(engine_grid(), grid) << c.what;
    EXPECT_TRUE(contains(log, c.line)) << c.what << "\n" << log;
    EXPECT_TRUE(contains(log, "] CONFIG SET: b3s23w\n")) << c.what;
  }
}

// What is in the settings folder beside settings.cfg and its lock.
std::vector<std::string> temps(const std::string& where = folder()) {
  // The names temp and doc are skipped as well, since they are part of the settings folder's
  // normal contents.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(where)) {
    std::string n = e.path().filename();
    if (n != "settings.cfg" && n != "settings.cfg.lock" && n != "temp" && n != "doc")
      out.push_back(n);
  }
  return out;
}

// Each way a save can fail, with the previous file in place: it must stay
// byte for byte, and no temporary file may be left behind.
TEST_F(GameRecord, FailedSaveLeavesThePreviousFile) {
  // Each case sets up an obstacle with arrange and takes it away with undo. The captureless
  // lambdas convert to plain function pointers.
  struct Case {
    const char* what;
    void (*arrange)();
    void (*undo)();
    const char* line;
  } cases[] = {
      {"disk full",
       [] {
         // Writing past the file size limit raises SIGXFSZ, which would end the test program. With
         // the signal ignored, the write fails with an error that the save can handle.
         signal(SIGXFSZ, SIG_IGN);
         // The limit of 2048 is below the record's 4172 bytes, so the save fails partway. Only the
         // soft limit is lowered; the hard one stays unlimited so that undo can raise it again.
         rlimit r = {2048, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &r);
       },
       [] {
         rlimit r = {RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &r);
       },
       "save_settings failed ("},
      {"read-only folder",
       [] { fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec); },
       [] { fs::permissions(folder(), fs::perms::all); },
       "save_settings failed (cannot open the temporary file)"},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "read-only folder" && geteuid() == 0)
      continue;  // root writes anyway
    SetUp();
    start();
    change_everything();
    quit();
    std::string old = read_file(settings());
    // Makes the record differ from the file on disk, so that a save that went through after all
    // would show in the comparison.
    life_set_step_count(42);
    game.freq = 3;
    c.arrange();
    capture_errors();
    std::string log = quit();
    std::string errors = captured_errors();
    // Undone before the checks, so that a failing expectation cannot leave the limit or the
    // permissions in force for the next case.
    c.undo();
    EXPECT_EQ(read_file(settings()), old) << c.what;
    EXPECT_TRUE(contains(log, c.line)) << c.what << "\n" << log;
    EXPECT_TRUE(contains(log, "settings.cfg left as it was")) << c.what;
    EXPECT_FALSE(contains(log, "wrote ")) << c.what;
    // Said where a person sees it too.
    EXPECT_TRUE(contains(errors, "vokterra: the settings were not saved (")) << c.what << errors;
    EXPECT_EQ(temps(), std::vector<std::string>{}) << c.what;
  }
}

// A rename onto a directory fails by itself, but onto a FIFO it succeeds and replaces it, so the
// FIFO case passes only if the save looks at the type of what is there.
TEST_F(GameRecord, SettingsFileThatIsNotAFileIsNotReplaced) {
  for (bool fifo : {false, true}) {
    SetUp();
    if (fifo)
      ASSERT_EQ(mkfifo(settings().c_str(), 0600), 0);
    else
      fs::create_directory(settings());
    start();
    std::string log = quit();
    EXPECT_EQ(fifo ? fs::is_fifo(settings()) : fs::is_directory(settings()), true);
    EXPECT_TRUE(contains(log, "save_settings failed (cannot replace it)")) << log;
    EXPECT_FALSE(fs::exists(settings() + ".tmp"));
  }
}

// Links and things in the way of a save: it never writes through a link
// (nor removes what is not its own), and a settings.cfg that is a link, as
// dotfile managers keep it, stays one with the new record in its target.
TEST_F(GameRecord, SaveNeitherFollowsNorLeavesATrap) {
  const std::string user = home->path + "/notes.txt";
  const std::string dotfiles = home->path + "/dotfiles/";
  // A relative link resolves from the folder it lies in: ../../dotfiles climbs out of vokterra and
  // .tillbrae to the home folder. The cases with an empty target must fail and create nothing.
  struct Case {
    const char* what;
    std::string link;    // a link made at this name in the settings folder
    std::string to;      // pointing here
    std::string target;  // where the record must land; empty: nowhere
    const char* line;
  } cases[] = {
      {"temporary name a link to a user's file", "settings.cfg.tmp", user, settings(),
       "] wrote 4172 bytes\n"},
      {"settings.cfg a link into dotfiles", "settings.cfg", dotfiles + "settings.cfg",
       dotfiles + "settings.cfg", "] wrote 4172 bytes\n"},
      {"settings.cfg a relative link", "settings.cfg", "../../dotfiles/settings.cfg",
       dotfiles + "settings.cfg", "] wrote 4172 bytes\n"},
      {"settings.cfg a link to a link", "settings.cfg", dotfiles + "link",
       dotfiles + "settings.cfg", "] wrote 4172 bytes\n"},
      {"settings.cfg a link to a folder", "settings.cfg", dotfiles, "",
       "save_settings failed (cannot replace it)"},
      {"settings.cfg a link to a file not made yet", "settings.cfg", dotfiles + "new.cfg",
       dotfiles + "new.cfg", "] wrote 4172 bytes\n"},
      {"settings.cfg a relative link to a link to a file not made yet", "settings.cfg",
       "../../dotfiles/new-link", dotfiles + "new.cfg", "] wrote 4172 bytes\n"},
      {"settings.cfg a link into a folder not made yet", "settings.cfg",
       dotfiles + "missing/new.cfg", "", "save_settings failed (cannot replace it)"},
  };
  for (const Case& c : cases) {
    SetUp();
    // The dotfiles folder is outside the settings folder, so SetUp does not clear it and each case
    // rebuilds it here.
    fs::remove_all(dotfiles);
    fs::create_directories(dotfiles);
    write_file(user, "the user's own words\n");
    write_file(dotfiles + "settings.cfg", "old");
    fs::create_symlink("settings.cfg", dotfiles + "link");
    fs::create_symlink("new.cfg", dotfiles + "new-link");
    fs::create_symlink(c.to, folder() + c.link);
    start();
    // Where settings.cfg leads to the file holding "old", the start has just read those three
    // bytes into the birth flags. This call clears both rule arrays again, so each case saves the
    // same rule.
    change_everything();
    capture_errors();
    std::string log = quit();
    std::string errors = captured_errors();
    EXPECT_TRUE(contains(log, c.line)) << c.what << "\n" << log;
    EXPECT_EQ(read_file(user), "the user's own words\n") << c.what;
    EXPECT_TRUE(fs::is_symlink(folder() + c.link)) << c.what;
    EXPECT_EQ(fs::read_symlink(folder() + c.link), c.to) << c.what;
    if (!c.target.empty()) {
      // The comparison with the record in memory works because the save has also copied the
      // engine's grid and counter into it.
      EXPECT_EQ(read_file(c.target), record_bytes(game)) << c.what;
      // symlink_status does not follow links, so this checks that the target itself is a regular
      // file and not another link.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.target))) << c.what;
    } else {
      EXPECT_EQ(read_file(dotfiles + "settings.cfg"), "old") << c.what;
      EXPECT_FALSE(fs::exists(dotfiles + "new.cfg")) << c.what;
      EXPECT_FALSE(fs::exists(dotfiles + "missing")) << c.what;
      EXPECT_TRUE(contains(errors, "vokterra: the settings were not saved (cannot replace it: "))
          << c.what << errors;
    }
    // Nothing of the save's own left anywhere.
    std::vector<std::string> left = temps();
    // Takes out the link the case itself made. When that is settings.cfg, temps() has already
    // skipped it and nothing is erased.
    left.erase(std::remove(left.begin(), left.end(), c.link), left.end());
    EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
    // The link's target folder is searched too, as a save through a link could leave its temporary
    // file there. new.cfg is taken out because some cases create it rightly.
    left = temps(dotfiles);
    left.erase(std::remove(left.begin(), left.end(), "new.cfg"), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link", "new-link"})) << c.what;
  }
}

TEST_F(GameRecord, SaveAroundAFolderInTheWay) {
  fs::create_directory(settings() + ".tmp");
  start();
  change_everything();
  std::string log = quit();
  // The save succeeds because it does not depend on the name settings.cfg.tmp being free; the
  // folder there must survive as the only extra entry.
  EXPECT_TRUE(contains(log, "] wrote 4172 bytes\n")) << log;
  EXPECT_EQ(read_file(settings()), record_bytes(game));
  EXPECT_TRUE(fs::is_directory(settings() + ".tmp"));
  EXPECT_EQ(temps(), std::vector<std::string>{"settings.cfg.tmp"});
}

}  // namespace
