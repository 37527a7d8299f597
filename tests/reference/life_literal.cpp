// The literal Life step: see life_literal.h.
#include "life_literal.h"

// Works out a Life generation one cell at a time: literal_step has literal_count add up a cell's
// neighbours and literal_in_list look the sum up in the birth or survive list. The old grid is
// only read and the result goes to a separate one, so no cell sees a neighbour already updated.
LifeGrid life_grid() {
  LifeGrid g;
  for (int x = 0; x < LIFE_W; x++)
    for (int y = 0; y < LIFE_H; y++) g[x][y] = static_cast<unsigned char>(life_cell(x, y));
  return g;
}

int literal_count(const LifeGrid& g, int x, int y, int border) {
  int around = 0;
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      if (dx == 0 && dy == 0) continue;
      int nx = x + dx;
      int ny = y + dy;
      if (nx < 0 || nx >= LIFE_W) {
        if (border == BORDER_WRAP) {
          nx = (nx + LIFE_W) % LIFE_W;
        } else {
          if (border == BORDER_LIVE) around++;
          // Leaving here keeps a corner neighbour, outside on both axes, from being counted twice.
          continue;
        }
      }
      if (ny < 0 || ny >= LIFE_H) {
        if (border == BORDER_WRAP) {
          ny = (ny + LIFE_H) % LIFE_H;
        } else {
          if (border == BORDER_LIVE) around++;
          continue;
        }
      }
      if (g[nx][ny]) around++;
    }
  }
  return around;
}

bool literal_in_list(const int* list, int count) {
  // Counts run from 0 to 8, so the -1 entries never match.
  for (int i = 0; i < 9; i++)
    if (list[i] == count) return true;
  return false;
}

LifeGrid literal_step(const LifeGrid& g, const LifeRule& rule) {
  LifeGrid next{};
  for (int y = 0; y < LIFE_H; y++) {
    for (int x = 0; x < LIFE_W; x++) {
      int around = literal_count(g, x, y, rule.border);
      next[x][y] = literal_in_list(g[x][y] ? rule.survive : rule.birth, around) ? 1 : 0;
    }
  }
  return next;
}
