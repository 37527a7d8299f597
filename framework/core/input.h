// input: the ring queue of platform events and the per-tick view of them.
//
// The platform appends events with input_add_event while it polls; once per
// logic tick the run loop calls input_update_events, which folds the queue
// into `keys` (held keys), `keyevent` (what each key did this tick) and
// `mouse_state` (pointer slots), then runs the state's update, then
// input_clear_events drops the per-tick edges. Main thread only.
//
// However short a click of the left button (the pointer the screens act
// on), the screens see it whole: its release is handed out no earlier than
// the second tick after its press, and nothing more of that pointer (a
// press, a motion) in the tick of its release. What comes too soon waits,
// and only the left pointer's later events with it; keys and the other
// buttons fold as they come, in the tick they were queued in. The clicks
// that wait are bounded by what a hand can click in the clock's time, not by
// ticks: late ticks fold none of a hand's clicks, and only a faster burst
// folds its older clicks into one tick.
#pragma once

#include <array>
#include <cstdint>

// Event types are bits, so that a pointer's per-tick state can collect them.
enum { INPUT_DOWN = 1, INPUT_MOVE = 2, INPUT_UP = 4 };

// Key identifiers. Every platform key without a translation is K_NONE,
// which is tracked like any other key.
enum {
  K_NONE,
  K_MOUSE,
  K_UP,
  K_DOWN,
  K_LEFT,
  K_RIGHT,
  K_BUTTON1,
  K_BUTTON2,
  K_BUTTON3,
  K_ENTER,
  K_TAB,
  K_ESC,
  K_BS,
  K_DEL,
  K_0,
  K_1,
  K_2,
  K_3,
  K_4,
  K_5,
  K_6,
  K_7,
  K_8,
  K_9,
  K_AMPERSAND,
  K_ASTERISK,
  K_SLASH,
  K_PLUS,
  K_MINUS,
  K_CARET,
  K_TILDE,
  K_F1,
  K_F2,
  K_F3,
  K_F4,
  K_F5,
  K_F6,
  K_F7,
  K_F8,
  K_F9,
  K_F10,
  K_F11,
  K_F12,
  K_W,
  K_A,
  K_S,
  K_D,
  K_COUNT
};
static_assert(K_D == 46 && K_COUNT == 47);

struct INPUT_EVENT {
  int type;            // INPUT_DOWN, INPUT_MOVE or INPUT_UP
  int keyid;           // K_ identifier; K_MOUSE for every pointer event
  int id;              // pointer number (mouse button - 1, 0 for motion); 0 for keys
  float x, y;          // pointer position in window pixels; 0 for keys
  uint32_t timestamp;  // vok_ticks when queued
};

struct MOUSE_STATE {
  int x, y;   // last known position, truncated toward zero
  int state;  // INPUT_ bits seen during the current tick, 0 when none
  int down;   // 1 from a press until its release
};

constexpr int INPUT_QUEUE_SIZE = 256;  // one slot stays empty: 255 events fit
constexpr int INPUT_POINTERS = 20;

extern std::array<unsigned char, K_COUNT> keys;      // 1 while held
extern std::array<unsigned char, K_COUNT> keyevent;  // latest type this tick
extern std::array<MOUSE_STATE, INPUT_POINTERS> mouse_state;

void input_init();
// Stamps the event with vok_ticks and queues a copy. A full queue drops the
// event (counted and reported by the next input_update_events).
void input_add_event(INPUT_EVENT* e);
// An observer of every accepted event, called after the arrays are updated;
// null removes it. It may queue further events.
void input_set_callback(void (*cbfunc)(INPUT_EVENT*));
// Consumes the queue, and the left pointer's waiting events that are due
// (ticks are vok_ticks); returns the number of events handed out.
int input_update_events();
// Clears the per-tick edges (keyevent, pointer state); held state stays.
void input_clear_events();
void input_reset();
