// wrapper_host: the host services that neither the desktop nor the web
// platform has (posts, the clipboard, calls out to a host): they log and
// fail, and a call out is never run; and the replier to the program's
// requests of a score service or a store, which neither has either.
#include "wrapper_host.h"

#include "log.h"
#include "plat_msg.h"
#include "wrapper.h"

static int replier_for_plat_msg(PLAT_MSG* msg) {
  if (msg->type_id == PLAT_MSG_TYPE_SCORE) {
    vok_log("Received score:\n");
    vok_log("'%s' %lld\n", msg->info.score.category, static_cast<long long>(msg->info.score.value));
  } else if (msg->type_id == PLAT_MSG_TYPE_IAP) {
    vok_log("Received IAP:\n");
    vok_log("'%s'\n", msg->info.iap.productid);
  }
  // No score service and no store here: every request is refused.
  return PLAT_MSG_CODE_ABORT;
}

void host_refuse_requests() {
  plat_msg_set_replier(replier_for_plat_msg);
}

int wrapper_tweet_start() {
  vok_log("TWEET START\n");
  return -1;
}

int wrapper_tweet_add_text(const char* text) {
  vok_log("TWEET ADD TEXT '%s'\n", text);
  return -1;
}

int wrapper_tweet_add_url(const char* url) {
  vok_log("TWEET ADD URL '%s'\n", url);
  return -1;
}

int wrapper_tweet_finish() {
  vok_log("TWEET FINISH\n");
  return -1;
}

int wrapper_copy_data_to_clipboard(const char* hint, const char* data, int size) {
  vok_log("Copy data %p size %d (hint '%s') to clipboard\n", static_cast<const void*>(data), size,
          hint);
  return -1;
}

int wrapper_copy_file_to_clipboard(const char* hint, const char* filename,
                                   void (*)(unsigned int, unsigned int)) {
  vok_log("Copy file '%s' (hint '%s') to clipboard\n", filename, hint);
  return -1;
}

// There is no host to call out to on this desktop: nothing is run and the
// callback never comes.
int wrapper_call_ex(const char*, int, const char**, void (*)(void*, int)) {
  return 0;
}

int wrapper_call(const char*, const char*) {
  return 0;
}
