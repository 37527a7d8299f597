// input: the event queue the platform fills and its per-tick fold into key and pointer state.
#include "input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "clock.h"
#include "log.h"

std::array<unsigned char, K_COUNT> keys;
std::array<unsigned char, K_COUNT> keyevent;
std::array<MOUSE_STATE, INPUT_POINTERS> mouse_state;

static INPUT_EVENT events[INPUT_QUEUE_SIZE];
static int write_pos = 0;
static int read_pos = 0;
static int dropped_ = 0;  // events refused by a full queue since the last read
static void (*input_callback_)(INPUT_EVENT*) = nullptr;
// VOK_INPUT_TRACE set: each tick whose poll queued left presses logs how
// many and where the first and the last were, for tests that time a click
// in ticks.
static bool trace_ = false;
static int traced_presses_ = 0;
static INPUT_EVENT traced_first_, traced_last_;

// The last press or release of the left button handed out and the tick it
// went out in, so that every click of it reaches the screens as a press, at
// least one held tick and a release, however short it was.
struct POINTER_EDGE {
  int type;           // INPUT_DOWN, INPUT_UP, or 0 before the first
  unsigned int tick;  // vok_ticks when it was handed out
};
static POINTER_EDGE left_edge_;

// Events of the left pointer (slot 0: its button and all motion, which
// moves slot 0) that wait for a later tick, oldest first. Only they wait:
// every other event goes out in the tick it was queued in.
// How many clicks wait is bounded by what a hand can do, in the clock's
// time, never by ticks: ticks that come late (a busy machine) bring in one
// poll what a hand clicked over all that time, and those clicks all wait.
// A hand's quick burst of HELD_CLICKS waits whole at once, and after it a
// hand adds at most HAND_CLICKS_PER_SECOND a second. A burst faster than
// that is no hand's, a flood: until no click waits any more, it keeps only
// its last HELD_CLICKS clicks whole, however late the ticks, and folds the
// older ones into one tick, as events of one tick fold, so no flood delays a
// later click for long and none fills this store.
// Each click takes three ticks to hand out (press, held tick, release), so
// at 60 ticks a second a hand's clicks never pile up while ticks are on time.
constexpr int HELD_CLICKS = 12;
constexpr double HAND_CLICKS_PER_SECOND = 10;
constexpr int HELD_MAX = INPUT_QUEUE_SIZE;
static INPUT_EVENT held_[HELD_MAX];
static int held_first_ = 0;
static int held_count_ = 0;
static int held_presses_ = 0;  // left presses among them
// The left presses that may still go into the store without folding an
// older one, and the clock's reading when it was last topped up.
static double hand_credit_ = HELD_CLICKS;
static double hand_seen_ = 0;
static bool flood_ = false;  // a burst outran the credit; clicks still wait

static int next_pos(int pos) {
  return (pos + 1) % INPUT_QUEUE_SIZE;
}

void input_init() {
  vok_log("INPUT INIT\n");
  keys.fill(0);
  keyevent.fill(0);
  mouse_state.fill(MOUSE_STATE{});
  write_pos = 0;
  read_pos = 0;
  dropped_ = 0;
  left_edge_ = POINTER_EDGE{};
  held_first_ = 0;
  held_count_ = 0;
  held_presses_ = 0;
  hand_credit_ = HELD_CLICKS;
  hand_seen_ = vok_clock_seconds();
  flood_ = false;
  const char* trace = getenv("VOK_INPUT_TRACE");
  trace_ = trace && *trace;
  traced_presses_ = 0;
}

static bool is_left(const INPUT_EVENT& e) {
  return e.keyid == K_MOUSE && e.id == 0;
}

static bool is_press(const INPUT_EVENT& e) {
  return (e.type & INPUT_DOWN) != 0;
}

void input_add_event(INPUT_EVENT* e) {
  // Equal positions mean empty, so the last free slot is never written:
  // a full queue refuses the newest event and keeps what it holds.
  if (next_pos(write_pos) == read_pos) {
    dropped_++;
    return;
  }
  e->timestamp = vok_ticks;
  events[write_pos] = *e;
  write_pos = next_pos(write_pos);
  if (trace_ && is_left(*e) && is_press(*e))
    (traced_presses_++ ? traced_last_ : traced_first_) = *e;
}

void input_set_callback(void (*cbfunc)(INPUT_EVENT*)) {
  input_callback_ = cbfunc;
}

static void set_mouse_state(MOUSE_STATE& m, int value) {
  if (value == m.state) return;
  m.state = value ? (m.state | value) : 0;
}

// A coordinate as a whole pixel. Events come from outside: a position that is
// not a number keeps the last one, and a huge one is held to a range an int
// holds, so the conversion is always defined.
static int pointer_coordinate(float v, int last) {
  if (std::isnan(v)) return last;
  constexpr float limit = 1e6f;
  return static_cast<int>(std::clamp(v, -limit, limit));
}

// A left pointer event that must wait for a later tick: a release before the
// second tick after its press (the screens need the press, a held tick and
// then the release to see a click), or anything of this pointer in the tick
// that already handed out its release (a press would hide the release, a
// motion would move it away from where it was made). The difference of
// ticks is unsigned, so a tick counter set back by a rate change holds
// nothing.
static bool left_waits(const INPUT_EVENT& e) {
  if (left_edge_.type == INPUT_UP) return left_edge_.tick == vok_ticks;
  return e.type == INPUT_UP && left_edge_.type == INPUT_DOWN && vok_ticks - left_edge_.tick < 2;
}

static void apply_pointer(const INPUT_EVENT& e) {
  if (e.id < 0 || e.id >= INPUT_POINTERS) return;
  MOUSE_STATE& m = mouse_state[e.id];
  m.x = pointer_coordinate(e.x, m.x);
  m.y = pointer_coordinate(e.y, m.y);
  if (e.type & INPUT_DOWN) {
    m.down = 1;
    set_mouse_state(m, e.type);
    if (e.id == 0) left_edge_ = POINTER_EDGE{INPUT_DOWN, vok_ticks};
  } else if (e.type == INPUT_UP) {
    m.down = 0;
    set_mouse_state(m, e.type);
    if (e.id == 0) left_edge_ = POINTER_EDGE{INPUT_UP, vok_ticks};
  } else if (m.state == 0) {
    // A move in a tick that already saw a press or release stays out of
    // state, so readers see the press or release, not "moved".
    set_mouse_state(m, e.type);
  }
}

static void apply_key(const INPUT_EVENT& e) {
  if (e.type == INPUT_UP) {
    keys[e.keyid] = 0;
  } else if (e.type & INPUT_DOWN) {
    keys[e.keyid] = 1;
  }
  keyevent[e.keyid] = static_cast<unsigned char>(e.type);
}

// Folds one accepted event into the arrays and shows it to the observer.
static int handed_out_ = 0;  // events handed out by this input_update_events

static void hand_out(INPUT_EVENT e) {
  handed_out_++;
  if (e.keyid == K_MOUSE) {
    apply_pointer(e);
  } else {
    apply_key(e);
  }
  if (input_callback_) input_callback_(&e);
}

static INPUT_EVENT take_held() {
  INPUT_EVENT e = held_[held_first_];
  held_first_ = (held_first_ + 1) % HELD_MAX;
  held_count_--;
  if (is_press(e)) held_presses_--;
  return e;
}

static void hold(const INPUT_EVENT& e) {
  held_[(held_first_ + held_count_) % HELD_MAX] = e;
  held_count_++;
  if (is_press(e)) held_presses_++;
}

// Hands out the oldest waiting click's press now, with what waits before
// it, as a burst within one tick would.
static void fold_oldest_click() {
  while (held_presses_) {
    const bool press = is_press(held_[held_first_]);
    hand_out(take_held());
    if (press) return;
  }
}

// A left pointer event keeps its place behind the ones already waiting. A
// press that would wait beyond what a hand can have clicked starts a flood,
// in which the oldest waiting clicks fold; with no room at all, the oldest
// events go out now.
static void take_left(const INPUT_EVENT& e) {
  if (is_press(e) && (held_count_ || left_waits(e))) {
    if (!flood_ && hand_credit_ >= 1) {
      hand_credit_ -= 1;
    } else {
      flood_ = true;
      while (held_presses_ >= HELD_CLICKS) fold_oldest_click();
    }
  }
  while (held_count_ == HELD_MAX) hand_out(take_held());
  if (held_count_ == 0 && !left_waits(e)) {
    hand_out(e);
  } else {
    hold(e);
  }
}

// The presses a hand can have made since the last read: what was left,
// at most a burst's worth, and the time since at a hand's pace. A clock set
// back gives nothing.
static void top_up_hand_credit() {
  const double now = vok_clock_seconds();
  const double elapsed = now > hand_seen_ ? now - hand_seen_ : 0;
  hand_seen_ = now;
  hand_credit_ =
      std::min(hand_credit_, static_cast<double>(HELD_CLICKS)) + elapsed * HAND_CLICKS_PER_SECOND;
  if (held_presses_ == 0) flood_ = false;
}

static void trace_presses() {
  if (traced_presses_ == 1) traced_last_ = traced_first_;
  vok_log("input: %d left presses queued, from %d %d to %d %d\n", traced_presses_,
          pointer_coordinate(traced_first_.x, 0), pointer_coordinate(traced_first_.y, 0),
          pointer_coordinate(traced_last_.x, 0), pointer_coordinate(traced_last_.y, 0));
  traced_presses_ = 0;
}

int input_update_events() {
  if (dropped_) {
    vok_log("input: queue full, dropped %d events\n", dropped_);
    dropped_ = 0;
  }
  if (traced_presses_) trace_presses();
  handed_out_ = 0;
  top_up_hand_credit();
  while (held_count_ && !left_waits(held_[held_first_])) hand_out(take_held());
  // The ring is always read to the end: nothing waits in it, so what the
  // left pointer holds back never makes it refuse other events.
  while (read_pos != write_pos) {
    INPUT_EVENT e = events[read_pos];
    read_pos = next_pos(read_pos);
    if (e.keyid < 0 || e.keyid >= K_COUNT) continue;
    if (is_left(e)) {
      take_left(e);
    } else {
      hand_out(e);
    }
    // The callback may queue more events; the loop condition reads
    // write_pos again.
  }
  return handed_out_;
}

void input_clear_events() {
  keyevent.fill(0);
  for (MOUSE_STATE& m : mouse_state) m.state = 0;
}

void input_reset() {
  input_clear_events();
  input_init();
}
