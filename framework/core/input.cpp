// input: the event queue the platform fills and its per-tick fold into key and pointer state.
#include "input.h"

#include <algorithm>
#include <cmath>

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

// The last press or release handed out for each pointer slot and the tick it
// went out in, so that every click reaches the screens as a press, at least
// one held tick and a release, however short it was.
struct POINTER_EDGE {
  int type;           // INPUT_DOWN, INPUT_UP, or 0 before the first
  unsigned int tick;  // vok_ticks when it was handed out
};
static std::array<POINTER_EDGE, INPUT_POINTERS> edges_;

// The last event handed out for each key: the tick it went out in and the
// tick it was queued in. Events that waited behind a click come out in a
// burst, and a key must not lose the ticks between its press and release.
struct KEY_EDGE {
  int seen;
  unsigned int tick;  // vok_ticks when it was handed out
  uint32_t stamp;     // its timestamp
};
static std::array<KEY_EDGE, K_COUNT> key_edges_;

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
  edges_.fill(POINTER_EDGE{});
  key_edges_.fill(KEY_EDGE{});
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

// A pointer event that must wait for a later tick: a release before the
// second tick after its press (the screens need the press, a held tick and
// then the release to see a click), or anything of this pointer in the tick
// that already handed out its release (a press would hide the release, a
// motion would move it away from where it was made). The difference of
// ticks is unsigned, so a tick counter set back by a rate change holds
// nothing.
static bool pointer_waits(const INPUT_EVENT& e) {
  if (e.id < 0 || e.id >= INPUT_POINTERS) return false;
  const POINTER_EDGE& last = edges_[e.id];
  if (last.type == INPUT_UP) return last.tick == vok_ticks;
  return e.type == INPUT_UP && last.type == INPUT_DOWN && vok_ticks - last.tick < 2;
}

// A key event waits when the same key already had an event in this tick
// that was queued in another tick: a key tapped within one tick still shows
// its press and release in one tick, as it came, but one held for a while
// keeps its press and release in separate ticks after waiting in a burst.
static bool key_waits(const INPUT_EVENT& e) {
  if (e.keyid < 0 || e.keyid >= K_COUNT) return false;
  const KEY_EDGE& last = key_edges_[e.keyid];
  return last.seen && last.tick == vok_ticks && last.stamp != e.timestamp;
}

static bool event_waits(const INPUT_EVENT& e) {
  return e.keyid == K_MOUSE ? pointer_waits(e) : key_waits(e);
}

static void apply_pointer(const INPUT_EVENT& e) {
  if (e.id < 0 || e.id >= INPUT_POINTERS) return;
  MOUSE_STATE& m = mouse_state[e.id];
  m.x = pointer_coordinate(e.x, m.x);
  m.y = pointer_coordinate(e.y, m.y);
  if (e.type & INPUT_DOWN) {
    m.down = 1;
    set_mouse_state(m, e.type);
    edges_[e.id] = POINTER_EDGE{INPUT_DOWN, vok_ticks};
  } else if (e.type == INPUT_UP) {
    m.down = 0;
    set_mouse_state(m, e.type);
    edges_[e.id] = POINTER_EDGE{INPUT_UP, vok_ticks};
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
  key_edges_[e.keyid] = KEY_EDGE{1, vok_ticks, e.timestamp};
}

int input_update_events() {
  if (dropped_) {
    vok_log("input: queue full, dropped %d events\n", dropped_);
    dropped_ = 0;
  }
  int count = 0;
  while (read_pos != write_pos) {
    INPUT_EVENT e = events[read_pos];
    // A held-back event keeps its slot, and so does everything queued
    // behind it: the next ticks take them up in order.
    if (event_waits(e)) break;
    read_pos = next_pos(read_pos);
    if (e.keyid < 0 || e.keyid >= K_COUNT) continue;
    count++;
    if (e.keyid == K_MOUSE) {
      apply_pointer(e);
    } else {
      apply_key(e);
    }
    // The callback may queue more events; the loop condition reads
    // write_pos again.
    if (input_callback_) input_callback_(&e);
  }
  return count;
}

void input_clear_events() {
  keyevent.fill(0);
  for (MOUSE_STATE& m : mouse_state) m.state = 0;
}

void input_reset() {
  input_clear_events();
  input_init();
}
