// Saving survives being killed at any moment: a child process saves the
// settings over and over while the test kills it with SIGKILL at random
// times, hundreds of times; after every kill settings.cfg must be exactly
// one of the records the child saved, and never older than the last save
// that finished. It goes on killing until a fixed number of kills have
// landed in the middle of a save, however few of them do on a slow or busy
// machine (where the child takes longer to start). The next start-up then
// removes the temporary files the kills left, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "file.h"
#include "game_record.h"
#include "life.h"
#include "temp_home.h"
#include "vok.h"

namespace {

// Record number i, every field and cell derived from i, the counter i.
GAME record_for(uint32_t i) {
  std::mt19937 gen(i);
  GAME g{};
  for (int d = 0; d <= 8; d++) {
    g.bparams[d] = gen() & 1;
    g.sparams[d] = gen() & 1;
  }
  g.border_mode = int32_t(i % 3);
  g.freq = int32_t(1 + i % 60);
  g.running = int32_t(i & 1);
  g.show_steps = int32_t((i >> 1) & 1);
  g.fg = int32_t(i % 8);
  g.bg = int32_t(i % 9);
  g.icon_cell = int32_t(i % 16);
  g.icon_grid = int32_t((i / 16) % 16);
  g.icon_glow = int32_t((i >> 2) & 1);
  for (int x = 0; x < LIFE_W; x++)
    for (int y = 0; y < LIFE_H; y++) g.cells[x][y] = gen() & 1;
  g.step_count = i;
  return g;
}

// What the child tells the test: that save `index` begins or has finished.
struct Note {
  uint32_t index;
  uint32_t done;
};

[[noreturn]] void save_forever(int notes, uint32_t first) {
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (uint32_t i = first;; i++) {
    GAME g = record_for(i);
    game = g;
    for (int x = 0; x < LIFE_W; x++)
      for (int y = 0; y < LIFE_H; y++) life_set_cell(x, y, g.cells[x][y]);
    life_set_step_count(i);
    Note begin = {i, 0};
    if (write(notes, &begin, sizeof(begin)) != sizeof(begin)) _exit(2);
    save_settings();
    Note end = {i, 1};
    if (write(notes, &end, sizeof(end)) != sizeof(end)) _exit(2);
  }
}

TEST(GameRecordCrash, KilledSavesLeaveAWholeRecord) {
  TempHome home;
  vok_set_app_name("vokterra");
  const std::string settings = std::string(file_save_path("settings.cfg"));
  ASSERT_EQ(settings, home.path + "/.tillbrae/vokterra/settings.cfg");
  std::mt19937 gen(4172);
  const int KILLS = 300;           // at least this many kills
  const int MID_SAVE_KILLS = 150;  // and this many in the middle of a save
  const int MAX_KILLS = 100 * MID_SAVE_KILLS;
  uint32_t last_done = 0;   // the newest save known to have finished
  uint32_t last_begun = 0;  // the newest save begun
  bool have_file = false;
  int mid_save = 0;  // kills that landed while a save was under way
  int round = 0;
  for (; round < MAX_KILLS && (round < KILLS || mid_save < MID_SAVE_KILLS); round++) {
    int notes[2];
    ASSERT_EQ(pipe(notes), 0);
    uint32_t first = uint32_t(round + 1) * 1000000u;
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(notes[0]);
      save_forever(notes[1], first);
    }
    close(notes[1]);
    // The first round waits for one finished save, so that there is a file;
    // later rounds may kill the child before it has begun.
    if (!have_file) {
      for (Note n{}; read(notes[0], &n, sizeof(n)) == sizeof(n) && !n.done;) {
      }
      have_file = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(gen() % 6000));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself, status " << status;
    bool open_save = false;
    for (Note n{}; read(notes[0], &n, sizeof(n)) == sizeof(n);) {
      if (n.done) last_done = n.index;
      last_begun = std::max(last_begun, n.index);
      open_save = !n.done;
    }
    close(notes[0]);
    mid_save += open_save;

    std::string bytes = read_file(settings);
    ASSERT_EQ(bytes.size(), sizeof(GAME)) << "kill " << round + 1;
    GAME found;
    memcpy(&found, bytes.data(), sizeof(found));
    uint32_t index = found.step_count;
    ASSERT_GE(index, last_done) << "kill " << round + 1 << ": a finished save was lost";
    ASSERT_LE(index, last_begun) << "kill " << round + 1;
    GAME expect = record_for(index);
    ASSERT_EQ(memcmp(&found, &expect, sizeof(GAME)), 0)
        << "kill " << round + 1 << ": settings.cfg is not record " << index;
  }
  // The kills must have hit saves in progress, or nothing was shown.
  EXPECT_GE(mid_save, MID_SAVE_KILLS) << "of " << round << " kills";

  const std::string folder = home.path + "/.tillbrae/vokterra/";
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      out.insert(e.path().filename());
    return out;
  };
  const std::string mark = "settings.cfg.vokterra-save.";
  size_t left = 0;
  for (const std::string& n : names()) left += n.rfind(mark, 0) == 0;
  EXPECT_GT(left, 0u);
  // Files of the user's that look like them, and a temporary name that is
  // not a file.
  std::set<std::string> users = {
      "settings.cfg.tmp", "settings.cfg.tmp.abc123", "notes.tmp",     mark + "abc12",
      mark + "abc1234",   mark + "abc-12",           mark + "hard12", mark + "folder"};
  for (const std::string& n : users)
    if (n != mark + "folder") write_file(folder + n, "the user's\n");
  std::filesystem::create_directory(folder + mark + "folder");
  std::filesystem::create_hard_link(folder + mark + "hard12", home.path + "/hard-link");
  game_reset();
  load_settings();
  std::set<std::string> expect = users;
  expect.insert({"settings.cfg", "settings.cfg.lock", "temp", "doc"});
  EXPECT_EQ(names(), expect);
  EXPECT_EQ(read_file(folder + "settings.cfg.tmp"), "the user's\n");
}

}  // namespace
