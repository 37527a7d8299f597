// The application's front end without a window: the layout step for every
// window size, the debug keys, the pointer reaching the buttons as press,
// hold and release, the default button's pips and the framed tile's pieces.
#include "main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atlas.h"
#include "buttons.h"
#include "effects_fixture.h"
#include "fake_clock.h"
#include "input.h"
#include "log_capture.h"
#include "sine.h"
#include "synth.h"
#include "synth_effects.h"
#include "turtle.h"
#include "vok.h"

namespace {

// ---- Layout ----

struct LayoutCase {
  int w, h;
  int landscape;
  float scale;
  int play_w, play_h;
};

TEST(MainLayout, EveryWindowSizeGetsItsZoomOrientationAndPlayArea) {
  // In the order F1 cycles through them, then two small windows whose zoom
  // would be 0 and a square one (counted as portrait).
  const LayoutCase cases[] = {
      {960, 640, 1, 2, 480, 320}, {320, 480, 0, 1, 320, 480},  {480, 320, 1, 1, 480, 320},
      {320, 568, 0, 1, 320, 568}, {1136, 640, 1, 2, 568, 320}, {1024, 768, 1, 2, 512, 384},
      {400, 300, 1, 1, 400, 300}, {200, 479, 0, 1, 200, 479},  {1500, 1500, 0, 3, 500, 500},
  };
  log_of([&] { adjust_layout(1, 1); });
  for (const LayoutCase& c : cases) {
    std::string log = log_of([&] { EXPECT_EQ(adjust_layout(c.w, c.h), 1) << c.w << "x" << c.h; });
    EXPECT_EQ(landscape, c.landscape) << c.w << "x" << c.h;
    EXPECT_EQ(global_scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(play_w, c.play_w) << c.w << "x" << c.h;
    EXPECT_EQ(play_h, c.play_h) << c.w << "x" << c.h;
    char line[100];
    snprintf(line, sizeof line, "] NEW LAYOUT %dx%d global_scale %f (%dx%d)\n", c.w, c.h,
             static_cast<double>(c.scale), c.play_w, c.play_h);
    EXPECT_NE(log.find(line), std::string::npos) << log;

    // The same size again is no change.
    EXPECT_EQ(log_of([&] { EXPECT_EQ(adjust_layout(c.w, c.h), 0); }), "");
  }
  EXPECT_NE(log_of([&] {
              adjust_layout(960, 640);
            }).find("] NEW LAYOUT 960x640 global_scale 2.000000 (480x320)\n"),
            std::string::npos);
}

TEST(MainLayout, ScaleBaseMultipliesTheZoom) {
  global_scale_base = 2;
  LogCapture capture;
  adjust_layout(1024, 768);
  EXPECT_EQ(global_scale, 4);
  EXPECT_EQ(play_w, 256);
  EXPECT_EQ(play_h, 192);
  global_scale_base = 0;  // a zoom below 1 is raised to 1
  adjust_layout(960, 640);
  EXPECT_EQ(global_scale, 1);
  EXPECT_EQ(play_w, 960);
  capture.text();
  global_scale_base = 1;
}

// ---- Sound: what the audio callback would render ----

constexpr double kRate = 22050.0;
constexpr unsigned kBuffer = 512;

// Frequency from the rising zero crossings, interpolated between samples;
// 0 for silence.
double measured_hz(const std::vector<int16_t>& s) {
  std::vector<double> at;
  for (size_t k = 1; k < s.size(); k++) {
    if (s[k - 1] < 0 && s[k] >= 0) {
      at.push_back(static_cast<double>(k - 1) + -s[k - 1] / static_cast<double>(s[k] - s[k - 1]));
    }
  }
  if (at.size() < 3) return 0.0;
  return static_cast<double>(at.size() - 1) * kRate / (at.back() - at.front());
}

// A synthesizer with 8 effect slots, and the pointer and keys of one tick
// driven through the input layer as the run loop does.
class FrontEnd : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    log_of([] {
      input_init();
      // The size the display reports without a window, so ticks lay nothing
      // out.
      adjust_layout(static_cast<int>(vok_w()), static_cast<int>(vok_h()));
    });
  }
  void TearDown() override {
    EffectsFixture::TearDown();
    buttons_start();
  }

  // The pitch of what the effects started since the last call make, then
  // silence again for the next one.
  static double heard(int buffers = 2) {
    std::vector<int16_t> out;
    std::vector<SAMPLETYPE> buf(kBuffer);
    for (int n = 0; n < buffers; n++) {
      vok_ticks++;
      synth_effects_update();
      syn_update(&synraw, buf.data(), kBuffer);
      out.insert(out.end(), buf.begin(), buf.end());
    }
    syn_init(&synraw, 22050, 1.0f, 256);
    log_of([&] { synth_effects_init(8, 8); });
    return measured_hz(out);
  }

  static void pointer(int type, int x, int y) {
    INPUT_EVENT e = {type, K_MOUSE, 0, static_cast<float>(x), static_cast<float>(y), 0};
    input_add_event(&e);
  }
  static void key_up(int keyid) {
    INPUT_EVENT down = {INPUT_DOWN, keyid, 0, 0, 0, 0};
    INPUT_EVENT up = {INPUT_UP, keyid, 0, 0, 0, 0};
    input_add_event(&down);
    input_add_event(&up);
  }
  // One tick of a screen's update with the queued events.
  static int tick() {
    vok_ticks++;
    input_update_events();
    int r = main_update_with_buttons(1);
    input_clear_events();
    return r;
  }
  static BTN* place(BTN* b) {
    b->x = 100;
    b->y = 100;
    b->w = b->h = 40;
    b->rx = b->ry = 20;
    return b;
  }
};

struct CountingState {
  static inline int enters = 0, leaves = 0;
  static void enter() { enters++; }
  static void leave() { leaves++; }
};
STATE counting_state = {CountingState::enter, nullptr, nullptr, CountingState::leave};

std::vector<int> seen;
int record(BTN*, int actionid) {
  seen.push_back(actionid);
  return 1;
}

TEST_F(FrontEnd, PointerReachesButtonsAsPressHoldAndRelease) {
  main_buttons_start();
  buttons_set_click_defaults(0, 1, 0);  // every event the front end hands on reaches it
  place(button_ex(0, 0, 0, "T", record));
  struct Tick {
    std::vector<int> events;  // INPUT_DOWN / INPUT_MOVE / INPUT_UP at the button
    std::vector<int> actions;
  };
  const Tick ticks[] = {
      {{INPUT_DOWN}, {BTN_DOWN, BTN_UPDATE}},
      {{}, {BTN_HOLD, BTN_UPDATE}},
      {{INPUT_MOVE}, {BTN_HOLD, BTN_UPDATE}},
      {{INPUT_UP}, {BTN_UP, BTN_UPDATE}},
      {{}, {BTN_UPDATE}},  // released and still: nothing reaches the buttons
      {{INPUT_MOVE}, {BTN_UPDATE}},
      // A click within one tick still reaches the buttons whole.
      {{INPUT_DOWN, INPUT_UP}, {BTN_DOWN, BTN_UPDATE}},
      {{}, {BTN_HOLD, BTN_UPDATE}},
      {{}, {BTN_UP, BTN_UPDATE}},
      {{}, {BTN_UPDATE}},
  };
  int n = 0;
  for (const Tick& t : ticks) {
    seen.clear();
    for (int type : t.events) pointer(type, 100, 100);
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(seen, t.actions) << "tick " << n;
    n++;
  }
}

TEST_F(FrontEnd, PointerSlotsBeyondTheCountAreIgnored) {
  main_buttons_start();
  place(button_ex(0, 0, 0, "T", record));
  seen.clear();
  pointer(INPUT_DOWN, 100, 100);
  input_update_events();
  main_update_with_buttons(0);
  input_clear_events();
  EXPECT_EQ(seen, std::vector<int>{BTN_UPDATE});
}

TEST_F(FrontEnd, DefaultButtonPipsLowOnPressAndHighOnClick) {
  main_buttons_start();
  BTN* b = place(button(0, 0, 0, "OK"));
  ASSERT_EQ(b->update, main_btn_default);
  b->state = &counting_state;
  state_set(&counting_state);
  CountingState::enters = 0;
  pointer(INPUT_DOWN, 100, 100);
  tick();
  EXPECT_NEAR(heard(), 261.632, 0.5);
  tick();  // held
  EXPECT_EQ(heard(), 0);
  pointer(INPUT_UP, 100, 100);
  tick();
  EXPECT_NEAR(heard(), 523.264, 0.5);
  EXPECT_EQ(CountingState::enters, 1);  // accepted as a click: the button's state is entered

  // Slid in from elsewhere: the release on the button plays nothing.
  pointer(INPUT_DOWN, 10, 10);
  tick();
  pointer(INPUT_MOVE, 100, 100);
  tick();
  pointer(INPUT_UP, 100, 100);
  tick();
  EXPECT_EQ(heard(), 0);
  EXPECT_EQ(CountingState::enters, 1);
}

TEST_F(FrontEnd, DefaultCallbackResultsAndSounds) {
  struct Case {
    int action;
    int result;
    double hz;  // 0: silent
  };
  const Case cases[] = {
      {BTN_INIT, 1, 0},   {BTN_DOWN, 1, 261.632}, {BTN_HOLD, 0, 0},       {BTN_UP, 1, 523.264},
      {BTN_UPDATE, 0, 0}, {BTN_CUSTOM, 0, 0},     {BTN_CUSTOM + 1, 0, 0}, {-1, 0, 0},
  };
  BTN b = {};
  for (const Case& c : cases) {
    EXPECT_EQ(main_btn_default(&b, c.action), c.result) << c.action;
    EXPECT_NEAR(heard(), c.hz, 0.5) << c.action;
  }
}

TEST_F(FrontEnd, TitlePlaysFifteenRisingPipsRandomisedWithinAnOctave) {
  state_set(&main_state);
  main_state.enter();
  EXPECT_EQ(counter, 30);
  int pips = 0;
  // The 30th tick hands over to the game screen (checked with the real
  // pictures in a window).
  for (int n = 1; n < 30; n++) {
    main_state.update();
    ASSERT_EQ(counter, 30 - n);
    EXPECT_EQ(state_current(), &main_state);
    double hz = heard(8);
    if (counter % 2 == 0) {
      EXPECT_EQ(hz, 0) << n;
      continue;
    }
    pips++;
    double lowest = 3 * 21.827 * (1 + 2 * (1 - counter / 30.0));
    EXPECT_GE(hz, lowest * 0.99) << n;
    EXPECT_LE(hz, 2 * lowest * 1.01) << n;
  }
  EXPECT_EQ(pips, 15);
}

TEST_F(FrontEnd, DebugKeys) {
  // F12 toggles the atlas view.
  debug_atlas = 0;
  key_up(K_F12);
  tick();
  EXPECT_EQ(debug_atlas, 1);
  key_up(K_F12);
  tick();
  EXPECT_EQ(debug_atlas, 0);
  tick();
  EXPECT_EQ(debug_atlas, 0);

  // F5 leaves and re-enters the current screen.
  state_set(&counting_state);
  CountingState::enters = CountingState::leaves = 0;
  key_up(K_F5);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(CountingState::leaves, 1);
  EXPECT_EQ(CountingState::enters, 1);
  EXPECT_EQ(state_current(), &counting_state);
  tick();
  EXPECT_EQ(CountingState::enters, 1);

  // F9 goes to slow motion and back, each change through the rate's own log.
  LogCapture capture;
  key_up(K_F9);
  tick();
  EXPECT_EQ(vok_logic_rate(), 4u);
  key_up(K_F9);
  tick();
  EXPECT_EQ(vok_logic_rate(), 60u);
  std::string log = capture.text();
  EXPECT_NE(log.find("] RATE 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] RATE 60\n"), std::string::npos) << log;
  // A held key that is not released does nothing.
  INPUT_EVENT down = {INPUT_DOWN, K_F9, 0, 0, 0, 0};
  input_add_event(&down);
  tick();
  EXPECT_EQ(vok_logic_rate(), 60u);
  input_reset();
}

// A screen that a click switches to; each entry notes the play area it was
// laid out for.
struct SwitchedScreen {
  static inline int enters = 0, laid_out_w = 0;
  static void enter() {
    enters++;
    laid_out_w = play_w;
  }
};
STATE switched_screen = {SwitchedScreen::enter, nullptr, nullptr, nullptr};

TEST_F(FrontEnd, ScreenSwitchedToAsTheLayoutChangesIsLaidOutForTheNewLayout) {
  const int w = static_cast<int>(vok_w()), h = static_cast<int>(vok_h());
  STATE* const before = state_current();
  for (bool layout_changes : {false, true}) {
    SCOPED_TRACE(layout_changes ? "layout changes in the tick of the click" : "same layout");
    state_set(&counting_state);
    main_buttons_start();
    place(button(0, 0, 0, "GO"))->state = &switched_screen;
    SwitchedScreen::enters = 0;
    pointer(INPUT_DOWN, 100, 100);
    tick();
    tick();
    // As when F1 changes the window in the tick of the release: the layout
    // step last saw another size.
    if (layout_changes) adjust_layout(w / 2, h / 2);
    const int stale_w = play_w;
    pointer(INPUT_UP, 100, 100);
    // The screen whose update this is must not lay its buttons out over the
    // new screen's, and the new one is laid out for the new play area.
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(state_current(), &switched_screen);
    EXPECT_EQ(SwitchedScreen::enters, layout_changes ? 2 : 1);
    EXPECT_EQ(SwitchedScreen::laid_out_w, play_w);
    if (layout_changes) {
      EXPECT_NE(play_w, stale_w);
    }
  }
  state_set(before);
}

// ---- Framed tile ----

// Application sprites 32 to 37 as 8 by 8 pictures in atlas slot 0, without
// pixels: queueing only needs the rectangles and the texture's size.
class Frame : public ::testing::Test {
 protected:
  static constexpr unsigned int BASE = 300;
  SPRITE* saved_sprites = nullptr;
  float saved_scale = 1;

  void SetUp() override {
    init_sine_table();
    turtle_reset();
    saved_sprites = sprites;
    saved_scale = global_scale;
    IMAGE* image = atlas_get(0);
    image->texture_w = image->texture_h = 512;
    for (int n = MAIN_SPRITE_BACKING; n <= MAIN_SPRITE_FRAME + 2; n++) {
      SPRITE* s = sprite_get(BASE + static_cast<unsigned int>(n));
      *s = SPRITE{};
      s->atlasx = static_cast<int16_t>(10 * n);  // tells the pieces apart
      s->w = s->h = s->boxw = s->boxh = 8;
      s->atlas = atlas_get_full(0);
    }
    sprites = sprite_get(BASE);
    global_scale = 2;
  }
  void TearDown() override {
    sprites = saved_sprites;
    global_scale = saved_scale;
    LogCapture capture;  // the batches' free log
    atlas_exit();
    capture.text();
    atlas_get(0)->texture_w = atlas_get(0)->texture_h = 0;
  }
};

struct Piece {
  int sprite;
  float x, y, w, h;  // centre and size in screen pixels
};

TEST_F(Frame, PiecesSitOneScaledUnitInsideTheShrunkTile) {
  struct Case {
    float pulse;
    std::vector<Piece> pieces;
  };
  // A 80 by 40 tile at (200, 100) with the press shrink 0.5: at rest, and
  // in the frame after a press (pulse 0.4, drawn at 80%).
  const Case cases[] = {
      {0.0f,
       {{32, 200, 100, 80, 40},
        {36, 200, 82, 80, 16},
        {36, 200, 118, 80, 16},
        {37, 162, 100, 16, 40},
        {37, 238, 100, 16, 40},
        {35, 162, 82, 16, 16},
        {35, 238, 82, 16, 16},
        {35, 238, 118, 16, 16},
        {35, 162, 118, 16, 16}}},
      {0.4f,
       {{32, 200, 100, 64, 32},
        {36, 200, 85.6f, 64, 12.8f},
        {36, 200, 114.4f, 64, 12.8f},
        {37, 169.6f, 100, 12.8f, 32},
        {37, 230.4f, 100, 12.8f, 32},
        {35, 169.6f, 85.6f, 12.8f, 12.8f},
        {35, 230.4f, 85.6f, 12.8f, 12.8f},
        {35, 230.4f, 114.4f, 12.8f, 12.8f},
        {35, 169.6f, 114.4f, 12.8f, 12.8f}}},
  };
  for (const Case& c : cases) {
    BTN b = {};
    b.x = 200;
    b.y = 100;
    b.rx = 40;
    b.ry = 20;
    b.pulse = c.pulse;
    b.pulse_amount = 0.5f;
    b.bg_additive = 1;  // the frame ignores it
    const float k = 1 - c.pulse * b.pulse_amount;
    // The turtle as the toolkit leaves it for the backing.
    turtle_set_angle(0);
    turtle_set_pos_unscaled(b.x, b.y);
    turtle.scalex = 2 * b.rx / 8 * k;
    turtle.scaley = 2 * b.ry / 8 * k;
    turtle_set_rgba(0.25f, 0.5f, 0.75f, 1);
    const TURTLE before = turtle;
    ATLAS_BATCH& batch = atlas_get_full(0)->batch[0];
    batch.count = 0;

    main_btn_frame_draw_ex(&b, MAIN_SPRITE_BACKING, MAIN_SPRITE_FRAME);

    EXPECT_EQ(memcmp(&turtle, &before, sizeof turtle), 0);
    EXPECT_EQ(atlas_get_full(0)->batch[1].count, 0);
    ASSERT_EQ(batch.count, static_cast<int>(c.pieces.size()));
    for (size_t i = 0; i < c.pieces.size(); i++) {
      const Piece& p = c.pieces[i];
      const BATCH_ITEM* q = batch.entry + 4 * i;
      float x0 = std::min({q[0].x, q[1].x, q[2].x, q[3].x});
      float x1 = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
      float y0 = std::min({q[0].y, q[1].y, q[2].y, q[3].y});
      float y1 = std::max({q[0].y, q[1].y, q[2].y, q[3].y});
      SCOPED_TRACE(testing::Message() << "pulse " << c.pulse << " piece " << i);
      EXPECT_EQ(std::min(q[0].u, q[2].u), 10 * p.sprite);  // which picture, unflipped
      EXPECT_LT(q[0].u, q[2].u);
      EXPECT_NEAR((x0 + x1) / 2, p.x, 1e-3);
      EXPECT_NEAR((y0 + y1) / 2, p.y, 1e-3);
      EXPECT_NEAR(x1 - x0, p.w, 1e-3);
      EXPECT_NEAR(y1 - y0, p.h, 1e-3);
      EXPECT_EQ(q[0].r, 63);
      EXPECT_EQ(q[0].g, 127);
      EXPECT_EQ(q[0].b, 191);
    }
  }
}

TEST_F(Frame, DefaultCallbackDrawsTheFrameWithTheButtonsBacking) {
  BTN b = {};
  b.rx = 40;
  b.ry = 20;
  b.spriteid = MAIN_SPRITE_LABEL_BACKING;
  turtle_set_scale(10);
  ATLAS_BATCH& batch = atlas_get_full(0)->batch[0];
  batch.count = 0;
  EXPECT_EQ(main_btn_default(&b, BTN_DRAW_SHAPE), 1);
  ASSERT_EQ(batch.count, 9);
  EXPECT_EQ(batch.entry[0].u, 10 * MAIN_SPRITE_LABEL_BACKING);
  EXPECT_EQ(batch.entry[4 * 8].u, 10 * MAIN_SPRITE_FRAME);
}

}  // namespace
