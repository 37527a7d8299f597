// settings: the about screen and the donation purchase.
//
// The screen shows the maker's logo and name on a band of one of four sky
// colours (picked on every entry), the four other titles as icon buttons
// with a breathing warm halo, "Web" and "Contact" links, "OK" back to the
// game screen and "Donate a Buck". The donation is a store purchase through
// the platform-message channel (plat_msg.h); it unlocks nothing, it only
// earns a thank-you text and a pip. The product's details are asked for at
// start-up and on every entry, and the donate button stays disabled while
// that request is pending or after it failed. The store answers through
// store_poster_callback, at once or later; on the desktop it refuses every
// request, so the button shows "Store error". Links only reach
// wrapper_open_url. Main thread only.
#pragma once

#include "game.h"

struct BTN;
struct PLAT_MSG;

// State of the product-details request.
enum {
  IAP_FETCH_ERROR = -100,
  IAP_FETCH_NONE = 0,
  IAP_FETCH_IN_PROGRESS = 1,
  IAP_FETCH_OK = 2,
};

// The about screen: enter, update and render.
extern STATE settings_state;
// Colour of the band and the logo, chosen on every entry.
extern RGB sky_colour;

// Asks the store for the donation product's details unless a request is in
// progress or done: the send result, 0 when nothing was sent, or
// PLAT_MSG_CODE_ABORT when no message could be had.
int settings_fetch_iap();
// Every reply of the store comes here; 0.
int store_poster_callback(PLAT_MSG* reply);

// Builds the screen's buttons for the current layout.
void layout_screen();
// A link: opens its url when clicked.
int btn_url(BTN* b, int actionid);
// A title button: its icon (entry id of icons), the title below it, a halo,
// and the title's store page when clicked.
int btn_app_icon(BTN* b, int actionid);
// The donate button: buys the product named by its url.
int btn_buy_iap(BTN* b, int actionid);
