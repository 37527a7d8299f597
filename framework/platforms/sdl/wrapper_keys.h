// wrapper_keys: what the desktop and the web platform share of their
// events. Private to the platforms.
#pragma once

#include <SDL.h>

// A key or mouse event of SDL's queued as the input queue's event (a key
// by translate_symbol, a mouse button as pointer button - 1): true, or
// false for an event of any other kind, left to the caller.
bool keys_queue_event(const SDL_Event& ev);
