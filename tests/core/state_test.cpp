// Tests of the screen switch and its callbacks.
#include "state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Shared by every callback and never reset by the callbacks themselves, so a test must clear it
// after its setup switches and before the step it checks.
std::string calls;  // "<state>.<callback> " in call order

template <char N>
void note_enter() {
  calls += std::string(1, N) + ".enter ";
}
template <char N>
void note_update() {
  calls += std::string(1, N) + ".update ";
}
template <char N>
void note_render() {
  calls += std::string(1, N) + ".render ";
}
template <char N>
void note_leave() {
  calls += std::string(1, N) + ".leave ";
}

// The letter is a template argument, so each state gets four plain functions of its own that know
// which state they belong to without being passed anything.
template <char N>
STATE full_state() {
  return {note_enter<N>, note_update<N>, note_render<N>, note_leave<N>};
}

STATE a_state = full_state<'A'>();
STATE b_state = full_state<'B'>();
STATE c_state = full_state<'C'>();
STATE x_state = full_state<'X'>();
STATE bare_state = {nullptr, nullptr, nullptr, nullptr};

// Enter switches straight on to C.
STATE e_state = {[] {
                   calls += "E.enter ";
                   // Runs inside the outer state_switch, with E already current, so E becomes the
                   // last state and the outer call returns C.
                   state_switch(&c_state);
                 },
                 nullptr, nullptr, nullptr};

// Leave switches to C the first time it runs (C's switch runs this leave
// again).
bool l_switched = false;
STATE l_state = {nullptr, nullptr, nullptr, [] {
                   calls += "L.leave ";
                   // Without this flag the nested switch would run this leave again without end.
                   // Going from L to B, the first leave switches to C, which runs the second leave
                   // and C's enter; the outer switch then goes on to B with C as the last state.
                   if (!l_switched) {
                     l_switched = true;
                     state_switch(&c_state);
                   }
                 }};

struct SwitchCase {
  const char* name;
  STATE* from;  // current at the start, with X as the last state
  STATE* to;    // argument of state_switch
  const char* calls;
  STATE* result;
  STATE* current;
  STATE* last;
};

TEST(StateTest, Switch) {
  const SwitchCase cases[] = {
      {"to another state", &a_state, &b_state, "A.leave B.enter ", &b_state, &b_state, &a_state},
      {"to itself runs leave and enter, last stays", &a_state, &a_state, "A.leave A.enter ",
       &a_state, &a_state, &x_state},
      {"null changes nothing", &a_state, nullptr, "", &a_state, &a_state, &x_state},
      {"an enter that switches again returns the third state", &a_state, &e_state,
       "A.leave E.enter C.enter ", &c_state, &c_state, &e_state},
      {"a leave that switches is seen before the new state", &l_state, &b_state,
       "L.leave L.leave C.enter B.enter ", &b_state, &b_state, &c_state},
      {"missing callbacks are skipped", &bare_state, &bare_state, "", &bare_state, &bare_state,
       &x_state},
      {"from a bare state", &bare_state, &a_state, "A.enter ", &a_state, &a_state, &bare_state},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // state_set runs no callbacks, so every row starts from X whatever the row before left behind;
    // the switch that follows then makes X the last state.
    state_set(&x_state);
    state_switch(c.from);
    l_switched = false;
    // Drops what the setup switch logged, such as "X.leave A.enter ".
    calls.clear();
    STATE* result = state_switch(c.to);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state_current(), c.current);
    EXPECT_EQ(state_last(), c.last);
  }
}

TEST(StateTest, SetCallsNothingAndKeepsLast) {
  state_set(&x_state);
  // Makes X the last state, so the check below can tell that state_set left it alone.
  state_switch(&a_state);
  calls.clear();
  state_set(&b_state);
  EXPECT_EQ(calls, "");
  EXPECT_EQ(state_current(), &b_state);
  EXPECT_EQ(state_last(), &x_state);
  state_set(nullptr);
  EXPECT_EQ(state_current(), &b_state) << "the current state is never null";
}

TEST(StateTest, UpdateAndRenderReachOnlyTheCurrentState) {
  state_set(&b_state);
  calls.clear();
  state_update();
  state_render();
  EXPECT_EQ(calls, "B.update B.render ");
  state_set(&bare_state);
  calls.clear();
  state_update();
  state_render();
  EXPECT_EQ(calls, "");
}

}  // namespace
