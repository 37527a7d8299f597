// switches: the environment variables read in one place.
#include "switches.h"

#include <cstdlib>

static bool on(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

bool switch_draw_full() {
  static const bool set = on("VOK_DRAW_FULL");
  return set;
}

bool switch_draw_check() {
  static const bool set = on("VOK_DRAW_CHECK");
  return set;
}

bool switch_draw_log() {
  static const bool set = on("VOK_DRAW_LOG");
  return set;
}

bool switch_frame_rate() {
  static const bool set = on("VOK_FRAME_RATE");
  return set;
}

bool switch_draw_swap() {
  return on("VOK_DRAW_SWAP");
}
