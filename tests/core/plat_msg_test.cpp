// Tests of platform messages: reference numbers, the pool, posting and replies.
#include "plat_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vok.h"

namespace {

// What an end saw of the last message it received, copied before the send
// releases it.
struct Seen {
  int calls = 0;
  PLAT_MSG copy{};
  char active = 0;
};
Seen poster_seen, replier_seen;
// Both test callbacks return these two values, so a test can check that a send passes the
// receiver's result back to its caller. SetUp resets only replier_result, the one that tests
// change.
int replier_result = PLAT_MSG_CODE_HOLD_ON;
int poster_result = 7;

int test_poster(PLAT_MSG* msg) {
  poster_seen.calls++;
  poster_seen.copy = *msg;
  poster_seen.active = msg->active;
  return poster_result;
}

// Leaves poster_seen alone, so a result of 99 with an unchanged call count shows that this
// callback ran instead of test_poster.
int other_poster(PLAT_MSG*) {
  return 99;
}

int test_replier(PLAT_MSG* msg) {
  replier_seen.calls++;
  replier_seen.copy = *msg;
  replier_seen.active = msg->active;
  return replier_result;
}

class PlatMsg : public testing::Test {
 protected:
  // Installs both ends again for each test, because a test may leave one of them null or
  // replier_result changed.
  void SetUp() override {
    plat_msg_init();
    poster_seen = Seen();
    replier_seen = Seen();
    replier_result = PLAT_MSG_CODE_HOLD_ON;
    plat_msg_set_poster(test_poster);
    plat_msg_set_replier(test_replier);
  }
};

// The process's first message, taken before any test runs.
unsigned int first_refid;
// googletest runs an environment's SetUp before the first test, so no fixture has taken a number
// yet. The refid is read before the message goes back to its pool.
struct FirstMessage : testing::Environment {
  void SetUp() override {
    PLAT_MSG* msg = plat_msg_alloc_poster();
    first_refid = msg->refid;
    plat_msg_free(msg);
  }
};
// Registered during static initialization, which comes before the tests are run. googletest takes
// ownership of the object and deletes it, so it must not be freed here.
const testing::Environment* const first_message =
    testing::AddGlobalTestEnvironment(new FirstMessage);

// The two messages come from separate pools but draw on one counter. Because b takes a slot in the
// other pool, a still holds its old refid after being freed and can be compared.
TEST_F(PlatMsg, ReferenceNumbersStartAtOneAndOnlyGrow) {
  EXPECT_EQ(first_refid, 1u);
  PLAT_MSG* a = plat_msg_alloc_poster();
  plat_msg_free(a);
  PLAT_MSG* b = plat_msg_alloc_replier();
  EXPECT_EQ(b->refid, a->refid + 1);
  EXPECT_EQ(b->active, 1);
  plat_msg_free(b);
}

TEST_F(PlatMsg, PoolOf16RefusesThe17thUntilOneIsSent) {
  std::vector<PLAT_MSG*> held;
  for (int i = 0; i < 16; i++) {
    PLAT_MSG* msg = plat_msg_alloc_poster();
    ASSERT_NE(msg, nullptr);
    held.push_back(msg);
  }
  std::string log = log_of([&] { EXPECT_EQ(plat_msg_alloc_poster(), nullptr); });
  EXPECT_NE(log.find("plat_msg_alloc_poster NULL\n"), std::string::npos) << log;
  // The other direction has a pool of its own.
  PLAT_MSG* reply = plat_msg_alloc_replier();
  ASSERT_NE(reply, nullptr);
  plat_msg_free(reply);

  // With all 16 slots held, sending number 5 makes it the one free slot, so the next allocation
  // must return that same pointer. All 16 are then freed, which leaves the pool empty for later
  // tests.
  plat_msg_poster_send(held[5]);
  PLAT_MSG* again = plat_msg_alloc_poster();
  EXPECT_EQ(again, held[5]);
  held[5] = again;
  for (PLAT_MSG* msg : held) plat_msg_free(msg);
}

TEST_F(PlatMsg, AllocationClearsTheSlot) {
  PLAT_MSG* msg = plat_msg_alloc_poster();
  // Fills the slot with nonzero bytes, so the zeros checked after the second allocation can only
  // come from clearing.
  memset(&msg->info, 0xAB, sizeof(msg->info));
  msg->user.arg = 5;
  plat_msg_free(msg);
  // Allocation goes round the ring from the slot taken last, so the slot
  // just freed comes back first.
  PLAT_MSG* again = plat_msg_alloc_poster();
  // Stops the test if another slot came back, since zeros in a slot that was never dirtied would
  // prove nothing.
  ASSERT_EQ(again, msg);
  EXPECT_EQ(again->user.arg, 0);
  EXPECT_EQ(again->info.iap.productids_csv[0], 0);
  plat_msg_free(again);
}

// The send fills in the poster and the timestamp itself, calls the replier while the message is
// still active, and frees it whatever the result was.
TEST_F(PlatMsg, PosterSendReachesTheReplierAndReleases) {
  struct Case {
    int result;
    bool logs_abort;
  } cases[] = {
      {PLAT_MSG_CODE_HOLD_ON, false}, {PLAT_MSG_CODE_ABORT, true}, {PLAT_MSG_CODE_OK, false}};
  for (const Case& c : cases) {
    replier_result = c.result;
    PLAT_MSG* msg = plat_msg_alloc_poster();
    msg->type_id = PLAT_MSG_TYPE_IAP;
    msg->user.arg = PLAT_MSG_ARG_IAP_BUY;
    strcpy(msg->info.iap.productid, "vokterradonate");
    // Kept before the send, because the message is released by the time the log is checked.
    unsigned int refid = msg->refid;
    vok_ticks = 1234;
    std::string log = log_of([&] { EXPECT_EQ(plat_msg_poster_send(msg), c.result); });
    EXPECT_EQ(replier_seen.active, 1);
    EXPECT_EQ(replier_seen.copy.poster, &test_poster);
    EXPECT_EQ(replier_seen.copy.timestamp, 1234u);
    // The text was written through productid and must be readable through productids_csv.
    EXPECT_STREQ(replier_seen.copy.info.iap.productids_csv, "vokterradonate");
    EXPECT_EQ(msg->active, 0);
    EXPECT_NE(log.find("plat_msg_poster_send\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ABORT CODE -1000\n") != std::string::npos, c.logs_abort) << log;
    std::string freed = "plat_msg_free (refid " + std::to_string(refid) + " timestamp 1234)\n";
    EXPECT_NE(log.find(freed), std::string::npos) << log;
  }
  // The replier's answer travels back as the return value of the send, so the poster callback is
  // not called.
  EXPECT_EQ(poster_seen.calls, 0);
}

TEST_F(PlatMsg, ReplyGoesToItsPosterOrTheCurrentOne) {
  PLAT_MSG* reply = plat_msg_alloc_replier();
  reply->type_id = PLAT_MSG_TYPE_ERROR;
  reply->code = PLAT_MSG_CODE_ABORT;
  EXPECT_EQ(plat_msg_replier_send(reply), poster_result);
  EXPECT_EQ(poster_seen.calls, 1);
  EXPECT_EQ(poster_seen.copy.code, PLAT_MSG_CODE_ABORT);
  EXPECT_EQ(reply->active, 0);

  // A poster set on the message itself wins over the current one, so the count in poster_seen
  // stays at 1.
  reply = plat_msg_alloc_replier();
  reply->poster = other_poster;
  EXPECT_EQ(plat_msg_replier_send(reply), 99);
  EXPECT_EQ(poster_seen.calls, 1);
}

// Both ends must be set for either direction. A poster send without a poster is refused even
// though the replier would receive it, and a refused message is still freed.
TEST_F(PlatMsg, MissingEndReleasesAndReturnsZero) {
  struct Case {
    PLAT_MSG_CALLBACK poster, replier;
    bool reply;  // sent by the platform rather than the application
    const char* line;
  } cases[] = {
      {test_poster, nullptr, false, "plat_msg_poster_send no replier\n"},
      {nullptr, test_replier, false, "plat_msg_poster_send no poster\n"},
      {nullptr, test_replier, true, "plat_msg_replier_send no poster\n"},
      {test_poster, nullptr, true, "plat_msg_replier_send no replier\n"},
  };
  for (const Case& c : cases) {
    plat_msg_set_poster(c.poster);
    plat_msg_set_replier(c.replier);
    PLAT_MSG* msg = c.reply ? plat_msg_alloc_replier() : plat_msg_alloc_poster();
    std::string log = log_of(
        [&] { EXPECT_EQ(c.reply ? plat_msg_replier_send(msg) : plat_msg_poster_send(msg), 0); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("plat_msg_free"), std::string::npos) << log;
    EXPECT_EQ(msg->active, 0);
  }
  EXPECT_EQ(poster_seen.calls + replier_seen.calls, 0);
}

}  // namespace
