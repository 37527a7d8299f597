// Tests of the SDL platform without a window: clock, keys, stubs, replier, signals.
#include "wrapper.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input.h"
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

TEST(WrapperKeys, TranslationTable) {
  const struct {
    int sdl;
    int key;
  } cases[] = {
      {SDLK_BACKSPACE, K_BS},
      {SDLK_TAB, K_TAB},
      {SDLK_RETURN, K_ENTER},
      {SDLK_ESCAPE, K_ESC},
      {SDLK_0, K_0},
      {SDLK_5, K_5},
      {SDLK_9, K_9},
      {SDLK_BACKQUOTE, K_TILDE},
      {SDLK_a, K_A},
      {SDLK_c, K_BUTTON3},
      {SDLK_d, K_D},
      {SDLK_s, K_S},
      {SDLK_w, K_W},
      {SDLK_x, K_BUTTON2},
      {SDLK_y, K_BUTTON1},
      {SDLK_z, K_BUTTON1},
      {SDLK_DELETE, K_DEL},
      {SDLK_UP, K_UP},
      {SDLK_DOWN, K_DOWN},
      {SDLK_RIGHT, K_RIGHT},
      {SDLK_LEFT, K_LEFT},
      {SDLK_F1, K_F1},
      {SDLK_F9, K_F9},
      {SDLK_F12, K_F12},
      // Untranslated keys, including those the framework has a name for.
      {SDLK_q, K_NONE},
      {SDLK_F13, K_NONE},
      {SDLK_PLUS, K_NONE},
      {SDLK_MINUS, K_NONE},
      {SDLK_SLASH, K_NONE},
      {SDLK_ASTERISK, K_NONE},
      {SDLK_AMPERSAND, K_NONE},
      {SDLK_CARET, K_NONE},
      {SDLK_KP0, K_NONE},
      {SDLK_SPACE, K_NONE},
      {-1, K_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_symbol(c.sdl), c.key) << "symbol " << c.sdl;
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
    testing::internal::CaptureStdout();
    int result = c.call();
    std::string out = testing::internal::GetCapturedStdout();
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
    testing::internal::CaptureStdout();
    EXPECT_EQ(plat_msg_poster_send(msg), PLAT_MSG_CODE_ABORT) << c.type;
    std::string out = testing::internal::GetCapturedStdout();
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
        unsetenv("SDL_VIDEODRIVER");
        wrapper_init();
        int result = wrapper_set_graphics(960, 640, 0, 0);
        fprintf(stderr, "result %d size %dx%d\n", result, wrapper_display_w(), wrapper_display_h());
        wrapper_flip_screen();  // no window: nothing to swap, no crash
        wrapper_exit();
        exit(0);
      },
      testing::ExitedWithCode(0),
      "^unnamed: cannot open the window: no display \\(DISPLAY is not set\\)\n"
      "result -1 size 960x640\n$");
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
          testing::internal::CaptureStdout();
          wrapper_handle_events();
          std::string log = testing::internal::GetCapturedStdout();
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
