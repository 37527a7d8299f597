// Test fixture for the button toolkit: a monospaced font and backings on
// atlas 0, a callback that records what it is called for, and the defaults
// every test starts from. The grid covers 960 by 640 pixels whatever the
// display, so that the same cells and points hold in the window of
// buttons_gltest.cpp and on the windowless display of buttons_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "atlas.h"
#include "atlas_fixture.h"
#include "buttons.h"
#include "turtle.h"
#include "vok.h"

// A monospaced font of 8 by 8 glyphs for the codes 32 to 127, and backings:
// 1 is 16 by 16, 2 is 32 by 8.
inline SPRITE glyph_sprites[96];
inline SPRITEFONT font = {0, 32, 96, glyph_sprites};
inline SPRITE backings[3];

struct Event {
  int btn, action;
  bool operator==(const Event&) const = default;
};
inline std::vector<Event> events;
inline TURTLE turtle_at_shape, turtle_at_text;

// Records every action except BTN_INIT. The click result is the button's
// `hint`, the draw results its `info`.
inline int rec(BTN* b, int action) {
  if (action == BTN_INIT) return 0;
  events.push_back({b->btnnum, action});
  if (action == BTN_DRAW_SHAPE) turtle_at_shape = turtle;
  if (action == BTN_DRAW_TEXT) turtle_at_text = turtle;
  if (action == BTN_UP) return b->hint;
  if (action == BTN_DRAW_SHAPE || action == BTN_DRAW_TEXT) return b->info;
  return 0;
}

inline std::vector<Event> of(int btn, int action) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.btn == btn && e.action == action) out.push_back(e);
  }
  return out;
}

inline ATLAS_BATCH& batch(int which) {
  return atlas_get_full(0)->batch[which];
}

// Centre of queued quad n of a batch.
inline float quad_x(int which, int n) {
  const BATCH_ITEM* q = batch(which).entry + 4 * n;
  return (q[0].x + q[3].x) / 2;
}

class Buttons : public AtlasTest {
 protected:
  static void SetUpTestSuite() {
    for (SPRITE& s : glyph_sprites) s = SPRITE{0, 0, 8, 8, 0, 0, 8, 8, 0, 0, atlas_get_full(0)};
    backings[1] = SPRITE{0, 0, 16, 16, 0, 0, 16, 16, 0, 0, atlas_get_full(0)};
    backings[2] = SPRITE{0, 0, 32, 8, 0, 0, 32, 8, 0, 0, atlas_get_full(0)};
  }
  void SetUp() override {
    AtlasTest::SetUp();
    turtle_set_scale(1);
    turtle_set_angle(0);
    buttons_start();
    buttons_default_colours();
    buttons_set_click_defaults(0, 0, 0);
    buttons_set_default_backing(0);
    buttons_set_default_shrink(1);
    buttons_set_default_squeeze(0.8f, 1);
    buttons_set_pulse(0.4f, 1);
    buttons_set_fg_additive(0);
    buttons_set_bg_additive(0);
    buttons_set_fade(1);
    buttons_set_sprites(backings);
    buttons_set_font(&font);
    buttons_set_font_scale(1);
    button_set_box(0, 0, 960 / vok_w(), 640 / vok_h());
    button_set_layout(12, 5);
    events.clear();
    batch(0).count = 0;
    batch(1).count = 0;
  }

  // A recording button at a cell of the 12 by 5 grid (cells 80 by 128).
  static BTN* make(float column, float row, const char* name = "") {
    BTN* b = button_ex(column, row, 0, name, rec);
    b->hint = 1;
    return b;
  }
};
