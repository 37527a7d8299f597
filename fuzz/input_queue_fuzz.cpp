// Arbitrary streams of platform events into the input queue, with the
// per-tick folding and clearing in between, and an observer that queues an
// event of its own now and then. Each operation is one byte: 0 to 3 adds the
// event in the next 16 bytes (type, key, pointer id and timestamp as signed
// bytes, x and y as raw floats, then 4 unused), 4 is a tick (the tick counter moves on and
// the queue is folded), 5 clears the edges, 6 resets, 7 switches the observer on or off.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_quiet.h"
#include "input.h"
#include "vok.h"

static int observed;

// Queues one further key event for every pointer press it sees, up to a few
// per stream, as a caller reacting to input would.
static void observer(INPUT_EVENT* e) {
  observed++;
  if (e->keyid != K_MOUSE || e->type != INPUT_DOWN || observed > 64) return;
  INPUT_EVENT echo = {INPUT_DOWN, K_ENTER, 0, 0, 0, 0};
  input_add_event(&echo);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  return 0;
}

static void check_state() {
  for (int k = 0; k < K_COUNT; k++)
    if (keys[k] > 1) abort();
  for (const MOUSE_STATE& m : mouse_state)
    if (m.down < 0 || m.down > 1) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input_init();
  input_set_callback(nullptr);
  observed = 0;
  bool observing = false;
  for (size_t at = 0; at < size;) {
    int op = data[at++] & 7;
    if (op < 4) {
      if (size - at < 16) break;
      INPUT_EVENT e;
      e.type = int8_t(data[at]);
      e.keyid = int8_t(data[at + 1]);
      e.id = int8_t(data[at + 2]);
      e.timestamp = uint32_t(int8_t(data[at + 3]));
      memcpy(&e.x, data + at + 4, 4);
      memcpy(&e.y, data + at + 8, 4);
      at += 16;
      input_add_event(&e);
    } else if (op == 4) {
      vok_ticks++;  // events that wait for a later tick get one
      if (input_update_events() < 0) abort();
      check_state();
    } else if (op == 5) {
      input_clear_events();
    } else if (op == 6) {
      input_reset();
    } else {
      observing = !observing;
      input_set_callback(observing ? observer : nullptr);
    }
  }
  input_update_events();
  check_state();
  input_clear_events();
  return 0;
}
