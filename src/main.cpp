// The application's start-up and shut-down, the title screen, the shared
// front end of every screen's update (debug keys, pointer, layout) and the
// button style of the screens with controls.
#include "main.h"

#include "atlas.h"
#include "buttons.h"
#include "draw.h"
#include "file.h"
#include "game.h"
#include "game_record.h"
#include "input.h"
#include "log.h"
#include "music.h"
#include "rnd.h"
#include "settings.h"
#include "sounds.h"
#include "sprite.h"
#include "synth_effects.h"
#include "turtle.h"
#include "vok.h"
#include "wrapper.h"

float global_scale = 1;
int global_scale_base = 1;
int landscape = 1;
int play_w = 0;
int play_h = 0;
int counter = 0;
SPRITE* glyphs = nullptr;
SPRITE* sprites = nullptr;
SPRITE* icons = nullptr;
int icons_spriteid = 0;

namespace {

constexpr int TITLE_TICKS = 30;

// The window sizes F1 cycles through; mode 0 is the start-up size.
struct WINDOW_SIZE {
  int w, h;
};
constexpr WINDOW_SIZE SCREEN_MODES[] = {
    {960, 640}, {320, 480}, {480, 320}, {320, 568}, {1136, 640}, {1024, 768},
};
constexpr int SCREEN_MODE_COUNT = int(sizeof(SCREEN_MODES) / sizeof(SCREEN_MODES[0]));

int screenmode = 0;
// The size the layout was last computed for; 0 by 0, so the first update lays out.
int last_w = 0;
int last_h = 0;

void app_init() {
  settings_fetch_iap();
  vok_init_audio_stream(22050, 0);
  synth_effects_init(8, 8);
  vok_enable_synth(1);
  vok_set_logic_rate(60);
  game_reset();
}

void load_gfx() {
  IMAGE* atlas = atlas_get(0);
  atlas_create_texture(atlas, 512, 512);
  glyphs = sprite_get(static_cast<unsigned int>(sprite_count()));
  // The first data-path request also creates the per-user folders.
  // Without the font there is nothing to see: say where it was looked for.
  if (atlas_load_font(atlas, &font8x8, 32, file_data_path("gfx/font8x8.png")) < 0)
    wrapper_file_report_missing_data("gfx/");
  sprites = glyphs + 96;
  icons = sprite_get(static_cast<unsigned int>(sprite_count()));
  icons_spriteid = sprite_count();
  atlas_load_spritesheet(atlas, nullptr, 240, 64, 0, ATLAS_MODE_TRANSPARENT_BORDER,
                         file_data_path("gfx/tillbrae.png"));
  for (const char* name :
       {"gfx/brasshollow.png", "gfx/kettlewing.png", "gfx/spindleworks.png", "gfx/murkdelve.png"}) {
    atlas_load_spritesheet(atlas, nullptr, 72, 72, 0, ATLAS_MODE_TRANSPARENT_BORDER,
                           file_data_path(name));
  }
  atlas_upload(atlas, 0, PIXEL_RGB5_A1);
}

// Title screen.

void title_enter() {
  counter = TITLE_TICKS;
}

void title_update() {
  counter--;
  if (counter & 1) {
    // A rising run of pips, each pitched at random within an octave.
    SYNTH_EFFECT_STATE* fx = sound_pip(1.0f, 75);
    float g = static_cast<float>(frnd(1, 2));
    float k = 1.0f - static_cast<float>(counter) / TITLE_TICKS;
    fx->freq = 3 * g * 21.827f * (1 + 2 * k);
    fx->duty = 0.9f;
    fx->d = 25;
    fx->s = 0.25f;
    fx->r = 125;
  }
  main_update_with_buttons(1);
  if (counter == 0) state_switch(&game_state);
}

void title_render() {
  float k = static_cast<float>(counter) / TITLE_TICKS;
  turtle_set_scale(global_scale);
  draw_clear(0, 0, 0);
  turtle_set_pos_unscaled(vok_w() * 0.5, vok_h() * 0.5);
  // The title shrinks from 5.5 times the zoom into place.
  turtle_set_scale((k * 5 + 0.5f) * global_scale);
  plot_text("* VOK TERRA *", 1);
  turtle_set_scale(global_scale);
  buttons_draw();
  main_debug_atlas_render();
  main_sprite_batches_draw();
}

}  // namespace

STATE main_state = {title_enter, title_update, title_render, nullptr};

// The ending's save: the settings folder is let go once it is written, so
// that a copy started while this one finishes its log may take it.
static void save_and_let_go() {
  save_settings();
  release_settings();
}

void app_state_init() {
  app_init();
  load_gfx();
  load_settings();
  // From here on the record holds what the user has, so every ending saves it.
  vok_set_save_hook(save_and_let_go);
  game_update_config();
  turtle_reset();
  state_switch(&main_state);
}

void app_state_exit() {
  vok_save();
}

void app_state_save() {
  save_settings();
}

void app_state_info(const char*) {}

int app_load_url(const char*) {
  return 0;
}

// Layout.

int adjust_layout(int w, int h) {
  if (w == last_w && h == last_h) return 0;
  last_w = w;
  last_h = h;
  // The zoom follows the longer side of the window.
  int s;
  if (h >= w) {
    landscape = 0;
    s = h / 480;
  } else {
    landscape = 1;
    s = w / 480;
  }
  int scale = s * global_scale_base;
  global_scale = static_cast<float>(scale < 1 ? 1 : scale);
  play_w = static_cast<int>(static_cast<float>(w) / global_scale);
  play_h = static_cast<int>(static_cast<float>(h) / global_scale);
  vok_log("NEW LAYOUT %dx%d global_scale %f (%dx%d)\n", w, h, global_scale, play_w, play_h);
  return 1;
}

static bool released(int key) {
  return (keyevent[key] & INPUT_UP) != 0;
}

int main_update() {
  if (released(K_F12)) debug_atlas = (debug_atlas + 1) & 1;
  if (released(K_F5)) {
    state_switch(state_current());
    return 0;
  }
  return adjust_layout(static_cast<int>(vok_w()), static_cast<int>(vok_h()));
}

int main_update_with_buttons(int num_touches) {
  if (released(K_F1)) {
    screenmode = (screenmode + 1) % SCREEN_MODE_COUNT;
    vok_graphics(SCREEN_MODES[screenmode].w, SCREEN_MODES[screenmode].h, 0, 0);
  }
  // Slow motion for debugging.
  if (released(K_F9)) vok_set_logic_rate(vok_logic_rate() != 60 ? 60 : 4);
  turtle_set_scale(global_scale);
  STATE* screen = state_current();
  if (num_touches > INPUT_POINTERS) num_touches = INPUT_POINTERS;
  for (int i = 0; i < num_touches; i++) {
    const MOUSE_STATE& m = mouse_state[i];
    if (m.state & INPUT_UP) {
      button_do_click(m.x, m.y, BTN_UP);
    } else if (m.state & INPUT_DOWN) {
      button_do_click(m.x, m.y, BTN_DOWN);
    } else if (m.down) {
      button_do_click(m.x, m.y, BTN_HOLD);
    }
  }
  int adjust = main_update();
  if (adjust && state_current() != screen) {
    // A click switched screens in the tick the window changed size (F1):
    // the new screen laid itself out for the old layout, and the update we
    // return to belongs to the screen that is gone, which would lay its own
    // buttons out over the new screen's. The new screen lays out again.
    state_switch(state_current());
    adjust = 0;
  }
  buttons_update();
  return adjust;
}

// Button style.

void main_buttons_start() {
  buttons_start();
  // The font scale and every shrink below are in display-scaled units.
  turtle_set_scale(global_scale);
  buttons_set_pulse(0.5f, 3.0f);
  buttons_set_click_defaults(0, 1, 1);
  buttons_set_font_scale(1.0f);
  buttons_set_action(main_btn_default);
  buttons_set_font(&font8x8);
  buttons_set_sprites(sprites);
  buttons_set_default_backing(MAIN_SPRITE_BACKING);
  buttons_set_default_shrink(1.0f);
  // Labels are never squeezed.
  buttons_set_default_squeeze(1000, 1.0f);
  buttons_bg(0.25f, 0.25f, 0.25f, 1);
  buttons_fg(0.75f, 0.75f, 0.75f, 1);
  buttons_hi_bg(0.75f, 0.75f, 0.75f, 1);
  buttons_hi_fg(1, 1, 1, 1);
}

int main_btn_default(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_INIT:
      return 1;
    case BTN_DOWN:
      sound_pip(0.25f, 10);
      return 1;
    case BTN_UP:
      // Always accepted, so a button that carries a state switches to it.
      sound_pip(0.5f, 10);
      return 1;
    case BTN_DRAW_SHAPE:
      main_btn_frame_draw_ex(b, b->spriteid, MAIN_SPRITE_FRAME);
      return 1;
    case BTN_DRAW_TEXT:
      plot_text(b->name, 1);
      return 1;
    default:
      return 0;
  }
}

void main_btn_frame_draw_ex(BTN* b, int backingid, int edgesid) {
  const TURTLE_FLOAT gs = global_scale;
  // Half-extents in unscaled units, one unit inside the edge.
  const TURTLE_FLOAT ex = b->rx / gs - 1;
  const TURTLE_FLOAT ey = b->ry / gs - 1;
  // The press shrink, so that the frame shrinks with the backing.
  const TURTLE_FLOAT k = 1 - b->pulse * b->pulse_amount;
  const TURTLE at_backing = turtle;
  sprite_batch_plot(&sprites[backingid], 0, 0);

  // Top and bottom edges keep the backing's width and stretch across the tile.
  turtle.scaley = k * gs;
  turtle_move(ey);
  sprite_batch_plot(&sprites[edgesid + 1], 0, 0);
  turtle_move(-2 * ey);
  sprite_batch_plot(&sprites[edgesid + 1], 0, 0);
  turtle = at_backing;

  // Left and right edges keep the backing's height.
  turtle.scalex = k * gs;
  turtle_trans(-ex, 0);
  sprite_batch_plot(&sprites[edgesid + 2], 0, 0);
  turtle_trans(2 * ex, 0);
  sprite_batch_plot(&sprites[edgesid + 2], 0, 0);
  turtle = at_backing;

  // The same corner picture at all four corners: top left, top right,
  // bottom right, bottom left.
  turtle_set_scale(k * gs);
  turtle_trans(-ex, ey);
  sprite_batch_plot(&sprites[edgesid], 0, 0);
  turtle_trans(2 * ex, 0);
  sprite_batch_plot(&sprites[edgesid], 0, 0);
  turtle_trans(0, -2 * ey);
  sprite_batch_plot(&sprites[edgesid], 0, 0);
  turtle_trans(-2 * ex, 0);
  sprite_batch_plot(&sprites[edgesid], 0, 0);
  turtle = at_backing;
}
