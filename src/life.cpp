#include "life.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"

enum { RULE_MAX = 9 };

static unsigned char cells[LIFE_W][LIFE_H];
// Lists, not sets: in the order given, -1 past the end, searched in full.
static int rules_birth[RULE_MAX];
static int rules_survive[RULE_MAX];
static int border_mode = BORDER_WRAP;
static int fill_percent = 50;
static unsigned int steps;

static void set_list(int* list, const int* counts, int n) {
  for (int i = 0; i < RULE_MAX; i++) list[i] = i < n ? counts[i] : -1;
}

int life_init() {
  static const int birth[] = {3};
  static const int survive[] = {2, 3};
  set_list(rules_birth, birth, 1);
  set_list(rules_survive, survive, 2);
  srand(unsigned(time(nullptr)));
  memset(cells, 0, sizeof(cells));
  life_reset();
  return 0;
}

static bool on_grid(int x, int y) {
  return x >= 0 && x < LIFE_W && y >= 0 && y < LIFE_H;
}

int life_cell(int x, int y) {
  return on_grid(x, y) ? cells[x][y] : 0;
}

int life_set_cell(int x, int y, int state) {
  if (!on_grid(x, y)) return 0;
  cells[x][y] = static_cast<unsigned char>(state);
  return 1;
}

// A step works on bit masks, 64 cells at a time: a column of the grid is a
// 32-bit mask with the row above the grid in bit 0, rows 0 to 29 in bits 1
// to 30 and the row below in bit 31, and one 64-bit word carries column x in
// its low half and column x + 24 in its high half. The neighbour counts of
// a whole word are summed in parallel in bit planes. Shifting a word by one
// row spills between its halves only into the pad bits, whose results are
// never used.
enum { HALF = LIFE_W / 2 };

constexpr uint64_t LOW7 = 0x7f7f7f7f7f7f7f7full;
constexpr uint64_t HIGH1 = 0x8080808080808080ull;
constexpr uint64_t LOW1 = 0x0101010101010101ull;

// Bit i set when byte i of the 8 at p is non-zero.
static uint32_t nonzero_bits8(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  uint64_t high = (((v & LOW7) + LOW7) | v) & HIGH1;
  return uint32_t(((high >> 7) * 0x0102040810204080ull) >> 56);
}

// The 8 bytes at p become 1 for every set bit i of bits, else 0.
static void store_bits8(unsigned char* p, uint32_t bits) {
  uint64_t spread = ((bits & 0xff) * LOW1) & 0x8040201008040201ull;
  uint64_t v = ((spread + LOW7) >> 7) & LOW1;
  memcpy(p, &v, 8);
}

// Rows 0 to 29 of a column in bits 0 to 29; the last 8 bytes overlap.
static uint32_t column_bits(const unsigned char* column) {
  return nonzero_bits8(column) | nonzero_bits8(column + 8) << 8 | nonzero_bits8(column + 16) << 16 |
         nonzero_bits8(column + 22) << 22;
}

static void store_column(unsigned char* column, uint32_t bits) {
  store_bits8(column, bits);
  store_bits8(column + 8, bits >> 8);
  store_bits8(column + 16, bits >> 16);
  store_bits8(column + 22, bits >> 22);
}

// Bit c set when c is in the list; -1 past the end matches nothing, and a
// count listed twice is the same bit.
static unsigned int count_table(const int* list) {
  unsigned int table = 0;
  for (int i = 0; i < RULE_MAX; i++)
    if (list[i] >= 0 && list[i] <= 8) table |= 1u << list[i];
  return table;
}

// The counts in a table, so that a step only looks at the ones in use.
static int table_counts(unsigned int table, int* counts) {
  int n = 0;
  for (int c = 0; c <= 9; c++)
    if (table & (1u << c)) counts[n++] = c;
  return n;
}

void life_step_cells() {
  // Padded columns: index x + 1 for column x, 0 and LIFE_W + 1 beyond the edges.
  uint32_t column[LIFE_W + 2];
  for (int x = 0; x < LIFE_W; x++) {
    uint32_t c = column_bits(cells[x]) << 1;
    if (border_mode == BORDER_WRAP)
      c |= (c >> LIFE_H) | (c & 2) << LIFE_H;
    else if (border_mode == BORDER_LIVE)
      c |= 1u | 1u << (LIFE_H + 1);
    column[x + 1] = c;
  }
  if (border_mode == BORDER_WRAP) {
    column[0] = column[LIFE_W];
    column[LIFE_W + 1] = column[1];
  } else {
    column[0] = column[LIFE_W + 1] = border_mode == BORDER_LIVE ? ~0u : 0u;
  }

  // Each word's cells with their upper and lower neighbours summed: 0 to 3
  // as a ones plane and a twos plane.
  uint64_t word[HALF + 2], ones[HALF + 2], twos[HALF + 2];
  for (int j = 0; j < HALF + 2; j++) {
    uint64_t w = column[j] | uint64_t(column[j + HALF]) << 32;
    uint64_t up = w << 1, down = w >> 1;
    word[j] = w;
    ones[j] = up ^ w ^ down;
    twos[j] = (up & w) | (down & (up ^ w));
  }

  // The sum over the 3 by 3 block, the cell included, is 0 to 9; a live cell
  // with n neighbours has the sum n + 1. Both lists as tables of sums.
  int born_sums[10], kept_sums[10];
  int born_n = table_counts(count_table(rules_birth), born_sums);
  int kept_n = table_counts(count_table(rules_survive) << 1, kept_sums);

  for (int j = 1; j <= HALF; j++) {
    // Three 2-bit numbers into a 4-bit sum s8 s4 s2 s1.
    uint64_t o1 = ones[j - 1], o2 = ones[j], o3 = ones[j + 1];
    uint64_t t1 = twos[j - 1], t2 = twos[j], t3 = twos[j + 1];
    uint64_t s1 = o1 ^ o2 ^ o3;
    uint64_t carry1 = (o1 & o2) | (o3 & (o1 ^ o2));
    uint64_t t = t1 ^ t2 ^ t3;
    uint64_t carry2 = (t1 & t2) | (t3 & (t1 ^ t2));
    uint64_t s2 = t ^ carry1;
    uint64_t carry3 = t & carry1;
    uint64_t s4 = carry2 ^ carry3;
    uint64_t s8 = carry2 & carry3;
    // The cells whose sum is v: low[v % 4] & high[v / 4].
    const uint64_t low[4] = {~s1 & ~s2, s1 & ~s2, ~s1 & s2, s1 & s2};
    const uint64_t high[3] = {~s4 & ~s8, s4 & ~s8, s8};
    uint64_t born = 0, kept = 0;
    for (int i = 0; i < born_n; i++) born |= low[born_sums[i] & 3] & high[born_sums[i] >> 2];
    for (int i = 0; i < kept_n; i++) kept |= low[kept_sums[i] & 3] & high[kept_sums[i] >> 2];
    uint64_t next = born ^ (word[j] & (born ^ kept));
    store_column(cells[j - 1], uint32_t(next >> 1));
    store_column(cells[j - 1 + HALF], uint32_t(next >> 33));
  }
  steps++;
}

void life_reset_random(int percent) {
  steps = 0;
  for (int y = 0; y < LIFE_H; y++)
    for (int x = 0; x < LIFE_W; x++) cells[x][y] = ((rand() >> 8) % 100) < percent;
}

void life_reset() {
  life_reset_random(fill_percent);
}

unsigned int life_step_count() {
  return steps;
}

void life_set_step_count(unsigned int sc) {
  steps = sc;
}

static bool is_rule_digit(char c) {
  return c >= '0' && c <= '8';
}

static bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the counts after a list letter at s; returns where reading goes on.
static const char* parse_list(int* list, const char* s) {
  int n = 0;
  for (int i = 0; i < RULE_MAX; i++) list[i] = -1;
  while (n < RULE_MAX && is_rule_digit(*s)) list[n++] = *s++ - '0';
  return s;
}

// Reads the fill percentage after an 'f' at s; returns where reading goes on.
static const char* parse_fill(const char* s) {
  if (!is_digit(*s)) return s;
  int value = 0;
  while (is_digit(*s)) {
    value = value * 10 + (*s - '0');
    if (value > 100) {
      // The digit that pushed it over, and the rest, are skipped as strays.
      fill_percent = 100;
      return s;
    }
    s++;
  }
  fill_percent = value;
  return s;
}

static void print_list(const int* list) {
  for (int i = 0; i < RULE_MAX && list[i] >= 0 && list[i] <= 8; i++) vok_print("%d", list[i]);
}

static void print_rules() {
  vok_print("RULES: B");
  print_list(rules_birth);
  vok_print("/S");
  print_list(rules_survive);
  const char* border = border_mode == BORDER_LIVE   ? ", live border"
                       : border_mode == BORDER_WRAP ? ", wrap border"
                                                    : ", dead border";
  vok_print("%s\nstep %u", border, steps);
  if (steps == 0) vok_print(" (random fill %%%d)", fill_percent);
  vok_print("\n");
}

int life_parse_rule(const char* argv) {
  const char* s = argv;
  while (*s) {
    char c = static_cast<char>(tolower(static_cast<unsigned char>(*s++)));
    switch (c) {
      case 'b':
        s = parse_list(rules_birth, s);
        break;
      case 's':
        s = parse_list(rules_survive, s);
        break;
      case 'd':
        border_mode = BORDER_DEAD;
        break;
      case 'l':
        border_mode = BORDER_LIVE;
        break;
      case 'w':
        border_mode = BORDER_WRAP;
        break;
      case 'r':
        life_reset();
        break;
      case 'f':
        s = parse_fill(s);
        break;
      default:
        break;
    }
  }
  print_rules();
  return 0;
}
