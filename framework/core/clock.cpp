// clock: vok_ticks, vok_seconds and the replaceable clock (see clock.h).
#include "clock.h"

#include "wrapper.h"

unsigned int vok_ticks = 0;

static const VOK_CLOCK platform_clock = {wrapper_get_seconds, wrapper_get_ticks, wrapper_wait};
static VOK_CLOCK clock_ = platform_clock;
static double start_seconds = 0;  // the clock's reading at the end of start-up
// While the framework starts, the start of its time is still to come: the
// lines logged then read 0, not the platform's time since it began.
static int starting_ = 0;

void vok_set_clock(const VOK_CLOCK* clock) {
  clock_ = clock ? *clock : platform_clock;
}

double vok_seconds() {
  return starting_ ? 0 : clock_.seconds() - start_seconds;
}

void vok_clock_starting() {
  starting_ = 1;
}

void vok_clock_started() {
  start_seconds = clock_.seconds();
  starting_ = 0;
}

double vok_clock_seconds() {
  return clock_.seconds();
}

unsigned int vok_clock_ticks(float frequency) {
  return clock_.ticks(frequency);
}

void vok_clock_yield(double seconds) {
  clock_.yield(seconds);
}
