// The Life step cell by cell and neighbour by neighbour, as plainly as it
// can be written: the reference the engine's bit-parallel step must match,
// in the tests and in the benchmark (target life_literal).
#pragma once

#include <array>

#include "life.h"

using LifeGrid = std::array<std::array<unsigned char, LIFE_H>, LIFE_W>;

// Count lists as the engine keeps them: 9 entries, -1 past the end.
struct LifeRule {
  int birth[9];
  int survive[9];
  int border;
};

// The engine's grid, cell by cell.
LifeGrid life_grid();
// Live neighbours of cell x, y; cells beyond the edge count as the border
// says (BORDER_WRAP, BORDER_LIVE or dead).
int literal_count(const LifeGrid& g, int x, int y, int border);
// Whether a count list holds count.
bool literal_in_list(const int* list, int count);
// The next generation of g under rule.
LifeGrid literal_step(const LifeGrid& g, const LifeRule& rule);
