// The button toolkit without a window: the table of buttons, pointer
// delivery with its touch ids and callback results, and the per-tick pulse.
// Layout and drawing are checked in a real window in buttons_gltest.cpp.
#include "buttons.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buttons_fixture.h"
#include "log_capture.h"
#include "state.h"

namespace {

// ---- The table ----

TEST_F(Buttons, TableHoldsThreeHundred) {
  // Each of these calls must still succeed, including the one that takes the last slot.
  for (int i = 0; i < BTN_MAX; i++) ASSERT_NE(button(0, 0, i, "x"), nullptr);
  // A full table makes all three ways of creating a button return null and leaves the count as it
  // is, so a caller has to check the result before using it.
  EXPECT_EQ(button(0, 0, 0, "x"), nullptr);
  EXPECT_EQ(button_label(0, 0, "y"), nullptr);
  EXPECT_EQ(button_grid(0, "z"), nullptr);
  EXPECT_EQ(buttons_count(), BTN_MAX);
  EXPECT_STREQ(button_get(BTN_MAX - 1)->name, "x");
  // An index just past the table gives null, not a pointer beyond its end.
  EXPECT_EQ(button_get(BTN_MAX), nullptr);
}

TEST_F(Buttons, StartEmptiesTheTableAndCountsResets) {
  for (int i = 0; i < 3; i++) button(i, 0, i, "x");
  LogCapture capture;
  buttons_start();
  // The second call logs the next counter value. The fixture's own calls have already moved the
  // counter, so only the difference between the two is checked.
  buttons_start();
  std::string out = capture.text();
  unsigned int first = 0, second = 0;
  size_t at = out.find("RESET 3 buttons COUNTER ");
  ASSERT_NE(at, std::string::npos) << out;
  // The searched text is 24 characters long, so the number starts there; stoul stops at the first
  // character that is not a digit.
  first = std::stoul(out.substr(at + 24));
  at = out.find("RESET 0 buttons COUNTER ");
  ASSERT_NE(at, std::string::npos) << out;
  second = std::stoul(out.substr(at + 24));
  EXPECT_EQ(second, first + 1);

  EXPECT_EQ(buttons_count(), 0);
  // Slot 1 can be read although the count is 0, and its name has been cleared.
  EXPECT_EQ(button_get(1)->name, nullptr);
  BTN* b = button(5, 0, 0, "again");
  // Slot 0 is handed out again, so a pointer kept from before buttons_start() now refers to the
  // new button.
  EXPECT_EQ(b, button_get(0));
  EXPECT_EQ(b->btnnum, 0);
}

TEST_F(Buttons, ResetToOnlyShortens) {
  for (int i = 0; i < 3; i++) button(0, 0, i, "x");
  buttons_reset_to(5);
  EXPECT_EQ(buttons_count(), 3);
  // Three buttons and five more make eight, which the next call cuts to five.
  for (int i = 0; i < 5; i++) button(0, 0, i, "x");
  buttons_reset_to(5);
  EXPECT_EQ(button_count(), 5u);
  EXPECT_STREQ(button_get(5)->name, "x");  // dropped, not cleared
}

// ---- Pointer delivery ----

TEST_F(Buttons, EdgesOfTheRectangleHit) {
  BTN* b = make(11, 0);  // rectangle 881..959 by 1..127
  // The rectangle is 920 plus or minus 39 by 64 plus or minus 63, and its edges count as inside.
  // The one-pixel gap left by the shrink belongs to no button.
  struct Case {
    int x, y;
    bool hit;
  } cases[] = {{881, 1, true},   {959, 127, true}, {920, 64, true},  {880, 64, false},
               {960, 64, false}, {920, 0, false},  {920, 128, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // Touch counts add up until a tick clears them, and no tick runs in this loop.
    b->touchcount = 0;
    // The result is 1 for a hit as well as a miss, because it tells how many buttons the event got
    // past, not whether one was pressed.
    EXPECT_EQ(button_do_click(c.x, c.y, BTN_DOWN), 1);
    EXPECT_EQ(b->touchcount, c.hit ? 1 : 0);
    if (c.hit) {
      EXPECT_FLOAT_EQ(b->touchx, c.x);
      EXPECT_EQ(b->last_action, BTN_DOWN);
    }
  }
}

TEST_F(Buttons, OverlappingButtonsTopFirstAndNoClickThruStops) {
  for (char thru : {0, 1}) {
    SCOPED_TRACE(int{thru});
    buttons_start();
    events.clear();
    make(0, 0);
    // The later button lies on top and is asked first, so events reach button 1 before button 0.
    make(0, 0)->noclickthru = thru;
    int passed = button_do_click(40, 64, BTN_DOWN);
    if (thru) {
      EXPECT_EQ(passed, 0);
      EXPECT_EQ(events, (std::vector<Event>{{1, BTN_DOWN}}));
    } else {
      EXPECT_EQ(passed, 2);
      EXPECT_EQ(events, (std::vector<Event>{{1, BTN_DOWN}, {0, BTN_DOWN}}));
    }
  }
  // The top button still has noclickthru set from the last round, but the flag only stops an event
  // that hits the button.
  EXPECT_EQ(button_do_click(500, 500, BTN_DOWN), 2);  // missed everything
}

TEST_F(Buttons, LabelWithNoClickThruBlocksTheButtonBeneath) {
  make(0, 0);
  BTN* label = button_label(0, 0, "label");
  label->noclickthru = 1;
  EXPECT_EQ(button_do_click(40, 64, BTN_DOWN), 0);
  EXPECT_TRUE(events.empty());
  // The touch is recorded although the label takes no clicks, but it starts no pulse.
  EXPECT_EQ(label->touchcount, 1);
  EXPECT_EQ(label->pulse, 0);
}

TEST_F(Buttons, NegativeIdLetsEventsThrough) {
  make(0, 0);
  BTN* ghost = make(0, 0);
  // A negative id takes the button out of delivery entirely: it counts as passed, its noclickthru
  // has no effect and no touch is recorded. The 5 put in touch_down_id would show any write to it.
  ghost->id = -1;
  ghost->noclickthru = 1;
  ghost->touch_down_id = 5;
  EXPECT_EQ(button_do_click(40, 64, BTN_DOWN), 2);
  EXPECT_EQ(events, (std::vector<Event>{{0, BTN_DOWN}}));
  EXPECT_EQ(ghost->touchcount, 0);
  EXPECT_EQ(ghost->touch_down_id, 5);
}

TEST_F(Buttons, PressSlideReleaseClicksOnlyWithoutNoEmptyClick) {
  for (char noempty : {1, 0}) {
    SCOPED_TRACE(int{noempty});
    buttons_start();
    events.clear();
    // The flag is copied when a button is made, so it is set before make().
    buttons_set_click_defaults(0, 0, noempty);
    make(0, 0);  // A at 40,64
    make(1, 0);  // B at 120,64
    button_do_click(40, 64, BTN_DOWN);
    button_do_click(40, 64, BTN_HOLD);
    button_do_click(120, 64, BTN_HOLD);
    button_do_click(120, 64, BTN_HOLD);
    button_do_click(120, 64, BTN_UP);
    EXPECT_EQ(of(0, BTN_DOWN).size(), 1u);
    EXPECT_EQ(of(0, BTN_HOLD).size(), 1u);
    EXPECT_TRUE(of(0, BTN_UP).empty());
    // B never saw the press. With noemptyclick it gets neither the holds nor the release; without
    // it, both holds and the release arrive. A gets no release in either case, as the pointer has
    // left it.
    EXPECT_EQ(of(1, BTN_HOLD).size(), noempty ? 0u : 2u);
    EXPECT_EQ(of(1, BTN_UP).size(), noempty ? 0u : 1u);
  }
}

TEST_F(Buttons, NoEmptyClickNeedsDownAndHoldOnTheButton) {
  struct Step {
    bool on;
    int action;
  };
  // A click needs a press, at least one hold and a release, with no step off the button in
  // between. One miss breaks the chain even if the pointer comes back before the release.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool clicked;
  } cases[] = {
      {"down hold up", {{true, BTN_DOWN}, {true, BTN_HOLD}, {true, BTN_UP}}, true},
      {"held longer", {{true, BTN_DOWN}, {true, BTN_HOLD}, {true, BTN_HOLD}, {true, BTN_UP}}, true},
      {"within one tick", {{true, BTN_UP}}, false},
      {"adjacent ticks", {{true, BTN_DOWN}, {true, BTN_UP}}, false},
      {"left and came back",
       {{true, BTN_DOWN}, {false, BTN_HOLD}, {true, BTN_HOLD}, {true, BTN_UP}},
       false},
  };
  buttons_set_click_defaults(0, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buttons_start();
    events.clear();
    BTN* b = make(0, 0);
    for (const Step& s : c.steps) button_do_click(s.on ? 40 : 500, 64, s.action);
    EXPECT_EQ(of(0, BTN_UP).size(), c.clicked ? 1u : 0u);
    if (c.clicked) {
      // A completed click leaves no touch ids behind, so they cannot count towards a later press.
      EXPECT_EQ(b->touch_down_id + b->touch_hold_id + b->touch_up_id, 0);
    }
  }
}

TEST_F(Buttons, ClickResultDecidesPulseAndWhetherTheEventGoesOn) {
  // The release result steers both effects: 1 starts the pulse and passes the event on, 0 passes
  // it on without a pulse, and -1 stops it with 0 returned.
  struct Case {
    int result;
    bool lower_sees_up;
    float upper_pulse;
    int passed;
  } cases[] = {{1, true, 1, 2}, {0, true, 0, 2}, {-1, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    buttons_start();
    events.clear();
    make(0, 0);
    BTN* upper = make(0, 0);
    upper->hint = c.result;
    button_do_click(40, 64, BTN_DOWN);
    button_do_click(40, 64, BTN_HOLD);
    // The press may already have set the pulse, so it is zeroed to show what the release alone
    // does.
    upper->pulse = 0;
    EXPECT_EQ(button_do_click(40, 64, BTN_UP), c.passed);
    EXPECT_EQ(of(1, BTN_UP).size(), 1u);
    EXPECT_EQ(of(0, BTN_UP).size(), c.lower_sees_up ? 1u : 0u);
    EXPECT_FLOAT_EQ(upper->pulse, c.upper_pulse);
  }
}

int entered = 0;
// Entry function of the state below. It empties the table and puts a new button in the very cell
// being clicked, which would receive the release if delivery carried on.
void rebuild() {
  entered++;
  buttons_start();
  BTN* b = button_ex(0, 0, 0, "new", rec);
  b->hint = 1;
}
// Kept at file scope because it stays the current state after the test that switches to it.
STATE rebuilding_state = {rebuild, nullptr, nullptr, nullptr};

TEST_F(Buttons, ClickOnAButtonWithAStateSwitchesAndStops) {
  make(0, 0);
  BTN* ok = make(0, 0, "OK");
  ok->state = &rebuilding_state;
  entered = 0;
  LogCapture capture;
  int passed = button_do_click(40, 64, BTN_UP);
  std::string out = capture.text();
  EXPECT_EQ(passed, 0);
  EXPECT_NE(out.find("] 'OK' -> state switch\n"), std::string::npos) << out;
  EXPECT_EQ(state_current(), &rebuilding_state);
  EXPECT_EQ(entered, 1);
  // Only the OK button's own release: neither the old lower button nor the
  // new layout's button saw it.
  EXPECT_EQ(events, (std::vector<Event>{{1, BTN_UP}}));
}

int rebuild_on_up(BTN* b, int action) {
  if (action != BTN_UP) return 0;
  // Recorded before the rebuild, because b's slot is emptied by it.
  events.push_back({b->btnnum, action});
  rebuild();
  rebuild();  // two buttons of the new layout sit under the pointer
  // The second rebuild() wiped the button of the first, so this one brings the table to two. The
  // old table held two as well, so the count alone does not reveal the change.
  button_ex(0, 0, 0, "new", rec)->hint = 1;
  return 1;
}

TEST_F(Buttons, ClickCallbackThatRebuildsTheTableEndsTheEvent) {
  make(0, 0);
  button_ex(0, 0, 0, "rebuild", rebuild_on_up);
  // The callback returned 1, which normally lets the event go on, but the buttons further down are
  // no longer the ones it was aimed at.
  EXPECT_EQ(button_do_click(40, 64, BTN_UP), 0);
  EXPECT_EQ(events, (std::vector<Event>{{1, BTN_UP}}));
}

TEST_F(Buttons, ButtonWithoutCallbackClicksOnlyWithoutNoEmptyClick) {
  STATE target = {};
  STATE* before = state_current();
  // The blocking case runs first, because the second round really switches the state and would
  // spoil the comparison with before.
  for (char noempty : {1, 0}) {
    SCOPED_TRACE(int{noempty});
    buttons_start();
    buttons_set_click_defaults(0, 0, noempty);
    BTN* b = button(0, 0, 0, "plain");
    b->state = &target;
    button_do_click(40, 64, BTN_DOWN);
    EXPECT_EQ(b->touch_down_id, 0);  // no callback: no touch ids
    EXPECT_FLOAT_EQ(b->pulse, 1);
    button_do_click(40, 64, BTN_HOLD);
    b->pulse = 0;
    button_do_click(40, 64, BTN_UP);
    // Without a callback no touch ids are kept, so the press and hold that noemptyclick asks for
    // can never be shown and the state stays as it was.
    EXPECT_EQ(state_current(), noempty ? before : &target);
  }
  // target is a local variable, so the current state must stop pointing at it before the test
  // returns.
  state_set(before);
}

TEST_F(Buttons, DisabledButtonRecordsButNeitherReactsNorPassesNoClickThru) {
  make(0, 0);
  BTN* d = make(0, 0);
  d->disabled = 1;
  d->noclickthru = 1;
  for (int action : {BTN_DOWN, BTN_HOLD, BTN_UP}) {
    // The disabled button still takes part in hit testing, so its noclickthru shields the button
    // beneath.
    EXPECT_EQ(button_do_click(40, 64, action), 0);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(d->touchcount, 3);
  EXPECT_EQ(d->last_action, BTN_UP);
  EXPECT_EQ(d->pulse, 0);
}

// ---- Tick ----

TEST_F(Buttons, PulseDecaysEachTickAndTheTickClearsTouches) {
  // The decay figures below hold for 60 ticks a second only.
  ASSERT_EQ(vok_logic_rate(), 60u);
  buttons_set_pulse(0.5f, 3);
  BTN* b = make(0, 0);
  BTN* f = make(1, 0);
  f->flash = 1;
  // A bare release is enough for a click here, since noemptyclick is off; rec returns 1, which
  // sets the pulse.
  button_do_click(40, 64, BTN_UP);
  f->pulse = 1;
  EXPECT_FLOAT_EQ(b->pulse, 1);
  EXPECT_EQ(b->touchcount, 1);
  // Each tick keeps 0.4 of the pulse. After 0.01024 the next value would be 0.004096, which is cut
  // to 0 so that the pulse really ends.
  const float expected[] = {0.4f, 0.16f, 0.064f, 0.0256f, 0.01024f, 0};
  float flash = 1;
  for (float e : expected) {
    events.clear();
    buttons_update();
    // A flashing button ignores the pulse speed and loses one sixtieth of its value per tick,
    // leaving about 0.904 after six.
    flash *= 59.0f / 60;
    EXPECT_NEAR(b->pulse, e, 1e-6f);
    EXPECT_NEAR(f->pulse, flash, 1e-5f);
    EXPECT_EQ(events, (std::vector<Event>{{0, BTN_UPDATE}, {1, BTN_UPDATE}}));
    // Touch records last a single tick, so code that reads them has to do so before the next
    // update.
    EXPECT_EQ(b->touchcount, 0);
    EXPECT_EQ(b->last_action, 0);
  }
}

}  // namespace
