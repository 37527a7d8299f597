// The button toolkit in a real 960 by 640 window: layout figures, sizing and
// squeeze, and drawing, checked on the quads the toolkit queues into the
// real sprite batches. The table, pointer delivery and the pulse need no
// window: buttons_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "atlas_window.h"
#include "buttons.h"
#include "buttons_fixture.h"
#include "turtle.h"

namespace {

// ---- Layout and sizing ----

TEST_F(Buttons, CellsOfTheBoxGiveCentreSizeAndShrunkRectangle) {
  // Box edges are fractions of the display, so the last case's box starts at 480,160 and spans 480
  // by 320. Four across and two down give cells of 120 by 160, and the first centre is 480 + 60,
  // 160 + 80. The half sizes rx and ry are half the cell less shrink times turtle scale: 40 - 1 *
  // 2 = 38 in the third case.
  struct Case {
    BTN_BOX box;
    int across, down;
    float column, row, shrink, scale;
    float x, y, w, h, rx, ry;
  } cases[] = {
      {{0, 0, 1, 1}, 12, 5, 11, 0, 1, 1, 920, 64, 80, 128, 39, 63},
      {{0, 0, 1, 1}, 12, 5, 1.5f, 0, 1, 1, 160, 64, 80, 128, 39, 63},  // on the 1|2 boundary
      {{0, 0, 1, 1}, 12, 5, 0, 0, 1, 2, 40, 64, 80, 128, 38, 62},      // 2-pixel gap
      {{0, 0, 1, 1}, 12, 5, 0, 0, 0, 2, 40, 64, 80, 128, 40, 64},      // fills the cell
      {{0, 0, 1, 1}, 12, 5, 12, 5, 1, 1, 1000, 704, 80, 128, 39, 63},  // beyond the grid
      {{0.5f, 0.25f, 1, 0.75f}, 4, 2, 0, 0, 1, 1, 540, 240, 120, 160, 59, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.column << "," << c.row << " shrink " << c.shrink << " scale " << c.scale);
    // Scale, box, layout and shrink all go in before the button is made, because its figures are
    // checked straight after creation.
    buttons_start();
    turtle_set_scale(c.scale);
    button_set_box(c.box.left, c.box.top, c.box.right, c.box.bottom);
    button_set_layout(c.across, c.down);
    buttons_set_default_shrink(c.shrink);
    BTN* b = button(c.column, c.row, 0, "");
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->x, c.x);
    EXPECT_FLOAT_EQ(b->y, c.y);
    EXPECT_FLOAT_EQ(b->w, c.w);
    EXPECT_FLOAT_EQ(b->h, c.h);
    EXPECT_FLOAT_EQ(b->rx, c.rx);
    EXPECT_FLOAT_EQ(b->ry, c.ry);
  }
}

TEST_F(Buttons, GridFillsRowByRow) {
  BTN* b = nullptr;
  // Twelve columns use up row 0, so the thirteenth button wraps to column 0 of row 1, centred at
  // 128 + 64 = 192.
  for (int i = 0; i < 13; i++) b = button_grid(i, "");
  EXPECT_EQ(b->btnnum, 12);
  EXPECT_FLOAT_EQ(b->x, 40);   // column 0
  EXPECT_FLOAT_EQ(b->y, 192);  // row 1
  EXPECT_FLOAT_EQ(button_get(11)->x, 920);
}

TEST_F(Buttons, GridNotYetSetCountsAsOneCell) {
  // A layout of 0 by 0 is treated as 1 by 1, which gives a cell of the whole 960 by 640 box
  // instead of a division by zero.
  button_set_layout(0, 0);
  BTN* b = button_grid(0, "");
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->x, 480);
  EXPECT_FLOAT_EQ(b->y, 320);
  EXPECT_FLOAT_EQ(b->w, 960);
  // The argument is 0 again but the cell moves on, so the argument does not choose the cell. Row 1
  // of a 640-pixel cell is centred at 640 + 320.
  EXPECT_FLOAT_EQ(button_grid(0, "")->y, 960);  // the next row of one column
}

TEST_F(Buttons, DefaultsAreCopiedAtCreationAndSurviveStart) {
  buttons_bg(0.1f, 0.2f, 0.3f, 0.4f);
  buttons_dis_fg(0.5f, 0.6f, 0.7f, 0.8f);
  buttons_set_click_defaults(1, 1, 1);
  buttons_set_pulse(0.5f, 3);
  buttons_set_bg_additive(1);
  buttons_set_default_backing(2);
  buttons_set_action(rec);
  BTN* b = button(0, 0, 7, "x");
  EXPECT_EQ(b->update, rec);
  EXPECT_EQ(b->id, 7);
  EXPECT_EQ(b->spriteid, 2);
  EXPECT_EQ(b->textmode, 1);
  EXPECT_FLOAT_EQ(b->bg.b, 0.3f);
  EXPECT_FLOAT_EQ(b->dis_fg.a, 0.8f);
  EXPECT_FLOAT_EQ(b->fg.r, 1);
  // The sum is a short way to check that all three click flags were copied as 1.
  EXPECT_EQ(b->noclick + b->noclickthru + b->noemptyclick, 3);
  EXPECT_FLOAT_EQ(b->pulse_amount, 0.5f);
  EXPECT_FLOAT_EQ(b->pulse_speed, 3);
  EXPECT_EQ(b->bg_additive, 1);
  EXPECT_EQ(b->fg_additive, 0);

  // A later change of a default must not reach a button that already exists. This is checked
  // before buttons_start(), because the next button made after it takes slot 0 again.
  buttons_bg(0.9f, 0.9f, 0.9f, 0.9f);
  EXPECT_FLOAT_EQ(b->bg.b, 0.3f);

  buttons_start();  // drops the default callback, keeps the rest
  BTN* c = button(0, 0, 0, "x");
  EXPECT_EQ(c->update, nullptr);
  EXPECT_FLOAT_EQ(c->bg.b, 0.9f);
  EXPECT_EQ(c->spriteid, 2);
  buttons_default_colours();
  EXPECT_FLOAT_EQ(button(0, 0, 0, "x")->bg.r, 0.5f);
}

TEST_F(Buttons, LabelsAreSqueezedIntoTheirCell) {
  const char* twelve = "ABCDEFGHIJKL";  // 96 pixels at font scale 1
  // The horizontal squeeze is cell width over label width times the squeeze factor, limited by the
  // clamp: 80 / 96 * 0.8 for twelve glyphs. A factor of 1000 would give 833, so the clamp of 1
  // wins. For "AB" it is 80 / 16 * 0.8 = 4, cut to 1 or 3. The vertical one uses the heights in
  // the same way: 80 rows leave 8 pixels for an 8-pixel glyph, hence 0.8.
  struct Case {
    const char* name;
    float font_scale, squeeze, clamp;
    int down;
    float sx, sy;
  } cases[] = {
      {twelve, 1, 0.8f, 1, 5, 80.0f / 96 * 0.8f, 1},
      {twelve, 2, 0.8f, 1, 5, 80.0f / 192 * 0.8f, 1},
      {twelve, 1, 1000, 1, 5, 1, 1},
      {"AB", 1, 0.8f, 1, 5, 1, 1},      // never enlarged
      {"AB", 1, 0.8f, 3, 5, 3, 3},      // unless the clamp allows it
      {"AB", 1, 0.8f, 1, 80, 1, 0.8f},  // 8-pixel rows
      {"", 1, 0.8f, 1, 5, 1, 1},
      {nullptr, 1, 0.8f, 1, 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(none)") << " font " << c.font_scale
                                    << " squeeze " << c.squeeze << " clamp " << c.clamp);
    buttons_start();
    // Font scale, squeeze and layout feed the measurement made during creation, so they come
    // before button().
    buttons_set_font_scale(c.font_scale);
    buttons_set_default_squeeze(c.squeeze, c.clamp);
    button_set_layout(12, c.down);
    BTN* b = button(0, 0, 0, c.name);
    EXPECT_FLOAT_EQ(b->squeezex, c.sx);
    EXPECT_FLOAT_EQ(b->squeezey, c.sy);
    EXPECT_FLOAT_EQ(b->font_scalex, c.font_scale);
  }
}

TEST_F(Buttons, SqueezeMeasuresAtTheFontScaleNotTheCurrentTurtle) {
  // The turtle scale in force when the font scale is set fixes the label size, so this order
  // matters: 12 glyphs * 8 * 2 = 192 pixels.
  turtle_set_scale(2);
  buttons_set_font_scale(1);  // 2 pixels per font pixel
  BTN* b = button(0, 0, 0, "ABCDEFGHIJKL");
  EXPECT_FLOAT_EQ(b->squeezex, 80.0f / 192 * 0.8f);
  turtle_set_scale(4);  // a later turtle change does not alter the measure
  button_set_text(b, b->name);
  EXPECT_FLOAT_EQ(b->squeezex, 80.0f / 192 * 0.8f);
  turtle_set_scale(0);  // nothing can be measured: left unsqueezed
  button_set_text(b, b->name);
  EXPECT_FLOAT_EQ(b->squeezex, 1);
}

// Starts at -1 so that a callback that never ran cannot be mistaken for one that saw an empty
// table.
int init_count_seen = -1;
// Replaces the label from inside BTN_INIT by writing the name directly, without button_set_text(),
// so a correct squeeze must come from a measurement made after the callback.
int rename_on_init(BTN* b, int action) {
  if (action == BTN_INIT) {
    init_count_seen = buttons_count();
    b->name = "ABCDEFGHIJKLMNOPQRST";  // 160 pixels
  }
  return 0;
}

TEST_F(Buttons, InitCallbackSeesTheButtonUncountedAndItsRenameIsSqueezed) {
  button(0, 0, 0, "x");
  BTN* b = button_ex(1, 0, 0, "AB", rename_on_init);
  // Only the first button is counted while the second is being initialised.
  EXPECT_EQ(init_count_seen, 1);
  EXPECT_STREQ(b->name, "ABCDEFGHIJKLMNOPQRST");
  // Measured on the new name of 20 glyphs; the old "AB" would have given 1.
  EXPECT_FLOAT_EQ(b->squeezex, 80.0f / 160 * 0.8f);

  b->update = rec;  // a new callback sees BTN_INIT on the next init
  b->name = "AB";
  // Running the init again measures the current name, so the squeeze left from the long label goes
  // back to 1.
  button_init(b);
  EXPECT_FLOAT_EQ(b->squeezex, 1);
}

TEST_F(Buttons, LabelIsPlainUnsqueezedAndIgnoresClicks) {
  buttons_set_default_backing(1);
  // Twenty-six glyphs take 208 pixels in an 80-pixel cell, so a squeeze of 1 shows that labels
  // skip the fitting. The default backing of 1 is likewise overruled by 0.
  BTN* l = button_label(0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(l->spriteid, 0);
  EXPECT_EQ(l->noclick, 1);
  EXPECT_FLOAT_EQ(l->squeezex, 1);
}

// ---- Drawing ----

TEST_F(Buttons, OffScreenButtonsGetNoDrawActions) {
  // A button is dropped only when its centre lies more than a full cell size outside the window.
  // The limits are inclusive: -80 and 960 + 80 across, -128 and 640 + 128 down.
  struct Case {
    float bx, by;
    bool drawn;
  } cases[] = {
      {-81, 64, false},  {-80, 64, true},  {1041, 64, false}, {1040, 64, true},
      {40, -129, false}, {40, -128, true}, {40, 769, false},  {40, 768, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bx << "," << c.by);
    // Without a backing sprite there is no BTN_DRAW_SHAPE, and the label still gets its own
    // action.
    for (int sprite : {1, 0}) {
      buttons_start();
      events.clear();
      BTN* b = make(0, 0, "A");  // centre 40,64, cell 80 by 128
      b->spriteid = sprite;
      // Scrolling moves the drawn centre away from the cell's 40,64, so the offset is the wanted
      // position less that centre.
      b->scrollx = c.bx - 40;
      b->scrolly = c.by - 64;
      buttons_draw();
      std::vector<Event> want;
      if (c.drawn && sprite) want.push_back({0, BTN_DRAW_SHAPE});
      if (c.drawn) want.push_back({0, BTN_DRAW_TEXT});
      EXPECT_EQ(events, want) << "sprite " << sprite;
    }
  }
}

TEST_F(Buttons, BackingCoversTheRectangleAndLabelFollowsTextMode) {
  // The backing spans 920 - 39 to 920 + 39. Text mode 1 centres the 16-pixel label, 0 starts it at
  // the left edge and 2 ends it at the right edge. A pulse of 0.5 with amount 0.4 scales
  // everything by 1 - 0.5 * 0.4 = 0.8: the left edge is 920 - 31.2 = 888.8, and the first glyph,
  // now 6.4 wide, is centred 3.2 further on.
  struct Case {
    int textmode;
    float pulse;
    float left, right;    // backing edges
    float first, second;  // glyph centres
  } cases[] = {
      {1, 0, 881, 959, 916, 924},
      {0, 0, 881, 959, 885, 893},
      {2, 0, 881, 959, 947, 955},
      {0, 0.5f, 888.8f, 951.2f, 892, 898.4f},  // k = 0.8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.textmode << " pulse " << c.pulse);
    buttons_start();
    batch(0).count = 0;
    BTN* b = make(11, 0, "AB");
    b->spriteid = 1;
    b->textmode = static_cast<char>(c.textmode);
    b->pulse = c.pulse;
    buttons_draw();
    // One backing quad comes first, then one quad per glyph. Each quad takes four entries, with
    // entries 0 and 3 at opposite corners.
    ASSERT_EQ(batch(0).count, 3);
    const BATCH_ITEM* q = batch(0).entry;
    EXPECT_NEAR(q[0].x, c.left, 1e-3f);
    EXPECT_NEAR(q[3].x, c.right, 1e-3f);
    EXPECT_NEAR((q[0].y + q[3].y) / 2, 64, 1e-3f);
    EXPECT_NEAR(quad_x(0, 1), c.first, 1e-3f);
    EXPECT_NEAR(quad_x(0, 2), c.second, 1e-3f);
    // The callback was handed the turtle as set up for each layer.
    EXPECT_FLOAT_EQ(turtle_at_shape.x, 920);
    // The shape's scale stretches the 16-pixel sprite over the 78-pixel rectangle; the text's
    // scale is only the pulse factor, as "AB" is unsqueezed.
    EXPECT_NEAR(turtle_at_shape.scalex, 78.0 / 16 * (1 - c.pulse * 0.4), 1e-6);
    EXPECT_NEAR(turtle_at_text.scalex, 1 - c.pulse * 0.4, 1e-6);
  }
}

TEST_F(Buttons, ColoursFollowHighlightDisabledAndFade) {
  buttons_bg(0.2f, 0.2f, 0.2f, 1);
  buttons_fg(0.4f, 0.4f, 0.4f, 1);
  buttons_hi_bg(0.6f, 0.6f, 0.6f, 1);
  buttons_hi_fg(0.8f, 0.8f, 0.8f, 1);
  buttons_dis_bg(0.1f, 0.1f, 0.1f, 1);
  buttons_dis_fg(0.3f, 0.3f, 0.3f, 1);
  // Colours become bytes by dropping the fraction: 0.1 * 255 = 25.5 gives 25. Disabled wins over
  // highlight, and fade lowers the alpha alone, 127.5 to 127.
  struct Case {
    char highlight, disabled;
    float fade;
    int bg, fg, alpha;
  } cases[] = {
      {0, 0, 1, 51, 102, 255},
      {1, 0, 1, 153, 204, 255},
      {1, 1, 1, 25, 76, 255},
      {0, 0, 0.5f, 51, 102, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.highlight} << int{c.disabled} << " " << c.fade);
    buttons_start();
    batch(0).count = 0;
    buttons_set_fade(c.fade);
    BTN* b = make(0, 0, "A");
    b->spriteid = 1;
    b->highlight = c.highlight;
    b->disabled = c.disabled;
    buttons_draw();
    ASSERT_EQ(batch(0).count, 2);
    const BATCH_ITEM* q = batch(0).entry;
    EXPECT_EQ(q[0].r, c.bg);
    EXPECT_EQ(q[0].a, c.alpha);
    // Entry 4 is the first corner of the second quad, the glyph.
    EXPECT_EQ(q[4].r, c.fg);
    EXPECT_EQ(q[4].a, c.alpha);
  }
}

TEST_F(Buttons, CallbacksAndFlagsChooseWhatIsPlottedAndWhere) {
  // A plain button queues three quads, one backing and two glyphs. An additive flag moves its
  // layer to batch 1, a nonzero callback result leaves that layer out, and a namelen of 0 means
  // the whole name.
  struct Case {
    const char* what;
    char bg_additive, fg_additive;
    int shape_result, text_result, namelen;
    int batch0, batch1;
  } cases[] = {
      {"plain", 0, 0, 0, 0, 0, 3, 0},
      {"additive backing", 1, 0, 0, 0, 0, 2, 1},
      {"additive label", 0, 1, 0, 0, 0, 1, 2},
      {"callback drew the shape", 0, 0, 1, 0, 0, 2, 0},
      {"callback drew the text", 0, 0, 0, 1, 0, 1, 0},
      {"first character only", 0, 0, 0, 0, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buttons_start();
    batch(0).count = batch(1).count = 0;
    BTN* b = make(0, 0, "AB");
    b->spriteid = 1;
    b->bg_additive = c.bg_additive;
    b->fg_additive = c.fg_additive;
    b->info = c.shape_result | c.text_result;
    // rec would return info for both draw actions and suppress both layers, so these callbacks
    // answer for one action each.
    if (c.shape_result) b->update = [](BTN* x, int a) { return a == BTN_DRAW_SHAPE ? x->info : 0; };
    if (c.text_result) b->update = [](BTN* x, int a) { return a == BTN_DRAW_TEXT ? x->info : 0; };
    b->namelen = c.namelen;
    buttons_draw();
    EXPECT_EQ(batch(0).count, c.batch0);
    EXPECT_EQ(batch(1).count, c.batch1);
  }
}

TEST_F(Buttons, FlashLabelDoesNotShrinkAndTurnsBackToItsColour) {
  BTN* b = make(0, 0, "A");
  b->spriteid = 1;
  b->flash = 1;
  // Without the flash flag, a full pulse at amount 0.4 would narrow the backing to 78 * 0.6 = 46.8
  // pixels.
  b->pulse = 1;
  buttons_draw();
  ASSERT_EQ(batch(0).count, 2);
  const BATCH_ITEM* q = batch(0).entry;
  EXPECT_NEAR(q[3].x - q[0].x, 78, 1e-3f);  // full size despite the pulse
  EXPECT_NEAR(q[7].x - q[4].x, 8, 1e-3f);
  EXPECT_FALSE(q[4].r == 255 && q[4].g == 255 && q[4].b == 255);  // rainbow, not white

  b->pulse = 0;
  // Emptying the batch makes the next draw write over the same entries, so q shows the new quads.
  batch(0).count = 0;
  buttons_draw();
  ASSERT_EQ(batch(0).count, 2);
  EXPECT_EQ(q[4].r, 255);
  EXPECT_EQ(q[4].g, 255);
  EXPECT_EQ(q[4].b, 255);
}

TEST_F(Buttons, DrawingLeavesTheTurtleAndNeedsASpriteTable) {
  make(0, 0, "A")->spriteid = 1;
  // Unusual position, angle and colour, so that a value the drawing failed to restore shows up in
  // the comparison.
  turtle_set_pos_unscaled(12, 34);
  turtle_set_angle(30);
  turtle_set_rgba(0.1f, 0.2f, 0.3f, 0.4f);
  TURTLE before = turtle;
  buttons_draw();
  EXPECT_EQ(memcmp(&before, &turtle, sizeof turtle), 0);
  EXPECT_EQ(batch(0).count, 2);

  batch(0).count = 0;
  events.clear();
  // With both tables gone, no quad is queued and the callbacks are not called either.
  buttons_set_font(nullptr);
  buttons_set_sprites(nullptr);
  buttons_draw();
  EXPECT_EQ(batch(0).count, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(memcmp(&before, &turtle, sizeof turtle), 0);
}

}  // namespace
