#include "life.h"

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"

enum { RULE_MAX = 9 };

static unsigned char cells[LIFE_W][LIFE_H];
// The same grid as bits, bit y of cell_bits[x] set when cell (x, y) is
// non-zero; every write to cells keeps it, so that a step never has to read
// the bytes.
static uint32_t cell_bits[LIFE_W];
constexpr uint32_t ALL_ROWS = (1u << LIFE_H) - 1;
// Lists, not sets: in the order given, -1 past the end; every entry counts.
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
  memset(cell_bits, 0, sizeof(cell_bits));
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
  if (cells[x][y])
    cell_bits[x] |= 1u << y;
  else
    cell_bits[x] &= ~(1u << y);
  return 1;
}

// A step works on bit masks, 128 cells at a time. A padded column is a
// 32-bit mask with the row above the grid in bit 0, rows 0 to 29 in bits 1
// to 30 and the row below in bit 31; what the pad bits hold is the border.
// One vector of four lanes carries the padded columns j, j + 12, j + 24 and
// j + 36, so that vectors j - 1 and j + 1 carry their left and right
// neighbours, and the neighbour sums of all four are added in bit planes.
enum { LANES = 4, STRIDE = LIFE_W / LANES };
typedef uint32_t COLUMNS __attribute__((vector_size(4 * LANES)));

// Entry b holds a 1 in byte i for every set bit i of b: 8 cells of a column,
// stored as one word, which puts byte i at address i only on little-endian
// machines.
static_assert(std::endian::native == std::endian::little);
static constexpr std::array<uint64_t, 256> spread_table() {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; b++)
    for (int i = 0; i < 8; i++)
      if (b & (1 << i)) table[b] |= uint64_t(1) << (8 * i);
  return table;
}
static constexpr std::array<uint64_t, 256> SPREAD = spread_table();

// Rows 0 to 29 from bits 0 to 29, in runs of 8 bytes; the last run overlaps.
static void store_column(unsigned char* column, uint32_t bits) {
  memcpy(column, &SPREAD[bits & 0xff], 8);
  memcpy(column + 8, &SPREAD[(bits >> 8) & 0xff], 8);
  memcpy(column + 16, &SPREAD[(bits >> 16) & 0xff], 8);
  memcpy(column + 22, &SPREAD[(bits >> 22) & 0xff], 8);
}

// Bit c set when c is in the list; -1 past the end matches nothing, and a
// count listed twice is the same bit.
static unsigned int count_table(const int* list) {
  unsigned int table = 0;
  for (int i = 0; i < RULE_MAX; i++)
    if (list[i] >= 0 && list[i] <= 8) table |= 1u << list[i];
  return table;
}

// Per lane and bit: a where s is clear, b where it is set.
static COLUMNS pick(COLUMNS a, COLUMNS b, COLUMNS s) {
  return a ^ ((a ^ b) & s);
}

void life_step_cells() {
  // Index x + 1 for column x; 0 and LIFE_W + 1 are the columns beyond the edges.
  uint32_t column[LIFE_W + 2];
  for (int x = 0; x < LIFE_W; x++) {
    uint32_t c = cell_bits[x] << 1;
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

  // Each cell with its upper and lower neighbour: 0 to 3 in two bit planes.
  COLUMNS alive[STRIDE + 2], ones[STRIDE + 2], twos[STRIDE + 2];
  for (int j = 0; j < STRIDE + 2; j++) {
    COLUMNS c = {column[j], column[j + STRIDE], column[j + 2 * STRIDE], column[j + 3 * STRIDE]};
    COLUMNS up = c << 1, down = c >> 1;
    alive[j] = c;
    ones[j] = up ^ c ^ down;
    twos[j] = (up & c) | (down & (up ^ c));
  }

  // The next state for each sum 0 to 9 over the 3 by 3 block, the cell
  // included (a live cell with n neighbours has the sum n + 1): for a dead
  // cell, and whether a live one differs from that.
  unsigned int born = count_table(rules_birth), kept = count_table(rules_survive) << 1;
  COLUMNS if_dead[10], live_differs[10];
  for (int v = 0; v < 10; v++) {
    uint32_t b = 0u - ((born >> v) & 1u);
    uint32_t d = 0u - (((born ^ kept) >> v) & 1u);
    if_dead[v] = COLUMNS{b, b, b, b};
    live_differs[v] = COLUMNS{d, d, d, d};
  }

  for (int j = 1; j <= STRIDE; j++) {
    // Three 2-bit sums into one 4-bit sum s8 s4 s2 s1.
    COLUMNS o1 = ones[j - 1], o2 = ones[j], o3 = ones[j + 1];
    COLUMNS t1 = twos[j - 1], t2 = twos[j], t3 = twos[j + 1];
    COLUMNS s1 = o1 ^ o2 ^ o3;
    COLUMNS carry1 = (o1 & o2) | (o3 & (o1 ^ o2));
    COLUMNS t = t1 ^ t2 ^ t3;
    COLUMNS carry2 = (t1 & t2) | (t3 & (t1 ^ t2));
    COLUMNS s2 = t ^ carry1;
    COLUMNS carry3 = t & carry1;
    COLUMNS s4 = carry2 ^ carry3;
    COLUMNS s8 = carry2 & carry3;
    // The state for every sum, then the one each cell's sum picks.
    COLUMNS next[10];
#pragma GCC unroll 10
    for (int v = 0; v < 10; v++) next[v] = if_dead[v] ^ (alive[j] & live_differs[v]);
    COLUMNS low = pick(pick(next[0], next[1], s1), pick(next[2], next[3], s1), s2);
    COLUMNS high = pick(pick(next[4], next[5], s1), pick(next[6], next[7], s1), s2);
    COLUMNS state = pick(pick(low, high, s4), pick(next[8], next[9], s1), s8);
    for (int lane = 0; lane < LANES; lane++) {
      int x = j - 1 + lane * STRIDE;
      cell_bits[x] = (state[lane] >> 1) & ALL_ROWS;
      store_column(cells[x], cell_bits[x]);
    }
  }
  steps++;
}

void life_reset_random(int percent) {
  steps = 0;
  memset(cell_bits, 0, sizeof(cell_bits));
  for (int y = 0; y < LIFE_H; y++) {
    for (int x = 0; x < LIFE_W; x++) {
      cells[x][y] = ((rand() >> 8) % 100) < percent;
      cell_bits[x] |= uint32_t(cells[x][y]) << y;
    }
  }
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
