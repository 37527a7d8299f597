// Tests of the event queue and its per-tick fold, clicks of every length among them.
#include "input.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"
#include "vok.h"

namespace {

INPUT_EVENT key(int type, int keyid) {
  return INPUT_EVENT{type, keyid, 0, 0, 0, 0};
}

INPUT_EVENT pointer(int type, int id, float x, float y) {
  return INPUT_EVENT{type, K_MOUSE, id, x, y, 0};
}

// The clock counts sixtieths of a second: a tick on time is one step.
constexpr double STEPS_PER_SECOND = 60;

// Queues one tick's events and folds them in, as the run loop does: each
// tick has a tick number of its own, and comes `steps` after the last.
int run_tick(std::vector<INPUT_EVENT> events, int steps = 1) {
  fake_clock::now += steps;
  vok_ticks++;
  for (INPUT_EVENT& e : events) input_add_event(&e);
  return input_update_events();
}

// After the end of a tick every edge is gone and held state stays.
void expect_cleared_keeps_held() {
  std::array<unsigned char, K_COUNT> held = keys;
  std::array<int, INPUT_POINTERS> down{};
  for (int i = 0; i < INPUT_POINTERS; i++) down[i] = mouse_state[i].down;
  input_clear_events();
  EXPECT_EQ(keys, held);
  for (int i = 0; i < INPUT_POINTERS; i++) {
    EXPECT_EQ(mouse_state[i].state, 0) << "slot " << i;
    EXPECT_EQ(mouse_state[i].down, down[i]) << "slot " << i;
  }
  for (int k = 0; k < K_COUNT; k++) EXPECT_EQ(keyevent[k], 0) << "key " << k;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_clock::use(STEPS_PER_SECOND);
    input_set_callback(nullptr);
    input_init();
  }
  void TearDown() override {
    input_set_callback(nullptr);
    fake_clock::leave();
  }
};

struct KeyTick {
  std::vector<INPUT_EVENT> events;
  int held;      // keys[K_A] during the tick
  int keyevent;  // keyevent[K_A] during the tick
};

struct KeyCase {
  const char* name;
  std::vector<KeyTick> ticks;
};

TEST_F(InputTest, KeyStatePerTick) {
  const KeyCase cases[] = {
      {"press, hold, release",
       {{{key(INPUT_DOWN, K_A)}, 1, INPUT_DOWN}, {{}, 1, 0}, {{key(INPUT_UP, K_A)}, 0, INPUT_UP}}},
      {"press and release in one tick",
       {{{key(INPUT_DOWN, K_A), key(INPUT_UP, K_A)}, 0, INPUT_UP}, {{}, 0, 0}}},
      {"release and press again in one tick",
       {{{key(INPUT_DOWN, K_A)}, 1, INPUT_DOWN},
        {{key(INPUT_UP, K_A), key(INPUT_DOWN, K_A)}, 1, INPUT_DOWN}}},
      {"another key leaves it alone", {{{key(INPUT_DOWN, K_D)}, 0, 0}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    input_init();
    int n = 0;
    for (const KeyTick& t : c.ticks) {
      SCOPED_TRACE("tick " + std::to_string(n++));
      EXPECT_EQ(run_tick(t.events), static_cast<int>(t.events.size()));
      EXPECT_EQ(keys[K_A], t.held);
      EXPECT_EQ(keyevent[K_A], t.keyevent);
      expect_cleared_keeps_held();
    }
  }
}

struct PointerCase {
  const char* name;
  std::vector<INPUT_EVENT> events;  // all within one tick
  int slot;
  MOUSE_STATE expect;
};

TEST_F(InputTest, PointerStateInOneTick) {
  const PointerCase cases[] = {
      {"press then motion keeps the press only",
       {pointer(INPUT_DOWN, 0, 10, 20), pointer(INPUT_MOVE, 0, 30.9f, 40.2f)},
       0,
       {30, 40, INPUT_DOWN, 1}},
      {"motion alone", {pointer(INPUT_MOVE, 0, 5, 6)}, 0, {5, 6, INPUT_MOVE, 0}},
      {"motion then press",
       {pointer(INPUT_MOVE, 0, 5, 6), pointer(INPUT_DOWN, 0, 7, 8)},
       0,
       {7, 8, INPUT_MOVE | INPUT_DOWN, 1}},
      {"right button press lands in slot 2",
       {pointer(INPUT_DOWN, 2, 11, 12), pointer(INPUT_MOVE, 0, 50, 60)},
       2,
       {11, 12, INPUT_DOWN, 1}},
      {"motion after a right press moves slot 0 only",
       {pointer(INPUT_DOWN, 2, 11, 12), pointer(INPUT_MOVE, 0, 50, 60)},
       0,
       {50, 60, INPUT_MOVE, 0}},
      {"negative positions truncate toward zero",
       {pointer(INPUT_MOVE, 0, -3.7f, -0.5f)},
       0,
       {-3, 0, INPUT_MOVE, 0}},
      {"the last pointer slot", {pointer(INPUT_DOWN, 19, 1, 1)}, 19, {1, 1, INPUT_DOWN, 1}},
      {"a right click in one tick",
       {pointer(INPUT_DOWN, 2, 1, 1), pointer(INPUT_UP, 2, 3, 4)},
       2,
       {3, 4, INPUT_DOWN | INPUT_UP, 0}},
      {"a wheel notch behind a quick left click",
       {pointer(INPUT_DOWN, 0, 1, 1), pointer(INPUT_UP, 0, 1, 1), pointer(INPUT_DOWN, 4, 5, 6),
        pointer(INPUT_UP, 4, 5, 6)},
       4,
       {5, 6, INPUT_DOWN | INPUT_UP, 0}},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    input_init();
    run_tick(c.events);
    const MOUSE_STATE& m = mouse_state[c.slot];
    EXPECT_EQ(m.x, c.expect.x);
    EXPECT_EQ(m.y, c.expect.y);
    EXPECT_EQ(m.state, c.expect.state);
    EXPECT_EQ(m.down, c.expect.down);
    expect_cleared_keeps_held();
  }
}

// What pointer slot 0 and key K_A show in one tick, and how many events
// came out of the queue in it.
struct ClickTick {
  std::vector<INPUT_EVENT> events;  // queued in this tick
  int count;
  MOUSE_STATE pointer;
  int keyevent;   // keyevent[K_A]
  int held;       // keys[K_A]
  int other = 0;  // the state of the case's other pointer slot
};

struct ClickCase {
  const char* name;
  std::vector<ClickTick> ticks;
  int other_slot = 4;  // the wheel's downward notches
};

std::vector<INPUT_EVENT> notches(int n) {
  std::vector<INPUT_EVENT> out;
  for (int i = 0; i < n; i++) {
    out.push_back(pointer(INPUT_DOWN, 4, 7, 7));
    out.push_back(pointer(INPUT_UP, 4, 7, 7));
  }
  return out;
}

std::vector<INPUT_EVENT> operator+(std::vector<INPUT_EVENT> a, const std::vector<INPUT_EVENT>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The observer's view, split into the left pointer's events and the rest:
// each keeps its order, however they interleave.
using Seen = std::tuple<int, int, int, float>;  // type, key, pointer, x

std::array<std::vector<Seen>, 2> streams(const std::vector<INPUT_EVENT>& events) {
  std::array<std::vector<Seen>, 2> out;
  for (const INPUT_EVENT& e : events) {
    out[e.keyid == K_MOUSE && e.id == 0 ? 0 : 1].emplace_back(e.type, e.keyid, e.id, e.x);
  }
  return out;
}

// However short a left click, the screens see its press, at least one held
// tick and its release, in separate ticks; what waits keeps its order, holds
// up nothing but the left pointer, and the observer sees every event once.
TEST_F(InputTest, ClicksPerTick) {
  const INPUT_EVENT down = pointer(INPUT_DOWN, 0, 1, 2), up = pointer(INPUT_UP, 0, 3, 4);
  const ClickCase cases[] = {
      {"press and release in one tick",
       {{{down, up}, 1, {1, 2, INPUT_DOWN, 1}, 0, 0},
        {{}, 0, {1, 2, 0, 1}, 0, 0},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0},
        {{}, 0, {3, 4, 0, 0}, 0, 0}}},
      {"press and release in adjacent ticks",
       {{{down}, 1, {1, 2, INPUT_DOWN, 1}, 0, 0},
        {{up}, 0, {1, 2, 0, 1}, 0, 0},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0}}},
      {"a longer click is unchanged",
       {{{down}, 1, {1, 2, INPUT_DOWN, 1}, 0, 0},
        {{pointer(INPUT_MOVE, 0, 9, 9)}, 1, {9, 9, INPUT_MOVE, 1}, 0, 0},
        {{up}, 1, {3, 4, INPUT_UP, 0}, 0, 0}}},
      {"two clicks in one tick",
       {{{down, up, pointer(INPUT_DOWN, 0, 5, 6), pointer(INPUT_UP, 0, 7, 8)},
         1,
         {1, 2, INPUT_DOWN, 1},
         0,
         0},
        {{}, 0, {1, 2, 0, 1}, 0, 0},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0},
        {{}, 1, {5, 6, INPUT_DOWN, 1}, 0, 0},
        {{}, 0, {5, 6, 0, 1}, 0, 0},
        {{}, 1, {7, 8, INPUT_UP, 0}, 0, 0}}},
      {"press with motion, then release, in one tick",
       {{{pointer(INPUT_DOWN, 0, 10, 20), pointer(INPUT_MOVE, 0, 30, 40),
          pointer(INPUT_UP, 0, 30, 40)},
         2,
         {30, 40, INPUT_DOWN, 1},
         0,
         0},
        {{}, 0, {30, 40, 0, 1}, 0, 0},
        {{}, 1, {30, 40, INPUT_UP, 0}, 0, 0}}},
      {"motion and a press after the release wait a tick",
       {{{down}, 1, {1, 2, INPUT_DOWN, 1}, 0, 0},
        {{}, 0, {1, 2, 0, 1}, 0, 0},
        {{up, pointer(INPUT_MOVE, 0, 9, 9), pointer(INPUT_DOWN, 0, 5, 6)},
         1,
         {3, 4, INPUT_UP, 0},
         0,
         0},
        {{}, 2, {5, 6, INPUT_MOVE | INPUT_DOWN, 1}, 0, 0}}},
      {"a key tap in one tick acts at once",
       {{{key(INPUT_DOWN, K_A), key(INPUT_UP, K_A)}, 2, {0, 0, 0, 0}, INPUT_UP, 0},
        {{}, 0, {0, 0, 0, 0}, 0, 0}}},
      {"a key tap behind a held release is not delayed",
       {{{down, key(INPUT_DOWN, K_A), up, key(INPUT_UP, K_A)},
         3,
         {1, 2, INPUT_DOWN, 1},
         INPUT_UP,
         0},
        {{}, 0, {1, 2, 0, 1}, 0, 0},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0}}},
      {"a key held over ticks behind a held release",
       {{{down, up, key(INPUT_DOWN, K_A)}, 2, {1, 2, INPUT_DOWN, 1}, INPUT_DOWN, 1},
        {{key(INPUT_UP, K_A)}, 1, {1, 2, 0, 1}, INPUT_UP, 0},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0}}},
      {"wheel notches between a left press and its release",
       {{{down}, 1, {1, 2, INPUT_DOWN, 1}, 0, 0},
        {notches(2) + std::vector<INPUT_EVENT>{up} + notches(1),
         6,
         {1, 2, 0, 1},
         0,
         0,
         INPUT_DOWN | INPUT_UP},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0, 0}}},
      {"ten notches in one tick, then a left press",
       {{notches(10) + std::vector<INPUT_EVENT>{down},
         21,
         {1, 2, INPUT_DOWN, 1},
         0,
         0,
         INPUT_DOWN | INPUT_UP}}},
      {"a quick right click, then a quick left click",
       {{{pointer(INPUT_DOWN, 2, 9, 9), pointer(INPUT_UP, 2, 9, 9), down, up},
         3,
         {1, 2, INPUT_DOWN, 1},
         0,
         0,
         INPUT_DOWN | INPUT_UP},
        {{}, 0, {1, 2, 0, 1}, 0, 0},
        {{}, 1, {3, 4, INPUT_UP, 0}, 0, 0}},
       2},
  };
  static std::vector<INPUT_EVENT>* sink;
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    input_init();
    std::vector<INPUT_EVENT> queued, seen;
    sink = &seen;
    input_set_callback([](INPUT_EVENT* e) { sink->push_back(*e); });
    int n = 0;
    for (const ClickTick& t : c.ticks) {
      SCOPED_TRACE("tick " + std::to_string(n++));
      queued.insert(queued.end(), t.events.begin(), t.events.end());
      EXPECT_EQ(run_tick(t.events), t.count);
      const MOUSE_STATE& m = mouse_state[0];
      EXPECT_EQ(m.state, t.pointer.state);
      EXPECT_EQ(m.down, t.pointer.down);
      EXPECT_EQ(m.x, t.pointer.x);
      EXPECT_EQ(m.y, t.pointer.y);
      EXPECT_EQ(keyevent[K_A], t.keyevent);
      EXPECT_EQ(keys[K_A], t.held);
      EXPECT_EQ(mouse_state[c.other_slot].state, t.other);
      expect_cleared_keeps_held();
    }
    EXPECT_EQ(streams(seen), streams(queued));
  }
}

// F9 sets the tick counter back (a new rate counts from its own clock): a
// release after that does not wait for the old tick number to come round.
TEST_F(InputTest, ATickCounterSetBackHoldsNothing) {
  const unsigned int saved = vok_ticks;
  vok_ticks = 5000;
  run_tick({pointer(INPUT_DOWN, 0, 1, 1)});
  input_clear_events();
  vok_ticks = 40;
  EXPECT_EQ(run_tick({pointer(INPUT_UP, 0, 1, 1)}), 1);
  EXPECT_EQ(mouse_state[0].state, INPUT_UP);
  vok_ticks = saved;
}

// What the left pointer holds back is kept out of the queue: behind a
// waiting release and a drag, a full queue's worth of other events still
// goes in and out in its own tick.
TEST_F(InputTest, WaitingEventsLeaveTheQueueFree) {
  std::vector<INPUT_EVENT> drag = {pointer(INPUT_DOWN, 0, 1, 1), pointer(INPUT_UP, 0, 2, 2)};
  for (int i = 0; i < 100; i++) drag.push_back(pointer(INPUT_MOVE, 0, 10.0f + i, 0));
  EXPECT_EQ(run_tick(drag), 1);
  std::vector<INPUT_EVENT> others;
  for (int i = 0; i < INPUT_QUEUE_SIZE - 1; i++) {
    others.push_back(i % 2 ? key(INPUT_UP, K_W) : pointer(INPUT_DOWN, 2 + i % 3, 0, 0));
  }
  input_clear_events();
  EXPECT_EQ(log_of([&] { EXPECT_EQ(run_tick(others), INPUT_QUEUE_SIZE - 1); }), "")
      << "nothing dropped";
  EXPECT_EQ(mouse_state[0].x, 1) << "the drag still waits behind the release";
  input_clear_events();
  EXPECT_EQ(run_tick({}), 1);
  EXPECT_EQ(mouse_state[0].state, INPUT_UP);
  input_clear_events();
  EXPECT_EQ(run_tick({}), 100);
  EXPECT_EQ(mouse_state[0].x, 109);
}

// A burst of left clicks faster than any hand keeps only its last dozen
// clicks waiting and folds the older ones into its own tick: every event is
// still seen once and in order, and a click behind the burst is not delayed
// by all of it, even when it comes after a stall of two seconds (in which a
// hand could have clicked twenty times).
TEST_F(InputTest, ABurstOfClicksKeepsOnlyItsLastFewWaiting) {
  std::vector<int> order;
  static std::vector<int>* sink;
  sink = &order;
  input_set_callback([](INPUT_EVENT* e) { sink->push_back(static_cast<int>(e->x)); });
  std::vector<INPUT_EVENT> burst;
  for (int i = 0; i < 100; i++) {
    burst.push_back(pointer(INPUT_DOWN, 0, static_cast<float>(2 * i), 0));
    burst.push_back(pointer(INPUT_UP, 0, static_cast<float>(2 * i + 1), 0));
  }
  run_tick(burst);
  input_clear_events();
  // A click on the tick after, then ticks until it has been released.
  int ticks = 0, whole = 0;
  bool pressed = false;
  std::vector<INPUT_EVENT> click = {pointer(INPUT_DOWN, 0, 500, 0), pointer(INPUT_UP, 0, 501, 0)};
  do {
    run_tick(ticks ? std::vector<INPUT_EVENT>{} : click, ticks ? 1 : 120);
    const MOUSE_STATE& m = mouse_state[0];
    if (m.state == INPUT_DOWN) pressed = true;
    if (m.state == INPUT_UP && pressed) whole++, pressed = false;
    input_clear_events();
  } while (mouse_state[0].x != 501 && ++ticks < 100);
  EXPECT_EQ(whole, 12) << "the last eleven of the burst and the click after it";
  // The release of the last press folded in, then a press, a held tick and
  // a release for each click that waited.
  EXPECT_EQ(ticks, 2 + 3 * 12);
  std::vector<int> want;
  for (int i = 0; i < 200; i++) want.push_back(i);
  want.push_back(500);
  want.push_back(501);
  EXPECT_EQ(order, want);
}

// On a busy machine ticks come late, and the run loop runs the ticks it
// missed back to back: the first poll brings every click made meanwhile.
// However many wait at once, a hand's clicks are never folded: each reaches
// the screens whole (a press, a held tick, a release), in order.
TEST_F(InputTest, AHandsClicksAllWaitWholeHoweverLateTheTicks) {
  struct LateCase {
    const char* name;
    int clicks;          // left clicks in all
    int per_pass;        // clicks the first poll of each pass brings
    int steps_per_pass;  // sixtieths of a second between passes, each that many ticks
  };
  const LateCase cases[] = {
      {"ten quick clicks in one poll after a quarter second", 10, 10, 15},
      {"ten quick clicks, four to a pass every 100 ms", 10, 4, 6},
      {"a second's stall behind a dozen clicks", 20, 20, 60},
      {"ten clicks a second for six seconds, ticks 200 ms late", 60, 2, 12},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    input_init();
    int queued = 0, whole = 0, pressed_at = -1, tick = 0;
    // Passes until every click is queued and nothing waits any more.
    while (queued < c.clicks || mouse_state[0].down || whole < queued) {
      for (int i = 0; i < c.steps_per_pass; i++, tick++) {
        std::vector<INPUT_EVENT> events;
        for (int n = 0; i == 0 && n < c.per_pass && queued < c.clicks; n++, queued++) {
          events.push_back(pointer(INPUT_DOWN, 0, static_cast<float>(queued), 0));
          events.push_back(pointer(INPUT_UP, 0, static_cast<float>(queued), 0));
        }
        run_tick(events, i == 0 ? c.steps_per_pass : 0);
        const MOUSE_STATE& m = mouse_state[0];
        if (m.state == INPUT_DOWN) {
          EXPECT_EQ(m.x, whole) << "tick " << tick << ": clicks in order";
          pressed_at = tick;
        } else if (m.state == INPUT_UP && pressed_at >= 0 && tick - pressed_at >= 2) {
          whole++;
          pressed_at = -1;
        } else {
          EXPECT_EQ(m.state, 0) << "tick " << tick << ": nothing folded";
        }
        input_clear_events();
      }
      ASSERT_LT(tick, 10000);
    }
    EXPECT_EQ(whole, c.clicks);
  }
}

TEST_F(InputTest, OutOfRangeEvents) {
  std::vector<INPUT_EVENT> seen;
  static std::vector<INPUT_EVENT>* sink;
  sink = &seen;
  input_set_callback([](INPUT_EVENT* e) { sink->push_back(*e); });
  // Bad key ids are dropped unseen; a pointer id without a slot is counted
  // and observed but changes no slot.
  int count = run_tick({key(INPUT_DOWN, K_COUNT), key(INPUT_DOWN, -1),
                        pointer(INPUT_DOWN, 20, 5, 5), pointer(INPUT_DOWN, -1, 5, 5)});
  EXPECT_EQ(count, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 20);
  EXPECT_EQ(seen[1].id, -1);
  for (const MOUSE_STATE& m : mouse_state) {
    EXPECT_EQ(m.state, 0);
    EXPECT_EQ(m.down, 0);
    EXPECT_EQ(m.x, 0);
  }
}

TEST_F(InputTest, CoordinatesOutsideAnIntAreHeldNotConverted) {
  struct Case {
    float x, y;
    int want_x, want_y;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {3e9f, -3e9f, 1000000, -1000000},
      {inf, -inf, 1000000, -1000000},
      {nan, nan, 7, 9},  // the last position stays
      {12.9f, -0.5f, 12, 0},
  };
  for (const Case& c : cases) {
    run_tick({pointer(INPUT_MOVE, 0, 7, 9)});
    run_tick({pointer(INPUT_MOVE, 0, c.x, c.y)});
    EXPECT_EQ(mouse_state[0].x, c.want_x) << c.x;
    EXPECT_EQ(mouse_state[0].y, c.want_y) << c.y;
  }
}

TEST_F(InputTest, EventsAreStampedWithTheLogicTick) {
  std::vector<INPUT_EVENT> seen;
  static std::vector<INPUT_EVENT>* sink;
  sink = &seen;
  input_set_callback([](INPUT_EVENT* e) { sink->push_back(*e); });
  unsigned int saved = vok_ticks;
  vok_ticks = 1234;
  INPUT_EVENT e = key(INPUT_DOWN, K_W);
  e.timestamp = 99;
  input_add_event(&e);
  vok_ticks = saved;
  input_update_events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].timestamp, 1234u);
}

TEST_F(InputTest, CallbackSeesUpdatedStateAndMayQueueMore) {
  static int held_when_called;
  static int queued;
  held_when_called = -1;
  queued = 0;
  input_set_callback([](INPUT_EVENT* e) {
    if (e->keyid == K_S) held_when_called = keys[K_S];
    if (!queued++) {
      INPUT_EVENT more = key(INPUT_DOWN, K_D);
      input_add_event(&more);
    }
  });
  EXPECT_EQ(run_tick({key(INPUT_DOWN, K_S)}), 2);
  EXPECT_EQ(held_when_called, 1);
  EXPECT_EQ(keys[K_D], 1);
}

TEST_F(InputTest, InitClearsEverythingButTheCallback) {
  static int calls;
  calls = 0;
  input_set_callback([](INPUT_EVENT*) { calls++; });
  run_tick({key(INPUT_DOWN, K_NONE), pointer(INPUT_DOWN, 3, 8, 8)});
  INPUT_EVENT pending = key(INPUT_DOWN, K_F1);
  input_add_event(&pending);
  input_init();
  EXPECT_EQ(keys[K_NONE], 0);
  EXPECT_EQ(keyevent[K_NONE], 0);
  EXPECT_EQ(mouse_state[3].down, 0);
  EXPECT_EQ(mouse_state[3].x, 0);
  EXPECT_EQ(input_update_events(), 0) << "the queue is emptied";
  run_tick({key(INPUT_DOWN, K_F1)});
  EXPECT_EQ(calls, 3);
}

// The ring keeps one slot empty; an event that does not fit is refused and
// everything already queued survives, in order.
TEST_F(InputTest, FullQueueDropsTheNewest) {
  const struct {
    int added;
    int accepted;
    const char* log;
  } cases[] = {
      {INPUT_QUEUE_SIZE - 1, INPUT_QUEUE_SIZE - 1, ""},
      {INPUT_QUEUE_SIZE, INPUT_QUEUE_SIZE - 1, "input: queue full, dropped 1 events\n"},
      {1000, INPUT_QUEUE_SIZE - 1, "input: queue full, dropped 745 events\n"},
  };
  std::vector<int> order;
  static std::vector<int>* sink;
  sink = &order;
  input_set_callback([](INPUT_EVENT* e) { sink->push_back(static_cast<int>(e->x)); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added);
    order.clear();
    // Start the ring part-way round so the full test crosses the wrap.
    for (int i = 0; i < 100; i++) {
      INPUT_EVENT e = pointer(INPUT_MOVE, 0, -1, 0);
      input_add_event(&e);
    }
    input_update_events();
    order.clear();
    for (int i = 0; i < c.added; i++) {
      INPUT_EVENT e = pointer(INPUT_MOVE, 0, static_cast<float>(i), 0);
      input_add_event(&e);
    }
    LogCapture capture;
    int count = input_update_events();
    std::string out = capture.text();
    EXPECT_EQ(count, c.accepted);
    ASSERT_EQ(order.size(), static_cast<size_t>(c.accepted));
    for (int i = 0; i < c.accepted; i++) ASSERT_EQ(order[i], i);
    if (*c.log) {
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    // Drained, the queue takes events again.
    EXPECT_EQ(run_tick({key(INPUT_DOWN, K_TAB)}), 1);
  }
}

TEST_F(InputTest, ResetClearsHeldState) {
  run_tick({key(INPUT_DOWN, K_ENTER), pointer(INPUT_DOWN, 0, 4, 4)});
  input_reset();
  EXPECT_EQ(keys[K_ENTER], 0);
  EXPECT_EQ(mouse_state[0].down, 0);
  EXPECT_EQ(mouse_state[0].state, 0);
}

}  // namespace
