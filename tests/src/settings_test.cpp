// The about screen driven tick by tick through its own update: the donation
// product's request and the purchase against a test replier and replies sent
// back through the real message channel, the desktop replier's refusal, the
// links, the layout on 960x640 and the icons' halos. What a button draws is
// read back from the sprite batch, where every glyph's texture column is its
// character code; what it plays is rendered by the synthesizer.
#include "settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "atlas.h"
#include "buttons.h"
#include "fake_clock.h"
#include "input.h"
#include "log_capture.h"
#include "main.h"
#include "particles.h"
#include "plat_msg.h"
#include "sine.h"
#include "sounds.h"
#include "synth.h"
#include "synth_effects.h"
#include "turtle.h"
#include "vok.h"

namespace {

// Glyphs for character codes 32 to 191 whose left texture column is their
// code, so the batch spells out what was plotted.
constexpr int FONT_GLYPHS = 160;
SPRITE font_sprites[FONT_GLYPHS];
// Where the logo and the four title icons go in the global sprite table.
constexpr unsigned int ICONS_AT = 3000;

class Display : public testing::Environment {
 public:
  void SetUp() override {
    log_of([&] { vok_init(); });
    fake_clock::use(1000);
    fake_clock::now = 100000;
    atlas_get(0)->texture_w = atlas_get(0)->texture_h = 256;
    for (int i = 0; i < FONT_GLYPHS; i++) {
      font_sprites[i] =
          SPRITE{static_cast<int16_t>(32 + i), 0, 8, 8, 0, 0, 8, 8, 0, 0, atlas_get_full(0)};
    }
    font8x8 = SPRITEFONT{0, 32, FONT_GLYPHS, font_sprites};
    sprites = font_sprites + 96;
    icons_spriteid = ICONS_AT;
    icons = sprite_get(ICONS_AT);
    icons[0] = SPRITE{0, 0, 240, 64, 0, 0, 240, 64, 0, 0, atlas_get_full(0)};
    for (int i = 1; i <= 4; i++)
      icons[i] = SPRITE{0, 0, 72, 72, 0, 0, 72, 72, 0, 0, atlas_get_full(0)};
  }
  void TearDown() override {
    fake_clock::leave();
    log_of([&] { vok_exit(); });
  }
};
testing::Environment* const display = testing::AddGlobalTestEnvironment(new Display);

// The store as a test sees it: every request it was sent, answered with
// `answer`.
struct REQUEST {
  unsigned int type_id;
  int arg;
  std::string product;
};
std::vector<REQUEST> requests;
int answer = PLAT_MSG_CODE_HOLD_ON;
int test_replier(PLAT_MSG* msg) {
  requests.push_back({msg->type_id, msg->user.arg, msg->info.iap.productid});
  return answer;
}

// A reply from the store through the channel, as a platform would send it.
std::string reply(unsigned int type_id, int arg, int code, const char* text = "") {
  PLAT_MSG* msg = plat_msg_alloc_replier();
  EXPECT_NE(msg, nullptr);
  if (!msg) return "";
  msg->type_id = type_id;
  msg->user.arg = arg;
  msg->code = code;
  if (type_id == PLAT_MSG_TYPE_ERROR) {
    std::snprintf(msg->info.error.text, sizeof msg->info.error.text, "%s", text);
  } else if (arg == PLAT_MSG_ARG_IAP_PRODUCT_INFO) {
    PLAT_MSG_IAP& iap = msg->info.iap;
    std::snprintf(iap.productid, sizeof iap.productid, "vokterradonate");
    std::snprintf(iap.title, sizeof iap.title, "A Buck");
    std::snprintf(iap.description, sizeof iap.description, "Thanks for the toy");
    std::snprintf(iap.pricetext, sizeof iap.pricetext, "$0.99");
    iap.priceval = 0.99;
  } else {
    std::snprintf(msg->info.error.text, sizeof msg->info.error.text, "%s", text);
  }
  LogCapture capture;
  plat_msg_replier_send(msg);
  return capture.text();
}

bool has(const std::string& log, const std::string& line) {
  return log.find("] " + line + "\n") != std::string::npos;
}

class About : public testing::Test {
 protected:
  void SetUp() override {
    requests.clear();
    answer = PLAT_MSG_CODE_HOLD_ON;
    plat_msg_set_replier(test_replier);
    vok_settings.enable_synth = 1;
    syn_init(&synraw, 22050, 1.0f, 256);
    LogCapture capture;
    synth_effects_init(8, 8);
    vok_graphics(960, 640, 0, 0);
    adjust_layout(960, 640);
    capture.text();
    // Whatever the previous test left: an abort takes both the request and
    // the purchase back to the start (the request failed, nothing bought).
    reply(PLAT_MSG_TYPE_IAP, PLAT_MSG_ARG_IAP_TRANSACTION, PLAT_MSG_CODE_ABORT);
    enter();
  }
  void TearDown() override {
    vok_settings.enable_synth = 0;
    mouse_state[0] = MOUSE_STATE{};
  }

  static std::string enter() {
    LogCapture capture;
    state_switch(&settings_state);
    tick();
    return capture.text();
  }

  // One tick of the screen with the pointer as the input layer leaves it.
  static void tick(float x = 0, float y = 0, int state = 0, int down = 0) {
    mouse_state[0] = MOUSE_STATE{static_cast<int>(x), static_cast<int>(y), state, down};
    settings_state.update();
    mouse_state[0].state = 0;
  }
  // A click as a user makes it, held for a tick; what it logged.
  static std::string click(const BTN* b) {
    const float x = b->x, y = b->y;
    LogCapture capture;
    tick(x, y, INPUT_DOWN, 1);
    tick(x, y, 0, 1);
    tick(x, y, INPUT_UP, 0);
    return capture.text();
  }

  // A click whose press has been heard already: what its release plays.
  static std::vector<int16_t> released(const BTN* b) {
    LogCapture capture;
    tick(b->x, b->y, INPUT_DOWN, 1);
    tick(b->x, b->y, 0, 1);
    capture.text();
    silence();
    log_of([&] { tick(b->x, b->y, INPUT_UP, 0); });
    return heard(3, [](int) {});
  }

  static BTN* find(const char* name, BTN_CALLBACK update = nullptr) {
    for (int i = 0; i < buttons_count(); i++) {
      BTN* b = button_get(i);
      bool named = name ? b->name && std::strcmp(b->name, name) == 0 : b->name == nullptr;
      if (named && (!update || b->update == update)) return b;
    }
    return nullptr;
  }
  static BTN* donate() { return find("Donate a Buck", btn_buy_iap); }

  // What a button's label layer queues, in white: the text (shadow glyphs
  // come first and are skipped) and the colour of its last glyph.
  struct LABEL {
    std::string text;
    int r, g, b;
  };
  static LABEL label(BTN* b) {
    ATLAS_BATCH& batch = atlas_get_full(0)->batch[0];
    batch.count = 0;
    turtle_set_angle(0);
    turtle_set_scale(global_scale);
    turtle_set_pos_unscaled(b->x, b->y);
    turtle_set_rgba(1, 1, 1, 1);
    LogCapture capture;
    int drawn = b->update(b, BTN_DRAW_TEXT);
    capture.text();
    EXPECT_EQ(drawn, 1);
    LABEL l{"", 0, 0, 0};
    for (int i = batch.count / 2; i < batch.count; i++)
      l.text += static_cast<char>(batch.entry[4 * i].u);
    if (batch.count) {
      const BATCH_ITEM& last = batch.entry[4 * (batch.count - 1)];
      l = {l.text, last.r, last.g, last.b};
    }
    batch.count = 0;
    return l;
  }
  static std::string text(BTN* b) { return label(b).text; }

  // The samples of `ticks` logic ticks, each followed by one device buffer,
  // with `each_tick` run in every tick as the screen's update would be.
  template <typename F>
  static std::vector<int16_t> heard(int ticks, F each_tick) {
    std::vector<int16_t> out;
    std::vector<SAMPLETYPE> buf(512);
    for (int n = 0; n < ticks; n++) {
      vok_ticks++;
      each_tick(n);
      synth_effects_update();
      syn_update(&synraw, buf.data(), static_cast<unsigned>(buf.size()));
      out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
  }
  static void silence() {
    syn_init(&synraw, 22050, 1.0f, 256);
    log_of([&] { synth_effects_init(8, 8); });
  }
  static bool silent(const std::vector<int16_t>& s) {
    return std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; });
  }

  // From the start to a product the store has described.
  static void fetched() {
    reply(PLAT_MSG_TYPE_IAP, PLAT_MSG_ARG_IAP_PRODUCT_INFO, PLAT_MSG_CODE_OK);
    tick();
  }
};

const char THANKS[] = "\xb1 Thanks! \xb1";

// ---- The store ----

// First in the file: the process has not asked the store yet.
TEST(AboutStartUp, DesktopReplierRefusesTheRequestAndEveryEntryAsksAgain) {
  for (int round = 0; round < 2; round++) {
    std::string log = log_of([&] { EXPECT_EQ(settings_fetch_iap(), PLAT_MSG_CODE_ABORT); });
    EXPECT_TRUE(has(log, "Received IAP:")) << log;
    EXPECT_TRUE(has(log, "'vokterradonate'")) << log;
    EXPECT_TRUE(has(log, "ABORT CODE -1000")) << log;
  }
  // The screen then offers no purchase.
  LogCapture capture;
  adjust_layout(960, 640);
  layout_screen();
  buttons_update();
  capture.text();
  BTN* b = nullptr;
  for (int i = 0; i < buttons_count(); i++) {
    if (button_get(i)->update == btn_buy_iap) b = button_get(i);
  }
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->disabled, 1);
  turtle_set_scale(global_scale);
  ATLAS_BATCH& batch = atlas_get_full(0)->batch[0];
  batch.count = 0;
  log_of([&] { EXPECT_EQ(b->update(b, BTN_DRAW_TEXT), 1); });
  std::string shown;
  for (int i = batch.count / 2; i < batch.count; i++)
    shown += static_cast<char>(batch.entry[4 * i].u);
  batch.count = 0;
  EXPECT_EQ(shown, "Store error");
}

TEST_F(About, EntryAsksForTheProductAndItsDetailsEnableTheButton) {
  // The fixture's entry asked once, and the store took the request on.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type_id, unsigned(PLAT_MSG_TYPE_IAP));
  EXPECT_EQ(requests[0].arg, PLAT_MSG_ARG_IAP_FETCH_PRODUCTS);
  EXPECT_EQ(requests[0].product, "vokterradonate");
  EXPECT_EQ(donate()->disabled, 1);
  EXPECT_EQ(text(donate()), "Please wait");
  // A pending request is not asked again, neither directly nor on entry.
  log_of([&] { EXPECT_EQ(settings_fetch_iap(), 0); });
  enter();
  EXPECT_EQ(requests.size(), 1u);

  // A click on the disabled button does nothing, not even the pip.
  silence();
  std::string log = click(donate());
  EXPECT_EQ(log.find("IAP_FETCHED"), std::string::npos) << log;
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(silent(heard(3, [](int) {})));

  log = reply(PLAT_MSG_TYPE_IAP, PLAT_MSG_ARG_IAP_PRODUCT_INFO, PLAT_MSG_CODE_OK);
  for (const char* line : {"TYPEID 4 user.arg 4", "PRODUCT id vokterradonate",
                           "PRODUCT title A Buck", "PRODUCT desc Thanks for the toy",
                           "PRODUCT pricetext $0.99", "PRODUCT priceval 0.990000"}) {
    EXPECT_TRUE(has(log, line)) << line << "\n" << log;
  }
  tick();
  EXPECT_EQ(donate()->disabled, 0);
  EXPECT_EQ(text(donate()), "Donate a Buck");
  // Known details are never asked for again.
  enter();
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(text(donate()), "Donate a Buck");
}

TEST_F(About, AcceptedPurchaseWaitsThenThanksWithOneLongPip) {
  fetched();
  std::string log = click(donate());
  EXPECT_TRUE(has(log, "IAP_FETCHED 2")) << log;
  EXPECT_NE(log.find(": buy_iap\n"), std::string::npos) << log;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].type_id, unsigned(PLAT_MSG_TYPE_IAP));
  EXPECT_EQ(requests[1].arg, PLAT_MSG_ARG_IAP_BUY);
  EXPECT_EQ(requests[1].product, "vokterradonate");

  // Waiting for the store: the text pulses, and further clicks send nothing
  // and play nothing.
  LABEL wait = label(donate());
  EXPECT_EQ(wait.text, "Please wait");
  const int pulse =
      static_cast<int>((0.5f + 0.5f * sine_deg(std::fmod(10.0 * vok_ticks, 360.0))) * 255.0f);
  EXPECT_NEAR(wait.r, pulse, 1);
  EXPECT_EQ(wait.g, wait.r);
  EXPECT_TRUE(silent(released(donate())));
  EXPECT_EQ(requests.size(), 2u);

  log = reply(PLAT_MSG_TYPE_IAP, PLAT_MSG_ARG_IAP_TRANSACTION, PLAT_MSG_CODE_OK);
  EXPECT_TRUE(has(log, "IAP TRANSACTION RESULT 0")) << log;
  LABEL thanks = label(donate());
  EXPECT_EQ(thanks.text, THANKS);
  const double t = 10.0 * vok_ticks;
  for (auto [got, at] : {std::pair{thanks.r, t}, {thanks.g, t + 120}, {thanks.b, t + 240}}) {
    EXPECT_NEAR(got, (0.5f + 0.5f * sine_deg(std::fmod(at, 360.0))) * 255.0f, 1);
  }

  // The next tick starts exactly one pip(2.0, 500) at half its level, and
  // no later tick starts anything: the screen sounds as that pip alone.
  silence();
  const std::vector<int16_t> played = heard(40, [](int) { settings_state.update(); });
  silence();
  const std::vector<int16_t> one_pip = heard(40, [](int n) {
    if (n == 0) sound_pip(2.0f, 500)->scale = 0.5f;
  });
  EXPECT_FALSE(silent(played));
  EXPECT_EQ(played, one_pip);

  // Thanked for the rest of the run: the text stays, clicks do nothing.
  enter();
  EXPECT_EQ(text(donate()), THANKS);
  EXPECT_TRUE(silent(released(donate())));
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(About, CancelledPurchaseOffersTheButtonAgain) {
  fetched();
  click(donate());
  std::string log = reply(PLAT_MSG_TYPE_IAP, PLAT_MSG_ARG_IAP_TRANSACTION, PLAT_MSG_CODE_CANCEL);
  EXPECT_TRUE(has(log, "IAP TRANSACTION RESULT 1")) << log;
  EXPECT_EQ(text(donate()), "Donate a Buck");
  silence();
  EXPECT_TRUE(silent(heard(3, [](int) { settings_state.update(); })));
  click(donate());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].arg, PLAT_MSG_ARG_IAP_BUY);
  EXPECT_EQ(text(donate()), "Please wait");
}

TEST_F(About, ErrorOrAbortShowsStoreErrorAndDisablesTheButton) {
  struct CASE {
    unsigned int type_id;
    int code;
    const char* line;
  };
  const CASE cases[] = {
      {PLAT_MSG_TYPE_ERROR, PLAT_MSG_CODE_OK, "ERROR, 'no network'"},
      {PLAT_MSG_TYPE_IAP, PLAT_MSG_CODE_ABORT, "ABORT, 'no network'"},
  };
  for (const CASE& c : cases) {
    fetched();
    click(donate());  // a purchase pending
    ASSERT_EQ(text(donate()), "Please wait");
    std::string log = reply(c.type_id, PLAT_MSG_ARG_IAP_TRANSACTION, c.code, "no network");
    EXPECT_TRUE(has(log, c.line)) << log;
    tick();
    EXPECT_EQ(donate()->disabled, 1) << c.line;
    EXPECT_EQ(text(donate()), "Store error") << c.line;
    // The purchase is no longer pending: once the details come again the
    // plain button is back.
    fetched();
    EXPECT_EQ(text(donate()), "Donate a Buck") << c.line;
  }
  // A failed request is asked again on the next entry.
  reply(PLAT_MSG_TYPE_ERROR, 0, PLAT_MSG_CODE_OK, "gone");
  const size_t before = requests.size();
  enter();
  EXPECT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().arg, PLAT_MSG_ARG_IAP_FETCH_PRODUCTS);
}

TEST_F(About, NoFreeMessageGivesUpTheRequestAndThePurchase) {
  fetched();
  std::vector<PLAT_MSG*> taken;
  log_of([&] {
    while (PLAT_MSG* m = plat_msg_alloc_poster()) taken.push_back(m);
  });

  // The purchase: the click's pips, nothing sent, nothing pending.
  silence();
  std::string log = click(donate());
  EXPECT_NE(log.find(": buy_iap\n"), std::string::npos) << log;
  EXPECT_TRUE(has(log, "plat_msg_alloc_poster NULL")) << log;
  EXPECT_FALSE(silent(heard(3, [](int) {})));
  EXPECT_EQ(text(donate()), "Donate a Buck");

  // The request, after a failure: -1000, and still failed.
  reply(PLAT_MSG_TYPE_ERROR, 0, PLAT_MSG_CODE_OK);
  log_of([&] { EXPECT_EQ(settings_fetch_iap(), PLAT_MSG_CODE_ABORT); });
  tick();
  EXPECT_EQ(text(donate()), "Store error");
  EXPECT_EQ(requests.size(), 1u);

  log_of([&] {
    for (PLAT_MSG* m : taken) plat_msg_free(m);
  });
}

// ---- Links and layout ----

TEST_F(About, LinksOpenTheirTargetsAndOkReturnsToTheGame) {
  struct CASE {
    BTN* b;
    const char* url;
  };
  const CASE cases[] = {
      {find(nullptr, btn_url), "https://example.org/tillbrae"},
      {find("Web"), "https://example.org/tillbrae"},
      {find("Contact"), "mailto:hello@example.org"},
      {find("Brass Hollow"), "https://example.org/store/brasshollow"},
      {find("SpindleWorks"), "https://example.org/store/spindleworks"},
      {find("Kettlewing!"), "https://example.org/store/kettlewing"},
      {find("Murkdelve"), "https://example.org/store/murkdelve"},
  };
  for (const CASE& c : cases) {
    ASSERT_NE(c.b, nullptr) << c.url;
    std::string log = click(c.b);
    EXPECT_TRUE(has(log, std::string("OPEN URL (hint 0): ") + c.url)) << log;
    EXPECT_EQ(log.find("OPEN URL"), log.rfind("OPEN URL")) << log;
  }
  // A link without a target only pips.
  BTN* web = find("Web");
  web->url = nullptr;
  silence();
  std::string log = click(web);
  EXPECT_EQ(log.find("OPEN URL"), std::string::npos) << log;
  EXPECT_FALSE(silent(heard(3, [](int) {})));

  log = click(find("OK"));
  EXPECT_EQ(state_current(), &game_state);
  EXPECT_EQ(log.find("OPEN URL"), std::string::npos) << log;
}

TEST_F(About, LayoutOn960By640) {
  // The logo link covers the band, twice the logo's height, unseen.
  BTN* logo = find(nullptr, btn_url);
  ASSERT_NE(logo, nullptr);
  EXPECT_FLOAT_EQ(logo->x, 480);
  EXPECT_FLOAT_EQ(logo->y, 128);
  EXPECT_FLOAT_EQ(logo->w, 960);
  EXPECT_FLOAT_EQ(logo->h, 256);
  EXPECT_EQ(logo->spriteid, 0);
  EXPECT_EQ(logo->update(logo, BTN_DRAW_TEXT), 1);

  // Titles: exactly their icons, centred in the cells of row 0 of a 4 by 3
  // grid; the link buttons in row 3 of a 4 by 4 one, in the same box.
  // The margin is 8 units of the play width on every side.
  const float left = 16, top = 352, right = 944, bottom = 640 - 640 / 60.0f;
  const float cw = (right - left) / 4;
  const char* titles[] = {"Brass Hollow", "SpindleWorks", "Kettlewing!", "Murkdelve"};
  const int ids[] = {1, 3, 2, 4};
  for (int column = 0; column < 4; column++) {
    BTN* b = find(titles[column], btn_app_icon);
    ASSERT_NE(b, nullptr) << titles[column];
    EXPECT_EQ(b->id, ids[column]);
    EXPECT_FLOAT_EQ(b->x, left + cw * (column + 0.5f));
    EXPECT_FLOAT_EQ(b->y, top + (bottom - top) / 6);
    EXPECT_FLOAT_EQ(b->rx, 72);
    EXPECT_FLOAT_EQ(b->ry, 72);
    EXPECT_EQ(b->bg.r + b->bg.g + b->bg.b + b->fg.r + b->fg.g + b->fg.b, 6);
  }
  const char* row3[] = {"Donate a Buck", "Web", "Contact", "OK"};
  for (int column = 0; column < 4; column++) {
    BTN* b = find(row3[column]);
    ASSERT_NE(b, nullptr) << row3[column];
    EXPECT_FLOAT_EQ(b->x, left + cw * (column + 0.5f));
    EXPECT_FLOAT_EQ(b->y, top + (bottom - top) * 3.5f / 4);
  }
  EXPECT_EQ(find("OK")->state, &game_state);
  EXPECT_EQ(find("Donate a Buck")->url, std::string("vokterradonate"));
}

TEST_F(About, EveryEntryPicksOneOfFourSkyColours) {
  const std::set<std::vector<float>> colours = {
      {1.0f, 0.3f, 0.3f}, {0.5f, 0.3f, 1.0f}, {0.0f, 0.8f, 0.4f}, {0.3f, 0.75f, 1.0f}};
  std::set<std::vector<float>> seen;
  for (int i = 0; i < 60; i++) {
    enter();
    seen.insert({sky_colour.r, sky_colour.g, sky_colour.b});
  }
  EXPECT_EQ(seen, colours);
}

TEST_F(About, IconsTrailWarmHalosCentredOnThem) {
  for (int i = 0; i < 10; i++) tick();
  ATLAS_BATCH& glow = atlas_get_full(0)->batch[1];
  glow.count = 0;
  turtle_set_angle(0);
  turtle_set_scale(global_scale);
  turtle_set_pos(0, 0);
  particles_draw(0, 0, 0);
  // Four halos per icon, one started in each of the last four ticks, fading
  // out; nothing else.
  ASSERT_EQ(glow.count, 16);
  std::vector<int> per_icon(4);
  for (int q = 0; q < glow.count; q++) {
    const BATCH_ITEM* c = &glow.entry[4 * q];
    const float x = (c[0].x + c[3].x) / 2, y = (c[0].y + c[3].y) / 2;
    const float w = c[2].x - c[0].x;
    int column = -1;
    for (int n = 0; n < 4; n++) {
      const float bx = 16 + 232 * (n + 0.5f);
      const float by = 352 + (640 - 640 / 60.0f - 352) / 6;
      if (std::abs(x - bx) < 0.01f && std::abs(y - by) < 0.01f) column = n;
    }
    ASSERT_GE(column, 0) << x << "," << y;
    per_icon[column]++;
    // Larger than the icon, at most the four growths of a full breath.
    EXPECT_GT(w, 144 * 1.05f - 0.01f);
    EXPECT_LT(w, 144 * 1.125f * 1.125f * 1.125f * 1.125f);
    // A dim warm colour.
    EXPECT_LE(c[0].r, 51);
    EXPECT_GT(c[0].r, c[0].g);
    EXPECT_GT(c[0].g, c[0].b);
  }
  EXPECT_EQ(per_icon, std::vector<int>(4, 4));
  glow.count = 0;
}

}  // namespace
