#include "life.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"

enum { RULE_MAX = 9 };

static unsigned char cells[LIFE_W][LIFE_H];
static unsigned char cells_buff[LIFE_W][LIFE_H];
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

static bool in_list(const int* list, int count) {
  for (int i = 0; i < RULE_MAX; i++)
    if (list[i] == count) return true;
  return false;
}

static int process_cell(int x, int y) {
  int around = 0;
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      if (dx == 0 && dy == 0) continue;
      int nx = x + dx;
      int ny = y + dy;
      // Beyond the edge: a live border counts, a dead one does not, a
      // wrapped one continues on the opposite side.
      if (nx < 0 || nx >= LIFE_W) {
        if (border_mode == BORDER_WRAP) {
          nx = (nx + LIFE_W) % LIFE_W;
        } else {
          if (border_mode == BORDER_LIVE) around++;
          continue;
        }
      }
      if (ny < 0 || ny >= LIFE_H) {
        if (border_mode == BORDER_WRAP) {
          ny = (ny + LIFE_H) % LIFE_H;
        } else {
          if (border_mode == BORDER_LIVE) around++;
          continue;
        }
      }
      if (cells[nx][ny]) around++;
    }
  }
  return in_list(cells[x][y] ? rules_survive : rules_birth, around) ? 1 : 0;
}

void life_step_cells() {
  memset(cells_buff, 0, sizeof(cells_buff));
  for (int y = 0; y < LIFE_H; y++)
    for (int x = 0; x < LIFE_W; x++)
      cells_buff[x][y] = static_cast<unsigned char>(process_cell(x, y));
  memcpy(cells, cells_buff, sizeof(cells));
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
