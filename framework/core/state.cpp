// state: the current screen and the switch between screens.
#include "state.h"

static void nothing() {}

// Current before anything else runs, so that current is never null.
static STATE my_state = {nothing, nothing, nothing, nothing};

static STATE* current = &my_state;
static STATE* last = nullptr;

STATE* state_switch(STATE* state) {
  if (!state) return current;
  if (current->leave) current->leave();
  // A leave may itself have switched: compare against what is current now.
  if (state != current) last = current;
  current = state;
  if (state->enter) {
    state->enter();
    return current;
  }
  return state;
}

// Null is ignored: current must never be null.
void state_set(STATE* state) {
  if (state) current = state;
}

STATE* state_current() {
  return current;
}

STATE* state_last() {
  return last;
}

void state_update() {
  if (current->update) current->update();
}

void state_render() {
  if (current->render) current->render();
}
