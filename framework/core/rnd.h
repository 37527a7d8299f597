// rnd: the framework's own pseudo-random generator and the draws built on it
// (ranges, coin flips, dice, one-in-n chances, weighted choices).
//
// The state is one 32-bit word, `mrand_seed`, seeded from the calendar time
// by vok_init; setting it to a known value replays the whole sequence. Every
// draw here advances it, so it belongs to the main thread: code on another
// thread steps a state word of its own with mrand_ex.
#pragma once

#include <cstdint>

extern unsigned int mrand_seed;

// One entry of a weighted list; a list ends with an entry whose id, info and
// weight are all 0. id and info are the caller's.
struct WEIGHTED_CHOICE {
  int id;
  int info;
  uint32_t weight;
};

// Next 16-bit value 0 to 65535.
unsigned int mrand();
// The same step on the caller's own state word.
unsigned int mrand_ex(unsigned int* seed);
// min to max, both included, in either order.
int rnd(int min, int max);
// min to max, both included, in 65536 even steps.
double frnd(float min, float max);
int rnd5050();
float rndsign();
// Sum of `rolls` throws of rnd(1, sides); 0 without drawing when rolls < 1.
int dice(int rolls, int sides);
// 1 with a chance of one in |num|; onein(0) is 1 without drawing.
int onein(int num);
// An entry with probability in proportion to its weight, or null (empty list,
// all weights 0). A max above 0 and not above the total weight restricts the
// draw to the first `max` units of weight.
WEIGHTED_CHOICE* choose_weighted_item_ex(WEIGHTED_CHOICE* itemlist, int max);
WEIGHTED_CHOICE* choose_weighted_item(WEIGHTED_CHOICE* itemlist);
