// plat_msg: the two lists of platform messages and their posting, replies and expiry.
#include "plat_msg.h"

#include <cstring>

#include "clock.h"
#include "log.h"

// Carries fixed message records between two registered callbacks. A caller allocates a record from
// the pool of its direction, fills it and passes it to the matching send, which stamps it, runs
// the other end and frees the record, even when an end is missing. The pointer must therefore not
// be used after a send.
enum { PLAT_MSG_POOL = 16 };

struct PLAT_MSG_LIST {
  int i;  // the slot allocated last; the search for a free one starts there
  PLAT_MSG msg[PLAT_MSG_POOL];
};

static PLAT_MSG_LIST list_poster;
static PLAT_MSG_LIST list_replier;
static PLAT_MSG_CALLBACK _poster;
static PLAT_MSG_CALLBACK _replier;
// Shared by both pools and not reset by plat_msg_init, so numbering continues after a second init.
static unsigned int _refid;
static int _init;

void plat_msg_init() {
  VOK_TRACE("plat_msg_init");
  // Frees every slot, including messages still in use; the callbacks stay registered.
  memset(&list_poster, 0, sizeof(list_poster));
  memset(&list_replier, 0, sizeof(list_replier));
  _init = 1;
}

void plat_msg_exit() {
  VOK_TRACE("plat_msg_exit");
}

void plat_msg_set_poster(PLAT_MSG_CALLBACK poster) {
  VOK_TRACE("plat_msg_set_poster");
  _poster = poster;
}

void plat_msg_set_replier(PLAT_MSG_CALLBACK replier) {
  VOK_TRACE("plat_msg_set_replier");
  _replier = replier;
}

static PLAT_MSG* msg_alloc(PLAT_MSG_LIST* list) {
  if (!_init) plat_msg_init();
  for (int k = 0; k < PLAT_MSG_POOL; k++) {
    // With i at 14 the search tries 14, 15, 0 and so on. A slot just freed is thus the first one
    // reused, and an old pointer to it would then show another message.
    int slot = (list->i + k) % PLAT_MSG_POOL;
    PLAT_MSG* msg = &list->msg[slot];
    if (msg->active) continue;
    memset(msg, 0, sizeof(*msg));
    msg->active = 1;
    msg->refid = ++_refid;
    list->i = slot;
    return msg;
  }
  return nullptr;
}

PLAT_MSG* plat_msg_alloc_poster() {
  PLAT_MSG* msg = msg_alloc(&list_poster);
  if (!msg) vok_log("%s NULL\n", "plat_msg_alloc_poster");
  return msg;
}

PLAT_MSG* plat_msg_alloc_replier() {
  PLAT_MSG* msg = msg_alloc(&list_replier);
  if (!msg) vok_log("%s NULL\n", "plat_msg_alloc_replier");
  return msg;
}

void plat_msg_free(PLAT_MSG* msg) {
  vok_log("%s (refid %u timestamp %u)\n", "plat_msg_free", msg->refid, msg->timestamp);
  msg->active = 0;
}

int plat_msg_poster_send(PLAT_MSG* msg) {
  VOK_TRACE("plat_msg_poster_send");
  if (!_poster || !_replier) {
    vok_log("%s %s\n", "plat_msg_poster_send", _poster ? "no replier" : "no poster");
    plat_msg_free(msg);
    return 0;
  }
  msg->poster = _poster;
  msg->timestamp = vok_ticks;
  // The request keeps its slot during the call, so the replier can already answer from the other
  // pool.
  int result = _replier(msg);
  if (result < 0) vok_log("ABORT CODE %d\n", result);
  plat_msg_free(msg);
  return result;
}

int plat_msg_replier_send(PLAT_MSG* msg) {
  VOK_TRACE("plat_msg_replier_send");
  // Allocation clears poster, so a reply goes to the current poster unless the replier fills the
  // field in.
  PLAT_MSG_CALLBACK target = msg->poster ? msg->poster : _poster;
  if (!target || !_replier) {
    plat_msg_free(msg);
    vok_log("%s %s\n", "plat_msg_replier_send", target ? "no replier" : "no poster");
    return 0;
  }
  msg->timestamp = vok_ticks;
  int result = target(msg);
  if (result < 0) vok_log("ABORT CODE %d\n", result);
  plat_msg_free(msg);
  return result;
}
