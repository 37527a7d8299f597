// sine: the program-wide table of 8192 sines, one entry per 360/8192 degrees.
//
// Filled once at framework start, read-only afterwards. The turtle takes its
// rotation terms from it, and buttons, particles, screens and geometry
// helpers read it directly for cheap sines of angles in degrees, always with
// the same index rule (sine_deg), so every part of the program agrees on the
// quantised angle.
#pragma once

constexpr int SINE_TABLE_SIZE = 8192;
constexpr int SINE_TABLE_MASK = SINE_TABLE_SIZE - 1;

// 8192/360 as the double just above the exact ratio, so that multiples of
// 45 degrees land exactly on their entries.
constexpr double SINE_STEPS_PER_DEGREE = 22.755555555555556;

extern float _sine_table[SINE_TABLE_SIZE];

void init_sine_table();

// Table index of an angle in degrees: truncated toward zero, then masked, so
// negative angles wrap round (-90 gives 6144).
inline int sine_index(double degrees) {
  return static_cast<int>(degrees * SINE_STEPS_PER_DEGREE) & SINE_TABLE_MASK;
}

inline float sine_deg(double degrees) {
  return _sine_table[sine_index(degrees)];
}
inline float cosine_deg(double degrees) {
  return _sine_table[sine_index(degrees + 90)];
}
