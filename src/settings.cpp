// The about screen's store side: the donation product's details request and
// the handling of the store's replies.
#include "settings.h"

#include <cstring>

#include "log.h"
#include "plat_msg.h"
#include "state.h"

namespace {

constexpr const char* PRODUCT_ID = "vokterradonate";

int iap_fetched_ = IAP_FETCH_NONE;
// 0 idle, 1 purchase sent, 2 purchase confirmed, 3 thanks played.
int waiting_for_store = 0;

}  // namespace

STATE settings_state = {};

int settings_fetch_iap() {
  VOK_TRACE("fetch_iap");
  if (iap_fetched_ > 0) return 0;
  PLAT_MSG* msg = plat_msg_alloc_poster();
  if (!msg) return PLAT_MSG_CODE_ABORT;
  plat_msg_set_poster(store_poster_callback);
  msg->type_id = PLAT_MSG_TYPE_IAP;
  msg->user.arg = PLAT_MSG_ARG_IAP_FETCH_PRODUCTS;
  static_assert(sizeof(msg->info.iap.productids_csv) > sizeof("vokterradonate"));
  std::strcpy(msg->info.iap.productids_csv, PRODUCT_ID);
  int r = plat_msg_poster_send(msg);
  if (r == PLAT_MSG_CODE_ABORT) iap_fetched_ = IAP_FETCH_ERROR;
  if (r == PLAT_MSG_CODE_HOLD_ON) iap_fetched_ = IAP_FETCH_IN_PROGRESS;
  return r;
}

int store_poster_callback(PLAT_MSG* reply) {
  VOK_TRACE("store_poster_callback");
  vok_log("TYPEID %u user.arg %d\n", reply->type_id, reply->user.arg);
  if (reply->type_id == PLAT_MSG_TYPE_ERROR) {
    vok_log("ERROR, '%.*s'\n", int(sizeof(reply->info.error.text)), reply->info.error.text);
    iap_fetched_ = IAP_FETCH_ERROR;
    waiting_for_store = 0;
  } else if (reply->code == PLAT_MSG_CODE_ABORT) {
    vok_log("ABORT, '%.*s'\n", int(sizeof(reply->info.error.text)), reply->info.error.text);
    waiting_for_store = 0;
    iap_fetched_ = IAP_FETCH_ERROR;
  } else if (reply->user.arg == PLAT_MSG_ARG_IAP_TRANSACTION) {
    vok_log("IAP TRANSACTION RESULT %d\n", reply->code);
    waiting_for_store = reply->code == PLAT_MSG_CODE_OK ? 2 : 0;
  } else if (reply->user.arg == PLAT_MSG_ARG_IAP_PRODUCT_INFO) {
    const PLAT_MSG_IAP& iap = reply->info.iap;
    vok_log("PRODUCT id %.*s\n", int(sizeof(iap.productid)), iap.productid);
    vok_log("PRODUCT title %.*s\n", int(sizeof(iap.title)), iap.title);
    vok_log("PRODUCT desc %.*s\n", int(sizeof(iap.description)), iap.description);
    vok_log("PRODUCT pricetext %.*s\n", int(sizeof(iap.pricetext)), iap.pricetext);
    vok_log("PRODUCT priceval %f\n", iap.priceval);
    iap_fetched_ = IAP_FETCH_OK;
  }
  return 0;
}
