// Tests of the run loop on a fake clock: start-up, catch-up, frames, rate, shut-down.
#include "vok.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"

namespace {

// The loop runs on the fake clock, in milliseconds: time moves only when a
// test moves it.
std::atomic<uint64_t>& fake_ms = fake_clock::now;
// References into the fake clock, so resetting them here changes what the clock itself uses.
int& yields = fake_clock::yields;
uint64_t& yield_step_ms = fake_clock::yield_step;

// Filled once by the environment before the first test, because start-up happens only once per
// process.
std::string startup_log;
// Read before a fixture installs the probe state, so it still shows what start-up chose.
STATE* state_after_init = nullptr;

class VokEnvironment : public ::testing::Environment {
 public:
  // The fake clock is in place before vok_init, so start-up already sees its time. The first pass
  // runs inside the capture, and its output joins the start-up log.
  void SetUp() override {
    fake_clock::use(1000);
    fake_ms = 5000;
    LogCapture capture;
    vok_init();
    state_after_init = state_current();
    vok_pass(0);
    startup_log = capture.text();
  }
  void TearDown() override {
    // Shut-down still runs on the fake clock, which is left only afterwards.
    vok_exit();
    fake_clock::leave();
  }
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const vok_environment =
    testing::AddGlobalTestEnvironment(new VokEnvironment);

// What the current state saw during a pass: "U" per update, "R" per render.
std::string seen;
int quit_after = -1;  // updates before the probe requests quit; -1 never

// The callbacks capture nothing and so report through the globals seen and quit_after.
STATE probe_state = {nullptr,
                     [] {
                       seen += "U";
                       // Quits once: with 7, the seventh update reaches 0, and a further update
                       // would step to -1, which turns the countdown off.
                       if (quit_after >= 0 && --quit_after == 0) vok_quit();
                     },
                     [] { seen += "R"; }, nullptr};

// Ticks are counted twice, by the probe's updates and by the advance of vok_ticks, so that the two
// can be compared.
struct PassResult {
  int ticks;
  int renders;
  int yields;
  unsigned int vok_ticks_run;
  std::string order;
};

// Runs one pass and reports only what happened in it, by clearing the trace and the yield count
// first. The unsigned difference of vok_ticks holds even across a wrap.
PassResult pass(int idle) {
  seen.clear();
  yields = 0;
  unsigned int before = vok_ticks;
  vok_pass(idle);
  PassResult r{0, 0, yields, vok_ticks - before, seen};
  for (char c : seen) (c == 'U' ? r.ticks : r.renders)++;
  return r;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh whole second, where ticks of 60 per second line up with the
    // milliseconds, and no backlog.
    fake_ms = (fake_ms / 1000 + 2) * 1000;
    LogCapture capture;
    // Setting the rate rebases logic on the clock, so it must follow the jump in time; otherwise
    // the skipped seconds would count as due ticks.
    vok_set_logic_rate(60);
    vok_disable_render(0);
    capture.text();
    state_set(&probe_state);
    // Yields do not move the clock here, so a test can add the sleep that was asked for to an
    // unchanged time.
    yield_step_ms = 0;
    quit_after = -1;
  }
};

TEST(VokStartup, LogsAndDefaultState) {
  for (const char* line : {"vok init\n", "INPUT INIT\n", "vok_set_logic_rate\n", "RATE 60\n",
                           "changed logic rate 0 -> 60\n"}) {
    EXPECT_NE(startup_log.find(line), std::string::npos) << line << " missing from\n"
                                                         << startup_log;
  }
  EXPECT_EQ(state_after_init, &vok_state);
  EXPECT_EQ(vok_init(), 1) << "a second start-up returns at once";
  EXPECT_EQ(vok_logic_rate(), 60u);
}

struct PassStep {
  int advance_ms;  // clock moves before the pass
  int ticks;
  int renders;
  double next_ms;  // where the pass's sleep ends: the start of the next tick to run
};

struct CatchUpCase {
  const char* name;
  std::vector<PassStep> passes;
};

// A tick lasts 1000 / 60 = 16.667 ms and a pass runs at most four. At 84 ms five are due: four
// run, counted on from the clock's tick 5, so the next is tick 5 + 4 + 1 = 10, at 166.667 ms.
// After 1000 ms the same sum gives 60 + 5 = 65, at 1083.333 ms.
TEST_F(LoopTest, CatchUpRule) {
  const CatchUpCase cases[] = {
      {"nothing due, nothing runs", {{0, 0, 0, 16.667}, {0, 0, 0, 16.667}}},
      {"one tick per tick length", {{17, 1, 1, 33.333}, {16, 0, 0, 33.333}, {1, 1, 1, 50}}},
      {"every due tick runs in one pass, rendered once", {{50, 3, 1, 66.667}}},
      {"four due run in full, logic level with the clock", {{67, 4, 1, 83.333}, {17, 1, 1, 100}}},
      {"five due: four run and logic runs ahead of the clock",
       {{84, 4, 1, 166.667}, {67, 0, 0, 166.667}, {17, 1, 1, 183.333}}},
      {"a long stall is dropped, not replayed",
       {{1000, 4, 1, 1083.333},
        {50, 0, 0, 1083.333},
        {17, 0, 0, 1083.333},
        {17, 1, 1, 1100},
        {17, 1, 1, 1116.667}}},
  };
  for (const CatchUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own aligned start, as the one before may have left logic ahead of the
    // clock.
    SetUp();
    int n = 0;
    const uint64_t start = fake_ms;
    for (const PassStep& step : c.passes) {
      SCOPED_TRACE("pass " + std::to_string(n++));
      fake_ms += step.advance_ms;
      PassResult r = pass(0);
      EXPECT_EQ(r.ticks, step.ticks);
      EXPECT_EQ(r.renders, step.renders);
      EXPECT_EQ(r.vok_ticks_run, static_cast<unsigned int>(step.ticks));
      EXPECT_EQ(r.yields, 1);
      // The sleep is asked for in seconds; added to the time since the start, it gives the moment
      // the pass wants to wake.
      EXPECT_NEAR(static_cast<double>(fake_ms - start) + fake_clock::asked * 1000, step.next_ms,
                  0.001);
      // A pass without ticks renders nothing here, so its trace is empty and has no last character
      // to read.
      if (step.ticks) {
        EXPECT_EQ(r.order.back(), 'R') << "render follows the ticks";
      }
    }
  }
}

TEST_F(LoopTest, IdleModeRendersFirstEveryPassAndNeverSleeps) {
  PassResult r = pass(1);
  EXPECT_EQ(r.order, "R");
  EXPECT_EQ(r.yields, 0);
  fake_ms += 50;
  r = pass(1);
  // 50 ms hold three ticks. The render comes before them, so it shows the state from before this
  // pass.
  EXPECT_EQ(r.order, "RUUU");
  EXPECT_EQ(vok_run(1), 1);
}

TEST_F(LoopTest, FramesPerSecondAndDisabledRendering) {
  pass(0);  // counts the frames of earlier tests off at this whole second
  int renders = 0;
  for (int i = 0; i < 100; i++) {
    fake_ms += 10;
    renders += pass(0).renders;
  }
  // Passes 10 ms apart never meet two due ticks, so each of the 60 ticks in this second gets its
  // own render.
  EXPECT_EQ(renders, 60);
  EXPECT_EQ(vok_fps(), 60);

  LogCapture capture;
  vok_disable_render(1);
  // Repeating the call must not switch rendering back on; the zero renders below depend on it.
  vok_disable_render(1);
  EXPECT_EQ(capture.text().find("vok_disable_render 0 _> 1\n") != std::string::npos, true);
  int ticks = 0;
  renders = 0;
  for (int i = 0; i < 100; i++) {
    fake_ms += 10;
    PassResult r = pass(0);
    ticks += r.ticks;
    renders += r.renders;
  }
  EXPECT_EQ(ticks, 60) << "logic runs on without rendering";
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(vok_fps(), 0);
}

TEST_F(LoopTest, RateChangeRebasesOnTheClock) {
  LogCapture capture;
  EXPECT_EQ(vok_set_logic_rate(4), 1);
  EXPECT_EQ(vok_logic_rate(), 4u);
  // The counter is set to the clock's own tick number at the new rate: at 7000 ms, 7000 * 4 / 1000
  // = 28.
  EXPECT_EQ(vok_ticks, fake_ms * 4 / 1000);
  PassResult first = pass(0);
  std::string out = capture.text();
  EXPECT_NE(out.find("RATE 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("changed logic rate 60 -> 4\n"), std::string::npos) << out;
  EXPECT_EQ(first.ticks, 0);
  // A tick at rate 4 lasts 250 ms, so 249 ms are too few and one more makes it due.
  fake_ms += 249;
  EXPECT_EQ(pass(0).ticks, 0);
  fake_ms += 1;
  EXPECT_EQ(pass(0).ticks, 1);
  out = log_of([&] {
    vok_set_logic_rate(60);
    pass(0);
  });
  EXPECT_NE(out.find("changed logic rate 4 -> 60\n"), std::string::npos) << out;
}

TEST_F(LoopTest, PendingTickByteCountsTicksAndWraps) {
  vok_settings.synth_effects_state = 0;
  unsigned int base = vok_ticks;
  // Advances to a tick count measured from base, so the second call continues where the first
  // stopped. Steps are at most four ticks, the most one pass runs, so none are dropped.
  auto run_to = [&](unsigned int ticks) {
    while (vok_ticks - base < ticks) {
      // Whole ticks of 60 per second: tick n begins at ceil(n * 1000 / 60) ms.
      unsigned int next = vok_ticks + 4 - base;
      if (next > ticks) next = ticks;
      // Adding 59 before dividing by 60 rounds up: tick 1 starts at 16.667 ms, so the clock is set
      // to 17.
      fake_ms = ((base + next) * 1000ull + 59) / 60;
      pass(0);
    }
  };
  run_to(100);
  EXPECT_EQ(vok_settings.synth_effects_state.load(), 100);
  run_to(256);
  EXPECT_EQ(vok_settings.synth_effects_state.load(), 0) << "256 unseen ticks wrap to none pending";
}

TEST(VokSettings, RecordsStayPlain) {
  EXPECT_EQ(vok_lerp(0.5f, 2, 4), 3);
  EXPECT_EQ(vok_lerp(2, 0, 1), 2) << "not clamped";
  vok_pause(1);
  EXPECT_EQ(vok_is_paused(), 1);
  // The pause flag is global, so it is cleared again for later tests.
  vok_pause(0);
  EXPECT_EQ(vok_is_paused(), 0);
}

TEST(VokAppName, UnnamedUntilSet) {
  EXPECT_STREQ(vok_app_name(), "unnamed");
  // Static, because the stored pointer must stay valid after the call.
  static const char name[] = "vokterra";
  vok_set_app_name(name);
  EXPECT_EQ(vok_app_name(), name) << "the pointer is kept, not a copy";
  vok_set_app_name(nullptr);
  EXPECT_STREQ(vok_app_name(), "unnamed");
}

// Quitting is for good, so the full loop runs in a process of its own.
TEST(VokRunDeathTest, LoopsUntilQuitThenShutsDown) {
  // This style starts the test program afresh for the child, so the environment starts the loop
  // there anew and the quit does not reach the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports on stderr because that is the text the pattern is matched against. The
  // seventh update requests the quit, and ticks 7 shows that no update follows it.
  EXPECT_EXIT(
      {
        state_set(&probe_state);
        quit_after = 7;
        yield_step_ms = 5;
        seen.clear();
        LogCapture capture;
        int result = vok_run(0);
        std::string out = capture.text();
        int ticks = 0;
        for (char c : seen) ticks += c == 'U';
        fprintf(stderr, "result %d ticks %d quit %d bye %d\n", result, ticks, vok_is_quit(),
                out.find("Quitting...\n") != std::string::npos &&
                    out.find("Bye! :)\n") != std::string::npos);
        exit(0);
      },
      testing::ExitedWithCode(0), "result 0 ticks 7 quit 1 bye 1");
}

}  // namespace
