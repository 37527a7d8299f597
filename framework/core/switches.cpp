// switches: the environment variables read in one place.
#include "switches.h"

#include <cstdlib>

static bool on(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

// Read at the first ask, for the whole run: -1 until then.
static bool held(int& state, const char* name) {
  if (state < 0) state = on(name);
  return state != 0;
}

static int full_ = -1;
static int check_ = -1;
static int log_ = -1;
static int frame_rate_ = -1;

bool switch_draw_full() {
  return held(full_, "VOK_DRAW_FULL");
}

bool switch_draw_check() {
  return held(check_, "VOK_DRAW_CHECK");
}

bool switch_draw_log() {
  return held(log_, "VOK_DRAW_LOG");
}

bool switch_frame_rate() {
  return held(frame_rate_, "VOK_FRAME_RATE");
}

bool switch_draw_swap() {
  return on("VOK_DRAW_SWAP");
}
