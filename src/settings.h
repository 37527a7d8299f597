// settings: the about screen and the donation product's store request.
//
// The product details are asked for at start-up and whenever the about
// screen is entered; the store answers through store_poster_callback, either
// at once or later. On the desktop the store refuses every request, so the
// request ends in IAP_FETCH_ERROR and is asked again next time. Main thread
// only.
#pragma once

struct PLAT_MSG;
struct STATE;

// State of the product-details request.
enum {
  IAP_FETCH_ERROR = -100,
  IAP_FETCH_NONE = 0,
  IAP_FETCH_IN_PROGRESS = 1,
  IAP_FETCH_OK = 2,
};

// The about screen.
extern STATE settings_state;

// Asks the store for the donation product's details unless a request is in
// progress or done: the send result, 0 when nothing was sent, or
// PLAT_MSG_CODE_ABORT when no message could be had.
int settings_fetch_iap();
// Every reply of the store comes here; 0.
int store_poster_callback(PLAT_MSG* reply);
