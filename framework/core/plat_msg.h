// plat_msg: the channel between the application and platform services that
// answer later or not at all (a store, a score service, error and status
// reports).
//
// Each end is one callback: the poster on the application's side, the
// replier on the platform's side (the SDL platform registers its replier in
// wrapper_init). Messages are fixed records from two pools of 16, one per
// direction. A send calls the other end at once on the calling thread and
// always releases the message, so the receiver copies what it needs before
// it returns. Main thread only.
#pragma once

#include <cstdint>

enum {
  PLAT_MSG_TYPE_FREE = 0,
  PLAT_MSG_TYPE_STATUS = 1,
  PLAT_MSG_TYPE_ERROR = 2,
  PLAT_MSG_TYPE_SCORE = 3,
  PLAT_MSG_TYPE_IAP = 4,
};

enum {
  PLAT_MSG_CODE_ABORT = -1000,
  PLAT_MSG_CODE_OK = 0,
  PLAT_MSG_CODE_CANCEL = 1,
  PLAT_MSG_CODE_HOLD_ON = 2,  // accepted; the answer comes later as a reply
  PLAT_MSG_CODE_STATUS = 3,
};

// user.arg of a store message.
enum {
  PLAT_MSG_ARG_IAP_BUY = 1,
  PLAT_MSG_ARG_IAP_TRANSACTION = 2,
  PLAT_MSG_ARG_IAP_FETCH_PRODUCTS = 3,
  PLAT_MSG_ARG_IAP_PRODUCT_INFO = 4,
};

// Every text is zero-terminated within its capacity.
struct PLAT_MSG_SCORE {
  char category[80];
  char playerid[80];
  char playerdesc[80];
  int64_t value;
  int rank;
  union {
    unsigned char bytes[8];
    int64_t value;
  } context;
};

struct PLAT_MSG_IAP {
  // A request lists product ids separated by commas; a reply describes one
  // product. Both start at the same place, so one id written as text serves
  // both.
  union {
    char productids_csv[320];
    struct {
      char productid[80];
      char title[80];
      char description[160];
      char transactionid[80];
      char pricetext[80];  // the price as the store shows it
      double priceval;
    };
  };
  int quantity;
};

struct PLAT_MSG_ERROR_REPORT {
  char text[240];
  int code;
};

struct PLAT_MSG;
using PLAT_MSG_CALLBACK = int (*)(PLAT_MSG* msg);

// `typeid` is a C++ keyword, so the kind of a message is `type_id`.
struct PLAT_MSG {
  unsigned int type_id;    // PLAT_MSG_TYPE_
  unsigned int refid;      // unique per process, from 1
  unsigned int timestamp;  // vok_ticks when sent
  int code;                // PLAT_MSG_CODE_
  char active;             // 1 while allocated
  union {
    PLAT_MSG_SCORE score;
    PLAT_MSG_IAP iap;
    PLAT_MSG_ERROR_REPORT error;
    PLAT_MSG_ERROR_REPORT status;
  } info;
  struct {
    int arg;  // PLAT_MSG_ARG_ for store messages
    int hint;
    void* data;
  } user;
  PLAT_MSG_CALLBACK poster;  // the sender of a request; its replies go there
};

void plat_msg_init();
void plat_msg_exit();
void plat_msg_set_poster(PLAT_MSG_CALLBACK poster);
void plat_msg_set_replier(PLAT_MSG_CALLBACK replier);
// A cleared message, or null when all 16 slots of the pool are in use.
PLAT_MSG* plat_msg_alloc_poster();
PLAT_MSG* plat_msg_alloc_replier();
// Application to platform: the replier's result, or 0 when an end is missing.
int plat_msg_poster_send(PLAT_MSG* msg);
// Platform to application: to msg->poster, or the current poster when that
// is null; the poster's result, or 0 when an end is missing.
int plat_msg_replier_send(PLAT_MSG* msg);
void plat_msg_free(PLAT_MSG* msg);
