// Pointer presses, holds and releases at arbitrary points on the game
// screen, inside the window, just outside it and far beyond it, in any of
// the six window sizes and on either control page, tick by tick through the
// screen's own update (main_update_with_buttons hands the pointer to the
// buttons), with a frame's button drawing queued after every event. A click
// may take the pointer on to the about screen and back; the window size may
// change under a held pointer.
//
// Input: two header bytes, then five bytes per event.
//   header 0: bits 0-2 the window size (of the six F1 cycles through, mod 6),
//             bit 3 starts on the options page, bit 4 starts running.
//   header 1: the random seed (grid, sounds).
//   event:    op, then x and y as little-endian 16-bit numbers.
//     op bits 0-1: no pointer event, press, motion (a hold while the pointer
//                  is down), release;
//     bit 2:       x and y are signed and times 30 (up to a million pixels
//                  either way, as far as the input layer lets them go), else
//                  they are taken modulo the window size plus 64, less 32
//                  (the window and a band around it);
//     bits 3-4:    0, 1, 8 or 32 ticks run after the event; with none it
//                  shares its tick with the next event (a press and release
//                  in one tick), and every further tick holds a pointer that
//                  is down;
//     bit 5:       through the input queue as platform events, else straight
//                  into the pointer slot and key table as the input layer
//                  leaves them;
//     bits 6-7:    with F1 (next window size), F5 (re-enter the screen) or
//                  F9 (logic rate 60/4) released.
// There is no display, so no window and no OpenGL call: the window size is
// taken all the same, the frame's batches are let go unuploaded, and the
// synthesizer stays off, so sounds are only started into their effect slots.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "atlas.h"
#include "buttons.h"
#include "fake_clock.h"
#include "file.h"
#include "fuzz_quiet.h"
#include "game.h"
#include "game_record.h"
#include "input.h"
#include "life.h"
#include "main.h"
#include "main_text.h"
#include "rnd.h"
#include "settings.h"
#include "synth_effects.h"
#include "temp_home.h"
#include "turtle.h"
#include "vok.h"
#include "wrapper.h"

namespace {

struct WINDOW_SIZE {
  int w, h;
};
// The sizes F1 cycles through, in its order; the first is the start-up size.
constexpr WINDOW_SIZE SIZES[6] = {
    {960, 640}, {320, 480}, {480, 320}, {320, 568}, {1136, 640}, {1024, 768},
};

// The platform's image decoder needs a video surface, which there is not,
// so this program brings its own: ImageMagick decodes the file into a PAM
// stream of 8-bit RGBA. Linked in place of the platform layer's, it serves
// the atlas loaders unchanged.
unsigned char* decode_pam(FILE* in, int* wp, int* hp) {
  int w = 0, h = 0, depth = 0, maxval = 0;
  char line[128];
  if (!fgets(line, sizeof line, in) || strcmp(line, "P7\n") != 0) return nullptr;
  while (fgets(line, sizeof line, in) && strcmp(line, "ENDHDR\n") != 0) {
    sscanf(line, "WIDTH %d", &w);
    sscanf(line, "HEIGHT %d", &h);
    sscanf(line, "DEPTH %d", &depth);
    sscanf(line, "MAXVAL %d", &maxval);
  }
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || depth != 4 || maxval != 255) return nullptr;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  unsigned char* rgba = static_cast<unsigned char*>(malloc(bytes));
  if (!rgba) return nullptr;
  if (fread(rgba, 1, bytes, in) != bytes) {
    free(rgba);
    return nullptr;
  }
  *wp = w;
  *hp = h;
  return rgba;
}

}  // namespace

unsigned char* wrapper_load_rgba(const char* filename, int* wp, int* hp) {
  int out[2];
  if (!filename || pipe(out) != 0) return nullptr;
  // Run without a shell: the name is one argument whatever it holds.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("convert", "convert", filename, "-alpha", "on", "-depth", "8", "pam:-", nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* in = fdopen(out[0], "rb");
  int w = 0, h = 0;
  unsigned char* rgba = pid > 0 && in ? decode_pam(in, &w, &h) : nullptr;
  if (in) {
    // Drain what a refused picture left, so that the decoder can finish.
    while (fgetc(in) != EOF) {
    }
    fclose(in);
  } else {
    close(out[0]);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (!rgba || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    free(rgba);
    fprintf(stderr, "buttons_fuzz: cannot decode '%s' with ImageMagick's convert\n", filename);
    return nullptr;
  }
  if (wp) *wp = w;
  if (hp) *hp = h;
  return rgba;
}

namespace {

// The pictures into atlas 0 as the program loads them at start-up; the
// texture stays on the CPU, with no OpenGL to upload it to.
void load_gfx() {
  if (!std::filesystem::exists("gfx/font8x8.png")) {
    fprintf(stderr, "buttons_fuzz: run it from the source folder, beside gfx/\n");
    abort();
  }
  IMAGE* atlas = atlas_get(0);
  if (!atlas_create_texture(atlas, 512, 512)) abort();
  glyphs = sprite_get(static_cast<unsigned int>(sprite_count()));
  if (atlas_load_font(atlas, &font8x8, 32, file_data_path("gfx/font8x8.png")) < 0) abort();
  sprites = glyphs + 96;
  icons = sprite_get(static_cast<unsigned int>(sprite_count()));
  icons_spriteid = sprite_count();
  if (atlas_load_spritesheet(atlas, nullptr, 240, 64, 0, ATLAS_MODE_TRANSPARENT_BORDER,
                             file_data_path("gfx/tillbrae.png")) < 0)
    abort();
  for (const char* name :
       {"gfx/brasshollow.png", "gfx/kettlewing.png", "gfx/spindleworks.png", "gfx/murkdelve.png"}) {
    if (atlas_load_spritesheet(atlas, nullptr, 72, 72, 0, ATLAS_MODE_TRANSPARENT_BORDER,
                               file_data_path(name)) < 0)
      abort();
  }
}

// One logic tick as the run loop runs it (under the effects lock), with the
// pointer slot and queue as left; frames are not rendered by the loop. The
// clock, in sixtieths of a second, moves on by one tick of the logic rate
// (60 or F9's 4), so that every pass of the loop runs exactly one tick.
void tick() {
  fake_clock::now += 60 / vok_logic_rate();
  vok_pass(0);
}

// The CPU half of a frame: the buttons into the sprite batches, which are
// then let go (the atlas was never uploaded).
void frame() {
  turtle_set_angle(0);
  turtle_set_scale(global_scale);
  turtle_set_pos_unscaled(vok_w() * 0.5f, vok_h() * 0.5f);
  turtle_set_rgb(1, 1, 1);
  buttons_draw();
  main_sprite_batches_draw();
}

// The F1 entry of the current window size; every F1 moves on to the next.
int shown_size() {
  for (int i = 0; i < 6; i++)
    if (vok_w() == SIZES[i].w && vok_h() == SIZES[i].h) return i;
  abort();
}

// Brings the front end to window size `mode` the way the user does, with F1,
// before any button of this input exists.
void show_size(int mode) {
  for (int presses = 0; shown_size() != mode; presses++) {
    if (presses == 6) abort();
    keyevent[K_F1] = INPUT_UP;
    tick();
  }
}

bool in_range(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

// What the controls may leave behind.
void check_state() {
  for (int d = 0; d < 10; d++)
    if (game.bparams[d] > 1 || game.sparams[d] > 1) abort();
  if (!in_range(game.border_mode, 0, 2) || !in_range(game.freq, 1, 60) ||
      !in_range(game.fg, 0, 7) || !in_range(game.bg, 0, 8) || !in_range(game.icon_cell, 0, 15) ||
      !in_range(game.icon_grid, 0, 15))
    abort();
  if (!in_range(game.running, 0, 1) || !in_range(game.show_steps, 0, 1) ||
      !in_range(game.icon_glow, 0, 1) || !in_range(layout_mode, 0, 1))
    abort();
  if (take_step != 0 || reset_life != 0) abort();
  const int count = buttons_count();
  if (count < 1 || count > BTN_MAX) abort();
  for (int i = 0; i < count; i++) {
    const BTN* b = button_get(static_cast<unsigned int>(i));
    if (!std::isfinite(b->x) || !std::isfinite(b->y) || !std::isfinite(b->rx) ||
        !std::isfinite(b->ry) || !std::isfinite(b->pulse) || b->pulse < 0 || b->pulse > 1)
      abort();
    // One pointer, id 0, is stored as 1.
    for (char id : {b->touch_down_id, b->touch_hold_id, b->touch_up_id})
      if (id != 0 && id != 1) abort();
    // A rule digit or a toggle shows its flag (STEP's is cleared after the
    // buttons' update, so it shows a click for one frame).
    if ((b->update == btn_param || b->update == btn_toggle) && b->data != &take_step) {
      const unsigned char flag = static_cast<const unsigned char*>(b->data)[b->id];
      if (b->highlight != (flag ? 1 : 0)) abort();
    }
  }
  // On the game screen the editor is the first button, over the grid, and a
  // stroke either draws or erases.
  if (state_current() == &game_state) {
    if (editor_btn != button_get(0) || editor_btn->update != btn_edit_cells) abort();
    if (editor_btn->hint != 0 && editor_btn->hint != 1) abort();
  }
  // The about screen's table starts with the logo's link.
  if (state_current() == &settings_state && button_get(0)->update != btn_url) abort();
}

// Strokes only ever draw and erase.
void check_grid() {
  for (int x = 0; x < LIFE_W; x++)
    for (int y = 0; y < LIFE_H; y++)
      if (life_cell(x, y) > 1) abort();
}

int coordinate(const uint8_t* p, bool far, int size) {
  const unsigned int raw = p[0] | (p[1] << 8);
  if (far) return static_cast<int16_t>(raw) * 30;
  return static_cast<int>(raw % static_cast<unsigned int>(size + 64)) - 32;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  // Removed again when the run ends.
  static TempHome home;
  // A desktop without a display: every window is refused at once, with no
  // OpenGL call, and the size asked for stands (each of SDL's window
  // surfaces would cost more than the run).
  unsetenv("DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  fake_clock::use(60);
  vok_init();
  vok_disable_render(1);
  vok_set_app_name("vokterra");
  // The start-up window.
  vok_graphics(SIZES[0].w, SIZES[0].h, 0, 0);
  synth_effects_init(8, 8);
  vok_set_logic_rate(60);
  load_gfx();
  settings_fetch_iap();
  game_reset();
  game_update_config();
  turtle_reset();
  // The title screen's first tick lays out for the window, then hands over.
  adjust_layout(static_cast<int>(vok_w()), static_cast<int>(vok_h()));
  state_switch(&game_state);
  // From here on every window size change is refused on standard error
  // (there is no OpenGL): those lines go where the log goes.
  stderr = stdout;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 8 % 6;

  // A fresh start on the game screen: no pointer, no keys, an empty table
  // while the window is brought to the chosen size.
  input_reset();
  buttons_start();
  if (vok_logic_rate() != 60) vok_set_logic_rate(60);
  show_size(mode);
  game_reset();
  game_update_config();
  // The engine fills its grid from the C library's generator, seeded with
  // the time: both generators start from the input instead, so that a run
  // can be replayed.
  mrand_seed = 0x5eed0000u | data[1];
  srand(mrand_seed);
  life_reset();
  game.running = (data[0] >> 4) & 1;
  reset_life = 0;
  take_step = 0;
  layout_mode = (data[0] >> 3) & 1;
  state_switch(&game_state);
  check_state();

  for (size_t at = 2; at + 5 <= size; at += 5) {
    const int op = data[at];
    const int action = op & 3;
    const bool far = op & 4;
    const int extra = (op >> 3) & 3;
    const int ticks = extra == 0 ? 0 : extra == 1 ? 1 : extra == 2 ? 8 : 32;
    const bool queued = op & 32;
    const int key = op >> 6;
    const int x = coordinate(data + at + 1, far, static_cast<int>(vok_w()));
    const int y = coordinate(data + at + 3, far, static_cast<int>(vok_h()));
    static const int KEYS[4] = {K_NONE, K_F1, K_F5, K_F9};
    static const int TYPES[4] = {0, INPUT_DOWN, INPUT_MOVE, INPUT_UP};

    if (queued) {
      if (key) {
        INPUT_EVENT k = {INPUT_UP, KEYS[key], 0, 0, 0, 0};
        input_add_event(&k);
      }
      if (action) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        INPUT_EVENT e = {TYPES[action], K_MOUSE, 0, fx, fy, 0};
        input_add_event(&e);
      }
    } else {
      if (key) keyevent[KEYS[key]] = INPUT_UP;
      // As the input layer leaves the slot: a press holds the pointer down
      // until a release; a motion only moves it.
      MOUSE_STATE& m = mouse_state[0];
      if (action) {
        m.x = x;
        m.y = y;
        m.state |= TYPES[action];
        if (action == 1) m.down = 1;
        if (action == 3) m.down = 0;
      }
    }
    // Without a tick of its own the event shares the next event's tick.
    for (int t = 0; t < ticks; t++) {
      tick();
      check_state();
    }
    if (ticks) frame();
  }
  check_grid();
  return 0;
}
