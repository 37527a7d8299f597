// wrapper_keys: SDL's keys and mouse events into the input queue, for the
// desktop and the web platform alike (each builds against its own SDL
// headers).
#include "wrapper_keys.h"

#include "input.h"
#include "wrapper.h"

// Each SDL key or mouse event becomes one INPUT_EVENT: keys_queue_event picks its type and pointer
// data, translate_symbol finds the key, and queue_event fills the record for input_add_event.
struct KEY_TRANSLATION {
  int sdl;
  int key;
};

// Symbols may share a key: y and z both give K_BUTTON1, and the queued event does not tell them
// apart.
static constexpr KEY_TRANSLATION key_table[] = {
    {SDLK_BACKSPACE, K_BS},
    {SDLK_TAB, K_TAB},
    {SDLK_RETURN, K_ENTER},
    {SDLK_ESCAPE, K_ESC},
    {SDLK_BACKQUOTE, K_TILDE},
    {SDLK_a, K_A},
    {SDLK_c, K_BUTTON3},
    {SDLK_d, K_D},
    {SDLK_s, K_S},
    {SDLK_w, K_W},
    {SDLK_x, K_BUTTON2},
    {SDLK_y, K_BUTTON1},
    {SDLK_z, K_BUTTON1},
    {SDLK_DELETE, K_DEL},
    {SDLK_UP, K_UP},
    {SDLK_DOWN, K_DOWN},
    {SDLK_RIGHT, K_RIGHT},
    {SDLK_LEFT, K_LEFT},
};

int translate_symbol(int symbol) {
  // Mapped by offset, so K_0 to K_0 + 9 must stay consecutive, as must the twelve from K_F1:
  // SDLK_3 gives K_0 + 3.
  if (symbol >= SDLK_0 && symbol <= SDLK_9) return K_0 + (symbol - SDLK_0);
  if (symbol >= SDLK_F1 && symbol <= SDLK_F12) return K_F1 + (symbol - SDLK_F1);
  for (const KEY_TRANSLATION& t : key_table) {
    if (t.sdl == symbol) return t.key;
  }
  return K_NONE;
}

static void queue_event(int type, int keyid, int id, float x, float y) {
  INPUT_EVENT e{};
  e.type = type;
  e.keyid = keyid;
  e.id = id;
  e.x = x;
  e.y = y;
  input_add_event(&e);
}

bool keys_queue_event(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_KEYDOWN:
      // An untranslated key is still queued, as K_NONE, and counts as handled.
      queue_event(INPUT_DOWN, translate_symbol(ev.key.keysym.sym), 0, 0, 0);
      return true;
    case SDL_KEYUP:
      queue_event(INPUT_UP, translate_symbol(ev.key.keysym.sym), 0, 0, 0);
      return true;
    case SDL_MOUSEMOTION:
      // Motion uses id 0, the same as SDL's button 1 (left) gets below.
      queue_event(INPUT_MOVE, K_MOUSE, 0, ev.motion.x, ev.motion.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
      queue_event(INPUT_DOWN, K_MOUSE, ev.button.button - 1, ev.button.x, ev.button.y);
      return true;
    case SDL_MOUSEBUTTONUP:
      queue_event(INPUT_UP, K_MOUSE, ev.button.button - 1, ev.button.x, ev.button.y);
      return true;
    default:
      return false;
  }
}
