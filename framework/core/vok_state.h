// vok_state: the framework's default state, current from start-up until the
// application switches to a state of its own: two low growls, a background
// pulsing between green and black and a turning, breathing three-bladed
// figure in the opposite pulse. Main thread only.
#pragma once

#include "state.h"

extern STATE vok_state;
