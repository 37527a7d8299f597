// The application's start-up in a real window with a temporary home folder
// holding a settings file: what app_state_init loads and restores, the
// title screen's 30 ticks, the window sizes F1 cycles through, F5 skipping
// the layout step, and the settings file app_state_exit writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "atlas.h"
#include "game.h"
#include "game_record.h"
#include "input.h"
#include "life.h"
#include "log_capture.h"
#include "main.h"
#include "synth_effects.h"
#include "temp_home.h"
#include "vok.h"

namespace {

std::string settings_file(const TempHome& home) {
  return home.path + "/.tillbrae/vokterra/settings.cfg";
}

// One logic tick as the run loop runs it, with the key released in it (or
// none), returning what it logged.
std::string tick(int released_key = K_NONE) {
  if (released_key != K_NONE) {
    INPUT_EVENT down = {INPUT_DOWN, released_key, 0, 0, 0, 0};
    INPUT_EVENT up = {INPUT_UP, released_key, 0, 0, 0, 0};
    input_add_event(&down);
    input_add_event(&up);
  }
  LogCapture capture;
  input_update_events();
  synth_effects_lock();
  state_update();
  synth_effects_unlock();
  input_clear_events();
  return capture.text();
}

std::string layout_line(int w, int h, int scale, int pw, int ph) {
  char line[100];
  snprintf(line, sizeof line, "] NEW LAYOUT %dx%d global_scale %f (%dx%d)\n", w, h,
           static_cast<double>(scale), pw, ph);
  return line;
}

TEST(AppStart, LoadsRestoresTitlesCyclesWindowsAndSaves) {
  TempHome home;
  // A saved record with speed 7 and rule B36/S23: it must win over the
  // defaults that start-up sets first.
  std::filesystem::create_directories(home.path + "/.tillbrae/vokterra");
  GAME saved = {};
  saved.bparams[3] = saved.bparams[6] = 1;
  saved.sparams[2] = saved.sparams[3] = 1;
  saved.freq = 7;
  saved.bg = 2;
  saved.cells[5][6] = 1;
  {
    std::ofstream f(settings_file(home), std::ios::binary);
    f.write(reinterpret_cast<const char*>(&saved), sizeof saved);
  }

  LogCapture capture;
  vok_init();
  vok_set_app_name("vokterra");
  ASSERT_EQ(vok_graphics(960, 640, 0, 0), 1);
  app_state_init();
  std::string log = capture.text();

  // The store refuses the product request on this platform.
  EXPECT_NE(log.find("fetch_iap\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] EFFECT MAX   8\n"), std::string::npos) << log;
  EXPECT_EQ(vok_settings.enable_synth, 1);
  EXPECT_EQ(vok_logic_rate(), 60u);

  // The pictures: the font from code 32, the cell sprites at code 128, the
  // logo and four title icons after the font, all in one uploaded atlas.
  EXPECT_EQ(font8x8.first, 32u);
  EXPECT_EQ(font8x8.glyphs, glyphs);
  EXPECT_EQ(sprites, glyphs + 96);
  EXPECT_EQ(icons, sprite_get(static_cast<unsigned int>(icons_spriteid)));
  EXPECT_EQ(icons_spriteid, static_cast<int>(sprite_get_id(glyphs) + font8x8.count));
  EXPECT_EQ(icons[0].boxw, 240);
  EXPECT_EQ(icons[0].boxh, 64);
  for (int i = 1; i <= 4; i++) {
    EXPECT_EQ(icons[i].boxw, 72) << i;
    EXPECT_EQ(icons[i].boxh, 72) << i;
  }
  EXPECT_EQ(sprite_count(), icons_spriteid + 5);
  EXPECT_EQ(sprites[MAIN_SPRITE_FRAME + 2].atlas, atlas_get_full(0));
  EXPECT_NE(atlas_get(0)->opengl_texture, 0u);

  // The settings file, read after the defaults, and its rule in the engine.
  EXPECT_EQ(game.freq, 7);
  EXPECT_EQ(game.bg, 2);
  EXPECT_EQ(life_cell(5, 6), 1);
  EXPECT_EQ(life_cell(6, 5), 0);
  EXPECT_NE(log.find("CONFIG SET: b36s23w"), std::string::npos) << log;

  // The title screen: laid out on its first tick, over after 30.
  ASSERT_EQ(state_current(), &main_state);
  EXPECT_EQ(counter, 30);
  for (int n = 1; n <= 30; n++) {
    std::string t = tick();
    EXPECT_EQ(counter, 30 - n);
    EXPECT_EQ(t.find(layout_line(960, 640, 2, 480, 320)) != std::string::npos, n == 1) << n;
    EXPECT_EQ(state_current(), n < 30 ? &main_state : &game_state) << n;
  }
  EXPECT_EQ(global_scale, 2);
  EXPECT_EQ(landscape, 1);

  // F1 six times: every window size once, back to the start-up size.
  struct Mode {
    int w, h, scale, pw, ph;
  };
  const Mode modes[] = {
      {320, 480, 1, 320, 480},  {480, 320, 1, 480, 320},  {320, 568, 1, 320, 568},
      {1136, 640, 2, 568, 320}, {1024, 768, 2, 512, 384}, {960, 640, 2, 480, 320},
  };
  for (const Mode& m : modes) {
    std::string t = tick(K_F1);
    EXPECT_NE(t.find(layout_line(m.w, m.h, m.scale, m.pw, m.ph)), std::string::npos) << t;
    EXPECT_EQ(vok_w(), static_cast<float>(m.w));
    EXPECT_EQ(vok_h(), static_cast<float>(m.h));
    EXPECT_EQ(landscape, m.w > m.h ? 1 : 0);
  }

  // F1 and F5 in one tick: the screen is entered again and the layout step
  // waits for the next tick.
  INPUT_EVENT f1[] = {{INPUT_DOWN, K_F1, 0, 0, 0, 0}, {INPUT_UP, K_F1, 0, 0, 0, 0}};
  for (INPUT_EVENT& e : f1) input_add_event(&e);
  std::string t = tick(K_F5);
  EXPECT_EQ(t.find("NEW LAYOUT"), std::string::npos) << t;
  EXPECT_EQ(state_current(), &game_state);
  t = tick();
  EXPECT_NE(t.find(layout_line(320, 480, 1, 320, 480)), std::string::npos) << t;
  EXPECT_EQ(landscape, 0);

  // Shut-down first, then the settings file, as the entry point does it.
  game.freq = 42;
  log_of([&] {
    vok_exit();
    app_state_exit();
  });
  std::ifstream f(settings_file(home), std::ios::binary);
  GAME written = {};
  f.read(reinterpret_cast<char*>(&written), sizeof written);
  EXPECT_EQ(f.gcount(), static_cast<std::streamsize>(sizeof written));
  EXPECT_EQ(written.freq, 42);
  EXPECT_EQ(written.bparams[6], 1);
  EXPECT_EQ(written.cells[5][6], 1);
}

}  // namespace
