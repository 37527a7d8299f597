// Tests of the SDL platform without a window: clock, keys, stubs, replier, signals.
#include "wrapper.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input.h"
#include "log.h"
#include "log_capture.h"
#include "plat_msg.h"
#include "vok.h"

namespace {

TEST(WrapperClock, TicksAtMilliseconds) {
  const struct {
    uint64_t ms;
    float frequency;
    unsigned int ticks;
  } cases[] = {
      {0, 60, 0},
      {1000, 60, 60},
      {1016, 60, 60},
      {1017, 60, 61},
      {249, 4, 0},
      {250, 4, 1},
      {999, 1, 0},
      // The count wraps at 2^32 like the platform's tick counter.
      {(1ull << 32) + 5, 1000, 5},
      {71582788300ull, 60, 2},  // 2^32 + 2 ticks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapper_ticks_at(c.ms, c.frequency), c.ticks) << c.ms << " ms at " << c.frequency;
  }
}

// The platform clock counts on through a shut-down and a new start-up: what
// is logged after SDL_Quit never reads an earlier time (SDL 2 under
// libsdl1.2-compat starts its own count again there).
TEST(WrapperClockDeathTest, NeverGoesBackAcrossShutDownAndRestart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        wrapper_init();
        while (wrapper_get_seconds() < 0.05) wrapper_yield();
        const double running = wrapper_get_seconds();
        const unsigned int ticks = wrapper_get_ticks(1000);
        wrapper_exit();
        const double after_exit = wrapper_get_seconds();
        wrapper_init();
        const double restarted = wrapper_get_seconds();
        fprintf(stderr, "%d %d %d\n", after_exit >= running, restarted >= after_exit,
                wrapper_get_ticks(1000) >= ticks);
        wrapper_exit();
        exit(0);
      },
      testing::ExitedWithCode(0), "(^|\n)1 1 1\n$");
}

// Every symbol SDL has, swept: the keys the framework names come from the
// presses below, the digit row and F1 to F12 in order, and every other
// symbol, named by the framework or not (q, F13, +, -, /, *, &, ^, the
// keypad, space), is no key.
TEST(WrapperKeys, EverySymbolTranslates) {
  const struct {
    int key;
    std::vector<int> presses;
  } named[] = {
      {K_BS, {SDLK_BACKSPACE}},
      {K_TAB, {SDLK_TAB}},
      {K_ENTER, {SDLK_RETURN}},
      {K_ESC, {SDLK_ESCAPE}},
      {K_TILDE, {SDLK_BACKQUOTE}},
      {K_DEL, {SDLK_DELETE}},
      {K_A, {SDLK_a}},
      {K_D, {SDLK_d}},
      {K_S, {SDLK_s}},
      {K_W, {SDLK_w}},
      {K_UP, {SDLK_UP}},
      {K_DOWN, {SDLK_DOWN}},
      {K_LEFT, {SDLK_LEFT}},
      {K_RIGHT, {SDLK_RIGHT}},
      {K_BUTTON1, {SDLK_y, SDLK_z}},
      {K_BUTTON2, {SDLK_x}},
      {K_BUTTON3, {SDLK_c}},
  };
  std::map<int, int> want;
  for (const auto& n : named)
    for (int sym : n.presses) want[sym] = n.key;
  for (int d = 0; d <= 9; d++) want[SDLK_0 + d] = K_0 + d;
  for (int f = 0; f < 12; f++) want[SDLK_F1 + f] = K_F1 + f;
  ASSERT_EQ(K_9, K_0 + 9);
  ASSERT_EQ(K_F12, K_F1 + 11);
  for (int sym = -1; sym <= SDLK_LAST; sym++) {
    auto it = want.find(sym);
    EXPECT_EQ(translate_symbol(sym), it == want.end() ? K_NONE : it->second) << "symbol " << sym;
  }
}

TEST(WrapperServices, StubsLogAndFail) {
  const struct {
    int (*call)();
    const char* log;
  } cases[] = {
      {[] { return wrapper_tweet_start(); }, "TWEET START\n"},
      {[] { return wrapper_tweet_add_text("hello"); }, "TWEET ADD TEXT 'hello'\n"},
      {[] { return wrapper_tweet_add_url("http://x"); }, "TWEET ADD URL 'http://x'\n"},
      {[] { return wrapper_tweet_finish(); }, "TWEET FINISH\n"},
      {[] { return wrapper_open_url(3, "https://example.org/"); },
       "OPEN URL (hint 3): https://example.org/\n"},
      {[] { return wrapper_copy_data_to_clipboard("h", nullptr, 12); },
       "Copy data (nil) size 12 (hint 'h') to clipboard\n"},
      {[] { return wrapper_copy_file_to_clipboard("h", "a.txt", nullptr); },
       "Copy file 'a.txt' (hint 'h') to clipboard\n"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    int result = c.call();
    std::string out = capture.text();
    EXPECT_EQ(result, -1) << c.log;
    EXPECT_NE(out.find(std::string("] ") + c.log), std::string::npos) << out;
  }
  static int called = 0;
  const char* args[] = {"a", "b"};
  EXPECT_EQ(wrapper_call_ex("prog", 2, args, [](void*, int) { called++; }), 0);
  EXPECT_EQ(wrapper_call("x", "y"), 0);
  EXPECT_EQ(called, 0) << "there is no host to answer";
}

int poster(PLAT_MSG*) {
  return 0;
}

TEST(WrapperReplier, RefusesEveryRequest) {
  wrapper_init();
  plat_msg_set_poster(poster);
  const struct {
    unsigned int type;
    const char* logs[2];
  } cases[] = {
      {PLAT_MSG_TYPE_IAP, {"] Received IAP:\n", "] 'vokterradonate'\n"}},
      {PLAT_MSG_TYPE_SCORE, {"] Received score:\n", "] 'best' 42\n"}},
      {PLAT_MSG_TYPE_STATUS, {nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    PLAT_MSG* msg = plat_msg_alloc_poster();
    ASSERT_NE(msg, nullptr);
    msg->type_id = c.type;
    if (c.type == PLAT_MSG_TYPE_IAP) {
      snprintf(msg->info.iap.productid, sizeof msg->info.iap.productid, "vokterradonate");
    } else {
      snprintf(msg->info.score.category, sizeof msg->info.score.category, "best");
      msg->info.score.value = 42;
    }
    std::string out =
        log_of([&] { EXPECT_EQ(plat_msg_poster_send(msg), PLAT_MSG_CODE_ABORT) << c.type; });
    for (const char* line : c.logs) {
      if (line) {
        EXPECT_NE(out.find(line), std::string::npos) << out;
      }
    }
    if (!c.logs[0]) {
      EXPECT_EQ(out.find("Received"), std::string::npos) << out;
    }
  }
  wrapper_exit();
}

// Without a display SDL would pick a console video driver; the window is
// refused instead, with one line on standard error.
TEST(WrapperDeathTest, NoDisplayRefusesTheWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        wrapper_init();
        int result = wrapper_set_graphics(960, 640, 0, 0);
        vok_log_drain(30);  // the refusal first
        fprintf(stderr, "result %d size %dx%d\n", result, wrapper_display_w(), wrapper_display_h());
        wrapper_flip_screen();  // no window: nothing to swap, no crash
        wrapper_exit();
        exit(0);
      },
      testing::ExitedWithCode(0),
      "^unnamed: cannot open the window: no display \\(DISPLAY is not set\\)\n"
      "result -1 size 960x640\n$");
}

// With only a Wayland compositor named, the classic SDL 1.2, which has no
// Wayland, says what to do; libsdl1.2-compat tries Wayland and says why it
// failed.
TEST(WrapperDeathTest, AWaylandOnlySessionWithoutACompositorSaysWhatToDo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool compat = SDL_Linked_Version()->patch >= 50;
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-vok", 1);
        wrapper_init();
        int result = wrapper_set_graphics(960, 640, 0, 0);
        vok_log_drain(30);  // the refusal first
        fprintf(stderr, "result %d\n", result);
        wrapper_exit();
        exit(0);
      },
      testing::ExitedWithCode(0),
      compat ? "unnamed: cannot open the window: cannot open Wayland display "
               "'/nonexistent/wayland-vok': .*; with Xwayland running, set DISPLAY\n"
               "result -1\n$"
             : "^unnamed: cannot open the window: no X display: under Wayland this program "
               "needs Xwayland \\(DISPLAY\\) or the SDL 1.2 compatibility library "
               "\\(libsdl1.2-compat\\)\n"
               "result -1\n$");
}

// The platform with no display: enough for its signal handling.
void start_without_display() {
  unsetenv("DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  wrapper_init();
}

// A quit signal quits through the event poll, the first one named; every
// later one, of any kind, is absorbed.
TEST(WrapperSignalDeathTest, QuitSignalsQuitThroughThePollOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int first : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          start_without_display();
          raise(first);
          for (int again : {SIGTERM, SIGINT, SIGHUP, first}) raise(again);
          fprintf(stderr, "alive, quit %d\n", vok_is_quit());
          LogCapture capture;
          wrapper_handle_events();
          std::string log = capture.text();
          fprintf(stderr, "quit %d\n%s", vok_is_quit(), log.c_str());
          alarm(0);
          exit(0);
        },
        testing::ExitedWithCode(0),
        "^alive, quit 0\nquit 1\n\\[vok [0-9.]+s \\([0-9]+\\)\\] SIG(TERM|INT|HUP) received: "
        "quitting\n$")
        << first;
  }
}

// A shut-down stuck after the first quit signal is ended 5 seconds later,
// with a line that says so; further signals in between change nothing.
TEST(WrapperSignalDeathTest, StuckShutDownEndsItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_without_display();
        raise(SIGINT);
        wrapper_handle_events();
        raise(SIGTERM);
        for (;;) pause();  // the shut-down that never ends
      },
      testing::ExitedWithCode(1),
      "^\\[vok [0-9]+\\.[0-9][0-9]s \\([0-9]+\\)\\] shut-down not finished 5 s after SIGINT: "
      "ending now \\(settings.cfg is whole, the old one or the new\\)\n$");
}

// SIGALRM belongs to whoever else uses it (libFuzzer's timer, say) until a
// quit signal arms the watchdog; even then one someone sends is not its own.
TEST(WrapperSignalDeathTest, OthersAlarmsAreNotTheWatchdogs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static volatile sig_atomic_t theirs = 0;
        signal(SIGALRM, [](int) { theirs = theirs + 1; });
        start_without_display();
        raise(SIGALRM);
        raise(SIGINT);
        wrapper_handle_events();
        kill(getpid(), SIGALRM);
        fprintf(stderr, "alive, their alarm seen %d times\n", int(theirs));
        alarm(0);
        exit(0);
      },
      testing::ExitedWithCode(0), "^alive, their alarm seen 1 times\n$");
}

// The watchdog ends the process even when nobody reads its line.
TEST(WrapperSignalDeathTest, WatchdogEndsEvenWithAFullErrorStream) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_without_display();
        int full[2];
        if (pipe2(full, O_NONBLOCK) != 0) abort();
        char block[4096] = {};
        while (write(full[1], block, sizeof block) > 0) {
        }
        fcntl(full[1], F_SETFL, 0);
        dup2(full[1], STDERR_FILENO);
        raise(SIGTERM);
        wrapper_handle_events();
        for (;;) pause();
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
