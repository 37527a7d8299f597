// state: the screens of a program and the switch between them.
//
// A STATE is four optional callbacks. Exactly one state is current at any
// time (never null: a built-in do-nothing state before the first switch).
// The run loop calls state_update once per logic tick and state_render once
// per rendered frame; screens call state_switch, usually from their own
// update, and the switch takes effect at once.
#pragma once

struct STATE {
  void (*enter)();   // when the state becomes current through state_switch
  void (*update)();  // once per logic tick while current
  void (*render)();  // once per rendered frame while current
  void (*leave)();   // when state_switch moves away from it (or re-enters it)
};

// Runs the current state's leave and the new state's enter; returns the
// state current afterwards (an enter may switch again). Null changes nothing.
STATE* state_switch(STATE* state);
// Makes a state current without calling any callback and without touching
// the last state.
void state_set(STATE* state);
STATE* state_current();
// The state that was current before the latest switch to a different state;
// null until the first such switch.
STATE* state_last();
void state_update();
void state_render();
