// wrapper_keys: SDL's key symbols to the input queue's keys, for the desktop
// and the web platform alike (each builds against its own SDL headers).
#include <SDL.h>

#include "input.h"
#include "wrapper.h"

struct KEY_TRANSLATION {
  int sdl;
  int key;
};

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
  if (symbol >= SDLK_0 && symbol <= SDLK_9) return K_0 + (symbol - SDLK_0);
  if (symbol >= SDLK_F1 && symbol <= SDLK_F12) return K_F1 + (symbol - SDLK_F1);
  for (const KEY_TRANSLATION& t : key_table) {
    if (t.sdl == symbol) return t.key;
  }
  return K_NONE;
}
