// clock: the time the core runs on, at the bottom of the core so that the
// log and the input queue can stamp what they see without the run loop.
//
// vok_ticks is the logic's "now": the run loop (vok) advances it one per
// tick and re-bases it on the clock when the rate changes. vok_seconds() is
// the time since the end of start-up on the replaceable clock, which is the
// platform's (wrapper_get_seconds, wrapper_get_ticks, wrapper_wait) until a
// test puts its own in. vok_ticks is read by the audio thread too.
#pragma once

// The logic tick counter: +1 per tick, re-based on the clock whenever the
// rate changes.
extern unsigned int vok_ticks;

// Seconds since the end of start-up; 0 while the framework starts.
double vok_seconds();

// The clock and the sleep the loop runs on. Tests replace them to drive the
// loop through time without waiting; null restores the platform's.
struct VOK_CLOCK {
  double (*seconds)();                     // wrapper_get_seconds
  unsigned int (*ticks)(float frequency);  // wrapper_get_ticks
  void (*yield)(double seconds);           // wrapper_wait
};
void vok_set_clock(const VOK_CLOCK* clock);

// For the run loop: start-up begins and ends (vok_seconds counts from the
// end), the clock's own reading, the same in ticks of `frequency` per
// second, and the pass's sleep of at most `seconds` (until the next tick is
// due).
void vok_clock_starting();
void vok_clock_started();
double vok_clock_seconds();
unsigned int vok_clock_ticks(float frequency);
void vok_clock_yield(double seconds);
