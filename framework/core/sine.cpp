// sine: the program-wide table of 8192 sines, filled once at start-up.
#include "sine.h"

#include <cmath>

float _sine_table[SINE_TABLE_SIZE];

void init_sine_table() {
  for (int i = 0; i < SINE_TABLE_SIZE; i++) {
    _sine_table[i] = static_cast<float>(sin(i * 0.0439453125 * 0.017453292519943295));
  }
}
