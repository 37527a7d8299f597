// The process entry: framework start-up, the window, the application's
// start-up, the run loop until quit, and the application's exit work.
// Arguments are ignored; there are no options.
#include "main.h"
#include "vok.h"
// A page has no window icon (the web build leaves it out).
#ifndef __EMSCRIPTEN__
#include "vokterra_icon.inc"
#endif
#include "wrapper.h"

int main(int, char**) {
  vok_init();
  // Named first, so the window opens with its title and a refusal names us.
  vok_set_app_name("vokterra");
  // The desktop icon's picture, so that taskbars show the program's own.
#ifndef __EMSCRIPTEN__
  wrapper_set_icon(VOK_ICON_RGBA, VOK_ICON_SIZE, VOK_ICON_SIZE);
#endif
  // Without a window the program must not run at all; the platform has said
  // why on standard error.
  if (vok_graphics(960, 640, 0, 0) < 0) {
    vok_exit();
    return 1;
  }
  app_state_init();
  vok_run(0);
  // After the run loop has shut the framework down: the settings are
  // written once the window and the audio device are closed.
  app_state_exit();
  vok_exit();
  return 0;
}
