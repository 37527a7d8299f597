// The about screen: band, logo and name, the title and link buttons, and the
// donation product's store request and purchase.
#include "settings.h"

#include <cmath>
#include <cstdio>

#include "atlas.h"
#include "buttons.h"
#include "draw.h"
#include "log.h"
#include "main.h"
#include "particles.h"
#include "plat_msg.h"
#include "poly.h"
#include "rnd.h"
#include "sine.h"
#include "sounds.h"
#include "sprite.h"
#include "turtle.h"
#include "vok.h"
#include "wrapper.h"

namespace {

constexpr const char* PRODUCT_ID = "vokterradonate";
constexpr const char* WEB_SITE = "https://example.org/tillbrae";
constexpr const char* CONTACT = "mailto:hello@example.org";
// The glyph of code 177 on either side.
constexpr const char* THANKS = "\xb1 Thanks! \xb1";

// The other titles in their columns; id is the title's entry in icons.
struct TITLE {
  int id;
  const char* name;
  const char* store_page;
};
constexpr TITLE TITLES[4] = {
    {1, "Brass Hollow", "https://example.org/store/brasshollow"},
    {3, "SpindleWorks", "https://example.org/store/spindleworks"},
    {2, "Kettlewing!", "https://example.org/store/kettlewing"},
    {4, "Murkdelve", "https://example.org/store/murkdelve"},
};

constexpr RGB SKY_COLOURS[4] = {
    {1.0f, 0.3f, 0.3f},
    {0.5f, 0.3f, 1.0f},
    {0.0f, 0.8f, 0.4f},
    {0.3f, 0.75f, 1.0f},
};

int iap_fetched_ = IAP_FETCH_NONE;
// 0 idle, 1 purchase sent, 2 purchase confirmed and the thanks not yet
// played, 3 thanks played.
int waiting_for_store = 0;

// Sine of an angle in degrees from the table. The angles here grow with the
// tick counter, so they are folded first to keep the table index in range
// however long the program runs.
float sine_of(double degrees) {
  return sine_deg(std::fmod(degrees, 360.0));
}

// The logo's layout height: the band is twice as high.
float logo_h() {
  return icons[0].boxh;
}

// The turtle's colour times f, alpha kept.
void dim_turtle(float f) {
  turtle_set_rgba(static_cast<float>(turtle.r * f), static_cast<float>(turtle.g * f),
                  static_cast<float>(turtle.b * f), static_cast<float>(turtle.a));
}

void settings_enter() {
  layout_screen();
  settings_fetch_iap();
  sky_colour = SKY_COLOURS[rnd(0, 3)];
}

void settings_update() {
  if (main_update_with_buttons(1)) layout_screen();
  if (waiting_for_store == 2) {
    // One long high pip as thanks.
    SYNTH_EFFECT_STATE* fx = sound_pip(2.0f, 500);
    waiting_for_store = 3;
    fx->scale = 0.5f;
  }
  particles_update();
}

void draw_particles() {
  turtle_set_scale(global_scale);
  turtle_set_pos(0, 0);
  particles_draw(0, 0, 0);
}

void settings_render() {
  const float gs = global_scale;
  const float L = logo_h();
  draw_clear(0, 0, 0);
  turtle_set_angle(0);
  poly_draw_start();
  turtle_set_scale(gs);

  // The band, from the top edge down to twice the logo's height.
  turtle_set_rgb(sky_colour.r * 0.5f, sky_colour.g * 0.5f, sky_colour.b * 0.5f);
  turtle_set_pos(play_w * 0.5, 2 * L);
  poly_bar(static_cast<float>(play_w / 2), 2 * L, static_cast<float>(play_w / 2));

  // The logo, and a dim copy added over it as a glow.
  turtle_set_pos(play_w * 0.5, L);
  turtle_set_scale(2 * gs);
  turtle_set_rgb(sky_colour.r, sky_colour.g, sky_colour.b);
  sprite_batch_plot(&icons[0], 0, 0);
  dim_turtle(0.25f);
  sprite_batch_plot(&icons[0], 0, 1);

  turtle_set_rgb(1, 1, 1);
  turtle_move(-(L * 0.5 + 8));
  plot_text("tillbrae", 1);
  poly_draw_end();

  draw_particles();
  buttons_draw();
  main_sprite_batches_draw();
}

void buy_iap(const char* productid) {
  VOK_TRACE("buy_iap");
  PLAT_MSG* msg = plat_msg_alloc_poster();
  if (!msg) return;
  plat_msg_set_poster(store_poster_callback);
  msg->type_id = PLAT_MSG_TYPE_IAP;
  msg->user.arg = PLAT_MSG_ARG_IAP_BUY;
  std::snprintf(msg->info.iap.productid, sizeof msg->info.iap.productid, "%s", productid);
  if (plat_msg_poster_send(msg) == PLAT_MSG_CODE_HOLD_ON) waiting_for_store = 1;
}

}  // namespace

STATE settings_state = {settings_enter, settings_update, settings_render, nullptr};
RGB sky_colour = SKY_COLOURS[0];

void layout_screen() {
  const float L = logo_h();
  const float m = 8.0f / static_cast<float>(play_w);
  main_buttons_start();

  // The logo link: no backing, no text, just the band's area.
  button_set_box(0, 0, 1, 2 * L / static_cast<float>(play_h));
  button_set_layout(1, 1);
  BTN* b = button_ex(0, 0, 0, nullptr, btn_url);
  if (b) {
    b->spriteid = 0;
    b->url = WEB_SITE;
  }

  button_set_box(m, (2 * L + 48) / static_cast<float>(play_h), 1 - m, 1 - m);
  button_set_layout(4, 3);
  for (int column = 0; column < 4; column++) {
    const TITLE& t = TITLES[column];
    b = button_ex(static_cast<float>(column), 0, t.id, t.name, btn_app_icon);
    if (b) b->url = t.store_page;
  }

  button_set_layout(4, 4);
  b = button_ex(0, 3, 0, "Donate a Buck", btn_buy_iap);
  if (b) b->url = PRODUCT_ID;
  b = button_ex(1, 3, 0, "Web", btn_url);
  if (b) b->url = WEB_SITE;
  b = button_ex(2, 3, 0, "Contact", btn_url);
  if (b) b->url = CONTACT;
  b = button(3, 3, 0, "OK");
  if (b) b->state = &game_state;
}

int btn_url(BTN* b, int actionid) {
  if (actionid == BTN_UP) {
    if (b->url) wrapper_open_url(0, b->url);
  } else if (actionid == BTN_DRAW_TEXT && !b->name) {
    return 1;
  }
  return main_btn_default(b, actionid);
}

int btn_app_icon(BTN* b, int actionid) {
  const float gs = global_scale;
  const float k = 1 - b->pulse * b->pulse_amount;
  switch (actionid) {
    case BTN_INIT:
      b->bg.r = b->bg.g = b->bg.b = 1;
      b->fg.r = b->fg.g = b->fg.b = 1;
      // Exactly the icon, centred in its cell.
      button_set_w_ex(b, icons[b->id].boxw * gs, 0);
      button_set_h_ex(b, icons[b->id].boxh * gs, 0);
      break;
    case BTN_UP:
      if (b->url) wrapper_open_url(0, b->url);
      break;
    case BTN_UPDATE: {
      // A warm halo that grows and fades over four ticks; its size breathes
      // slowly and out of step between the icons.
      const double t = vok_ticks;
      const float g = 0.9f + 0.1f * sine_of(60 * t);
      const float s = 0.5f + 0.5f * sine_of(5 * t - 60 * b->id);
      PARTICLE* p = particle_effect_sprite(b->x / gs, b->y / gs, 1);
      p->ticks = 4;
      p->fade = 4.0f;
      p->grow = 0.075f * s + 1.05f;
      p->scale = k;
      p->spriteid = static_cast<unsigned int>(icons_spriteid + b->id);
      p->clr.r = 0.2f * g;
      p->clr.g = 0.15f * g;
      p->clr.b = 0.1f * g;
      break;
    }
    case BTN_DRAW_SHAPE:
      turtle_set_scale(k * gs);
      sprite_batch_plot(&icons[b->id], 0, 0);
      return 1;
    case BTN_DRAW_TEXT:
      // The title under the icon.
      turtle_move(-42);
      break;
    default:
      break;
  }
  return main_btn_default(b, actionid);
}

int btn_buy_iap(BTN* b, int actionid) {
  switch (actionid) {
    case BTN_UPDATE:
      b->disabled = iap_fetched_ < 0 || iap_fetched_ == IAP_FETCH_IN_PROGRESS;
      break;
    case BTN_DRAW_TEXT:
      if (iap_fetched_ == IAP_FETCH_IN_PROGRESS || waiting_for_store == 1) {
        dim_turtle(0.5f + 0.5f * sine_of(10.0 * vok_ticks));
        plot_text("Please wait", 1);
        return 1;
      }
      if (iap_fetched_ < 0) {
        plot_text("Store error", 1);
        return 1;
      }
      if (waiting_for_store == 0) break;
      {
        const double t = 10.0 * vok_ticks;
        turtle_set_rgba(0.5f + 0.5f * sine_of(t), 0.5f + 0.5f * sine_of(t + 120),
                        0.5f + 0.5f * sine_of(t + 240), static_cast<float>(turtle.a));
      }
      plot_text(THANKS, 1);
      return 1;
    case BTN_UP:
      vok_log("IAP_FETCHED %d\n", iap_fetched_);
      if (!b->url) break;
      // Pending, failed or already bought: not even the pip.
      if (iap_fetched_ == IAP_FETCH_IN_PROGRESS || waiting_for_store != 0 || iap_fetched_ < 0) {
        return 1;
      }
      buy_iap(b->url);
      break;
    default:
      break;
  }
  return main_btn_default(b, actionid);
}

int settings_fetch_iap() {
  VOK_TRACE("fetch_iap");
  if (iap_fetched_ > 0) return 0;
  PLAT_MSG* msg = plat_msg_alloc_poster();
  if (!msg) return PLAT_MSG_CODE_ABORT;
  plat_msg_set_poster(store_poster_callback);
  msg->type_id = PLAT_MSG_TYPE_IAP;
  msg->user.arg = PLAT_MSG_ARG_IAP_FETCH_PRODUCTS;
  std::snprintf(msg->info.iap.productids_csv, sizeof msg->info.iap.productids_csv, "%s",
                PRODUCT_ID);
  const int r = plat_msg_poster_send(msg);
  if (r == PLAT_MSG_CODE_ABORT) iap_fetched_ = IAP_FETCH_ERROR;
  if (r == PLAT_MSG_CODE_HOLD_ON) iap_fetched_ = IAP_FETCH_IN_PROGRESS;
  return r;
}

int store_poster_callback(PLAT_MSG* reply) {
  VOK_TRACE("store_poster_callback");
  vok_log("TYPEID %u user.arg %d\n", reply->type_id, reply->user.arg);
  // The texts come from the platform: printed within their capacity.
  const PLAT_MSG_ERROR_REPORT& error = reply->info.error;
  if (reply->type_id == PLAT_MSG_TYPE_ERROR) {
    vok_log("ERROR, '%.*s'\n", int(sizeof error.text), error.text);
    iap_fetched_ = IAP_FETCH_ERROR;
    waiting_for_store = 0;
  } else if (reply->code == PLAT_MSG_CODE_ABORT) {
    vok_log("ABORT, '%.*s'\n", int(sizeof error.text), error.text);
    waiting_for_store = 0;
    iap_fetched_ = IAP_FETCH_ERROR;
  } else if (reply->user.arg == PLAT_MSG_ARG_IAP_TRANSACTION) {
    vok_log("IAP TRANSACTION RESULT %d\n", reply->code);
    // Cancelled or failed: back to the plain button.
    waiting_for_store = reply->code == PLAT_MSG_CODE_OK ? 2 : 0;
  } else if (reply->user.arg == PLAT_MSG_ARG_IAP_PRODUCT_INFO) {
    const PLAT_MSG_IAP& iap = reply->info.iap;
    vok_log("PRODUCT id %.*s\n", int(sizeof iap.productid), iap.productid);
    vok_log("PRODUCT title %.*s\n", int(sizeof iap.title), iap.title);
    vok_log("PRODUCT desc %.*s\n", int(sizeof iap.description), iap.description);
    vok_log("PRODUCT pricetext %.*s\n", int(sizeof iap.pricetext), iap.pricetext);
    vok_log("PRODUCT priceval %f\n", iap.priceval);
    iap_fetched_ = IAP_FETCH_OK;
  }
  return 0;
}
