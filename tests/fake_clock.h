// The run loop's clock for tests and fuzz targets: time is a count of steps
// that moves only when the test (or a thread of it) moves it, and the loop's
// yield never waits unless asked to. Ticks follow from the count as the
// platform's follow from its milliseconds, so a step lands on a tick exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "vok.h"

namespace fake_clock {

// Steps since the clock's zero; atomic, since an audio thread may move it.
inline std::atomic<uint64_t> now{0};
inline double per_second = 1000;
// Steps each yield of the loop moves the clock on, and yields so far.
inline uint64_t yield_step = 0;
inline int yields = 0;
// The sleep the last yield was asked for, in seconds.
inline double asked = 0;
// For a clock that another thread moves: each yield gives it a millisecond.
inline bool yield_sleeps = false;

inline double seconds() {
  return static_cast<double>(now.load()) / per_second;
}

inline unsigned int ticks(float frequency) {
  return static_cast<unsigned int>(static_cast<double>(now.load()) * frequency / per_second);
}

inline void yield(double seconds) {
  yields++;
  asked = seconds;
  now += yield_step;
  if (yield_sleeps) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline constexpr VOK_CLOCK loop_clock = {seconds, ticks, yield};

// Puts the loop on this clock at `steps_per_second`, the count kept.
inline void use(double steps_per_second) {
  per_second = steps_per_second;
  yield_step = 0;
  yields = 0;
  yield_sleeps = false;
  vok_set_clock(&loop_clock);
}

// Back to the platform's clock.
inline void leave() {
  vok_set_clock(nullptr);
}

}  // namespace fake_clock
