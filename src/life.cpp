// life: the grid with its bit-parallel step, the random fill and the rule string.
#include "life.h"

// The AVX2 paths are x86's own; elsewhere (the web build) only the plain ones.
#if defined(__x86_64__) || defined(__i386__)
#define LIFE_X86 1
#include <immintrin.h>
#else
#define LIFE_X86 0
#endif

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
// Bit x set when column x may hold a byte other than 0 and 1 (life_set_cell
// stores any byte), so that a step rewrites it even if its bits stay.
static uint64_t odd_columns;
// Lists, not sets: in the order given, -1 past the end; every entry counts.
static int rules_birth[RULE_MAX];
static int rules_survive[RULE_MAX];
static int border_mode = BORDER_WRAP;
static int fill_percent = 50;
static unsigned int steps;
// The lists as masks for the step, redone whenever a list changes: for each
// sum 0 to 9 over the 3 by 3 block, the cell included (a live cell with n
// neighbours has the sum n + 1), all ones if a dead cell comes alive, and
// all ones if a live cell's next state differs from that.
// They start as the lists start, all entries 0: birth at 0 and survival at
// 0 (the sum 1).
static uint32_t rule_dead[10] = {~0u};
static uint32_t rule_live_differs[10] = {~0u, ~0u};

static void rules_changed();

static void set_list(int* list, const int* counts, int n) {
  for (int i = 0; i < RULE_MAX; i++) list[i] = i < n ? counts[i] : -1;
}

int life_init() {
  static const int birth[] = {3};
  static const int survive[] = {2, 3};
  set_list(rules_birth, birth, 1);
  set_list(rules_survive, survive, 2);
  rules_changed();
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

const unsigned char* life_cells() {
  return &cells[0][0];
}

int life_set_cell(int x, int y, int state) {
  if (!on_grid(x, y)) return 0;
  cells[x][y] = static_cast<unsigned char>(state);
  if (cells[x][y])
    cell_bits[x] |= 1u << y;
  else
    cell_bits[x] &= ~(1u << y);
  if (cells[x][y] > 1) odd_columns |= uint64_t(1) << x;
  return 1;
}

// A step works on bit masks, a vector of columns at a time. A padded column
// is a 32-bit mask with the row above the grid in bit 0, rows 0 to 29 in bits
// 1 to 30 and the row below in bit 31; what the pad bits hold is the border.
// Padded columns lie side by side with the column beyond each edge at either
// end, so that the vectors loaded one column to the left and one to the right
// carry every lane's neighbours, and the neighbour sums of all lanes are
// added in bit planes.
constexpr int LANES = 8, VECTORS = LIFE_W / LANES;
static_assert(LIFE_W % LANES == 0);
typedef uint32_t COLUMNS __attribute__((vector_size(4 * LANES)));
// Index x + 1 for column x; 0 and LIFE_W + 1 are the columns beyond the edges,
// and the rest is slack so that every vector load stays inside.
constexpr int PADDED = LIFE_W + LANES;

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

// Writes the byte cells of every column with a bit in changed from its new
// bits: 8 cells at a time from a table on any machine, or 32 at a time with
// AVX2 where the CPU has it (life_write_width picks).
static void write_columns_plain(const uint32_t* bits, uint64_t changed) {
  // Rows 0 to 29 from bits 0 to 29, in runs of 8 bytes; the last run overlaps.
  for (; changed; changed &= changed - 1) {
    int x = std::countr_zero(changed);
    unsigned char* column = cells[x];
    uint32_t b = bits[x];
    memcpy(column, &SPREAD[b & 0xff], 8);
    memcpy(column + 8, &SPREAD[(b >> 8) & 0xff], 8);
    memcpy(column + 16, &SPREAD[(b >> 16) & 0xff], 8);
    memcpy(column + 22, &SPREAD[(b >> 22) & 0xff], 8);
  }
}

// 32 bytes at a time, byte i from bit i: the word in every byte group, each
// byte shuffled to the 8 cells it holds, then each cell's bit tested. The
// columns lie end to end in the grid, so a column's 32 bytes run 2 into the
// next one, which take its first 2 rows; the last column is written from 2
// rows before it instead, so that nothing lands past the grid.
#if LIFE_X86
__attribute__((target("avx2"))) static void write_columns_avx2(const uint32_t* bits,
                                                               uint64_t changed) {
  unsigned char* grid = reinterpret_cast<unsigned char*>(cells);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(0x8040201008040201);
  const __m256i one = _mm256_set1_epi8(1);
  for (; changed; changed &= changed - 1) {
    int x = std::countr_zero(changed);
    int at = x * LIFE_H;
    uint32_t word;
    if (x < LIFE_W - 1) {
      word = bits[x] | bits[x + 1] << LIFE_H;
    } else {
      at -= 2;
      word = bits[x - 1] >> (LIFE_H - 2) | bits[x] << 2;
    }
    __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(int(word)), spread);
    v = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit), one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(grid + at), v);
  }
}

static bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
static bool has_avx2() {
  return false;
}
static void write_columns_avx2(const uint32_t*, uint64_t) {}
#endif

// 32 while the AVX2 write-back may run; life_write_width narrows it.
static int write_width = 32;

int life_write_width(int width) {
  if (width == 8 || width == 32) write_width = width;
  return write_width == 32 && has_avx2() ? 32 : 8;
}

static void write_columns(const uint32_t* bits, uint64_t changed) {
  if (write_width == 32 && has_avx2())
    write_columns_avx2(bits, changed);
  else
    write_columns_plain(bits, changed);
}

// Bit c set when c is in the list; -1 past the end matches nothing, and a
// count listed twice is the same bit.
static unsigned int count_table(const int* list) {
  unsigned int table = 0;
  for (int i = 0; i < RULE_MAX; i++)
    if (list[i] >= 0 && list[i] <= 8) table |= 1u << list[i];
  return table;
}

static void rules_changed() {
  unsigned int born = count_table(rules_birth), kept = count_table(rules_survive) << 1;
  for (int v = 0; v < 10; v++) {
    rule_dead[v] = 0u - ((born >> v) & 1u);
    rule_live_differs[v] = 0u - (((born ^ kept) >> v) & 1u);
  }
}

// The vector helpers are macros, not functions: a function taking or
// returning a vector wider than the plain build's registers has no portable
// calling convention, which clang refuses in the default clone.
// Per lane and bit: a where s is clear, b where it is set.
#define PICK(a, b, s) ((a) ^ (((a) ^ (b)) & (s)))
// Eight columns from any 4-byte aligned address.
typedef uint32_t COLUMNS_AT __attribute__((vector_size(4 * LANES), aligned(4), may_alias));
#define LOAD(at) (COLUMNS(*reinterpret_cast<const COLUMNS_AT*>(at)))

// Built twice, for AVX2 and for any x86-64, with the better one picked at
// load time; the vectors are twice the width of SSE2, which the plain build
// does in halves. Clang (the fuzzing build) does not link function clones of
// C++ functions, so there it is built once, plain.
#if defined(__clang__) || !LIFE_X86
#define LIFE_CLONES
#else
#define LIFE_CLONES __attribute__((target_clones("avx2", "default")))
#endif
LIFE_CLONES void life_step_cells() {
  uint32_t column[PADDED];
  const COLUMNS none = {};
  memcpy(column + PADDED - LANES, &none, sizeof(none));
  for (int i = 0; i < VECTORS; i++) {
    COLUMNS c = LOAD(cell_bits + i * LANES) << 1;
    if (border_mode == BORDER_WRAP)
      c |= (c >> int(LIFE_H)) | (c & 2) << int(LIFE_H);
    else if (border_mode == BORDER_LIVE)
      c |= 1u | 1u << (LIFE_H + 1);
    memcpy(column + 1 + i * LANES, &c, sizeof(c));
  }
  if (border_mode == BORDER_WRAP) {
    column[0] = column[LIFE_W];
    column[LIFE_W + 1] = column[1];
  } else {
    column[0] = column[LIFE_W + 1] = border_mode == BORDER_LIVE ? ~0u : 0u;
  }

  // Each cell with its upper and lower neighbour: 0 to 3 in two bit planes.
  uint32_t ones[PADDED], twos[PADDED];
  for (int i = 0; i < PADDED / LANES; i++) {
    COLUMNS c = LOAD(column + i * LANES);
    COLUMNS up = c << 1, down = c >> 1;
    COLUMNS o = up ^ c ^ down;
    COLUMNS t = (up & c) | (down & (up ^ c));
    memcpy(ones + i * LANES, &o, sizeof(o));
    memcpy(twos + i * LANES, &t, sizeof(t));
  }

  COLUMNS if_dead[10], live_differs[10];
  for (int v = 0; v < 10; v++) {
    if_dead[v] = none + rule_dead[v];
    live_differs[v] = none + rule_live_differs[v];
  }

  uint32_t next_bits[LIFE_W];
  uint64_t changed = odd_columns;
  COLUMNS lane_bit;
  for (int lane = 0; lane < LANES; lane++) lane_bit[lane] = 1u << lane;
  for (int i = 0; i < VECTORS; i++) {
    // Three 2-bit sums into one 4-bit sum s8 s4 s2 s1.
    const int at = i * LANES;
    COLUMNS o1 = LOAD(ones + at), o2 = LOAD(ones + at + 1), o3 = LOAD(ones + at + 2);
    COLUMNS t1 = LOAD(twos + at), t2 = LOAD(twos + at + 1), t3 = LOAD(twos + at + 2);
    COLUMNS alive = LOAD(column + at + 1);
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
    for (int v = 0; v < 10; v++) next[v] = if_dead[v] ^ (alive & live_differs[v]);
    COLUMNS low = PICK(PICK(next[0], next[1], s1), PICK(next[2], next[3], s1), s2);
    COLUMNS high = PICK(PICK(next[4], next[5], s1), PICK(next[6], next[7], s1), s2);
    COLUMNS state = PICK(PICK(low, high, s4), PICK(next[8], next[9], s1), s8);
    state = (state >> 1) & ALL_ROWS;
    memcpy(next_bits + at, &state, sizeof(state));
    // A bit for each lane whose column changes.
    COLUMNS differs = (state != LOAD(cell_bits + at)) & lane_bit;
    uint32_t lanes = 0;
    for (int lane = 0; lane < LANES; lane++) lanes |= differs[lane];
    changed |= uint64_t(lanes) << at;
  }

  // Only the columns whose cells change are written back; a still grid
  // costs no stores.
  memcpy(cell_bits, next_bits, sizeof(cell_bits));
  write_columns(next_bits, changed);
  odd_columns = 0;
  steps++;
}

void life_reset_random(int percent) {
  steps = 0;
  memset(cell_bits, 0, sizeof(cell_bits));
  odd_columns = 0;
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
        rules_changed();
        break;
      case 's':
        s = parse_list(rules_survive, s);
        rules_changed();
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
