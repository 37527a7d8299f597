// rnd: the framework's pseudo-random generator and the draws built on it.
#include "rnd.h"

#include <cstdint>

unsigned int mrand_seed;

unsigned int mrand_ex(unsigned int* seed) {
  uint32_t v = *seed * 1103515245u + 12345u;
  uint32_t s = v ^ (v >> 1) ^ ((v & 1) ? 0xD0000001u : 0u);
  *seed = s;
  return s >> 16;
}

unsigned int mrand() {
  return mrand_ex(&mrand_seed);
}

// lo to hi, both included; 64-bit so that no range of ints overflows.
static int64_t rnd_range(int64_t lo, int64_t hi) {
  uint64_t span = uint64_t(hi - lo) + 1;
  return lo + int64_t(mrand() % span);
}

int rnd(int min, int max) {
  return min <= max ? int(rnd_range(min, max)) : int(rnd_range(max, min));
}

double frnd(float min, float max) {
  // In double, m * span / 65535 is exact for m = 65535, so max itself is reached.
  float span = max - min;
  return min + double(mrand()) * span / 65535.0;
}

int rnd5050() {
  return int((mrand() & 0x8000) >> 15);
}

float rndsign() {
  return rnd5050() ? -1.0f : 1.0f;
}

int dice(int rolls, int sides) {
  int sum = 0;
  for (int i = 0; i < rolls; i++) sum += rnd(1, sides);
  return sum;
}

int onein(int num) {
  if (num == 0) return 1;
  int64_t n = num < 0 ? -int64_t(num) : int64_t(num);
  return rnd_range(1, n) == 1;
}

static bool is_end(const WEIGHTED_CHOICE& item) {
  return item.id == 0 && item.info == 0 && item.weight == 0;
}

WEIGHTED_CHOICE* choose_weighted_item_ex(WEIGHTED_CHOICE* itemlist, int max) {
  int64_t total = 0;
  int n = 0;
  for (; !is_end(itemlist[n]); n++) total += itemlist[n].weight;
  if (n == 0) return nullptr;
  if (total == 0) total = 1;
  int64_t limit = (max > 0 && max <= total) ? max : total;
  int64_t r = int64_t(mrand() % uint64_t(limit));
  int64_t sum = 0;
  for (int i = 0; i < n; i++) {
    sum += itemlist[i].weight;
    if (r < sum) return &itemlist[i];
  }
  return nullptr;
}

WEIGHTED_CHOICE* choose_weighted_item(WEIGHTED_CHOICE* itemlist) {
  return choose_weighted_item_ex(itemlist, 0);
}
