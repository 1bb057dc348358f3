// The rules that decide which connections the receiver keeps, on a clock the test moves.
#include <gtest/gtest.h>

#include "receiver_connections.h"

namespace {

// 4 slots, 10 s for headers (and of slack for a body), 1000 bytes/s, 30 s idle.
const ConnectionRules kRules{4, 10000, 1000, 30000};

// When a connection fed by `feed` (bytes it sends in each second, from its headers on) is
// dropped, in whole seconds after its headers; -1 when it lasts the 120 s looked at.
int SecondsUntilDropped(int (*feed)(int second)) {
  ConnectionTable table(kRules, 1);
  TrackedConnection* victim;
  TrackedConnection* c = table.admit(7, 0, 0, &victim);
  table.headersComplete(c, 0);
  for (int second = 1; second <= 120; second++) {
    int64_t now = second * 1000;
    if (int bytes = feed(second)) table.bodyReceived(c, static_cast<uint64_t>(bytes), now);
    if (!table.overdue(now).empty()) return second;
  }
  return -1;
}

TEST(ReceiverConnections, BodiesMustKeepUpTheMinimumRate) {
  const struct {
    const char* what;
    int (*feed)(int);
    int dropped;
  } cases[] = {
      {"nothing after the headers", [](int) { return 0; }, 10},
      {"a byte a second", [](int) { return 1; }, 11},
      {"half the rate", [](int) { return 500; }, 20},
      {"the rate", [](int) { return 1000; }, -1},
      {"fast for a minute, then nothing", [](int s) { return s <= 60 ? 1000000 : 0; }, 70},
      {"fast for a minute, then a trickle", [](int s) { return s <= 60 ? 1000000 : 10; }, 71},
      {"bursts every 9 s", [](int s) { return s % 9 == 0 ? 9000 : 0; }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SecondsUntilDropped(c.feed), c.dropped);
  }
}

TEST(ReceiverConnections, HeaderIdleAndProcessingDeadlines) {
  ConnectionTable table(kRules, 1);
  TrackedConnection* victim;
  TrackedConnection* slow = table.admit(1, 0, 0, &victim);
  TrackedConnection* served = table.admit(2, 0, 0, &victim);
  table.requestStarted(slow, 5000);  // the first request's headers count from the start
  table.headersComplete(served, 1000);
  table.bodyReceived(served, 5000, 1000);
  table.processingStarted(served);
  EXPECT_TRUE(table.overdue(9999).empty());
  EXPECT_EQ(table.overdue(10000), std::vector<TrackedConnection*>{slow});
  EXPECT_TRUE(slow->dropped);
  EXPECT_TRUE(table.overdue(1000000).empty()) << "a body being handled is never dropped";

  table.answered(served, 20000);
  EXPECT_EQ(table.nextDeadline(), 50000);
  // A kept-alive connection may idle; once its next request starts, the header time runs.
  table.requestStarted(served, 45000);
  EXPECT_EQ(table.nextDeadline(), 55000);
  EXPECT_EQ(table.overdue(55000), std::vector<TrackedConnection*>{served});
  EXPECT_EQ(table.live(), 0u);
  EXPECT_EQ(table.size(), 2u) << "dropped ones stay until the server has closed them";
  table.remove(slow);
  table.remove(served);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(1), nullptr);
}

TEST(ReceiverConnections, FullTableGivesTheSlotOfTheSlowest) {
  ConnectionTable table(kRules, 2);
  TrackedConnection* victim;
  TrackedConnection* c[4];
  for (int i = 0; i < 4; i++) {
    c[i] = table.admit(10 + i, table.quietestWorker(), i * 1000, &victim);
    ASSERT_NE(c[i], nullptr);
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(c[i]->worker, static_cast<unsigned int>(i % 2)) << "shared among the server threads";
  }
  table.headersComplete(c[0], 3500);  // the oldest got its headers in: the next oldest has waited longest
  TrackedConnection* d = table.admit(20, 0, 4000, &victim);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(victim, c[1]);
  EXPECT_TRUE(c[1]->dropped);
  EXPECT_EQ(table.live(), 4u);

  // A body being handled keeps its slot; one arriving fast keeps it against a trickle.
  table.processingStarted(c[0]);
  table.headersComplete(c[2], 4000);
  table.bodyReceived(c[2], 100000, 5000);
  table.headersComplete(c[3], 3000);
  table.bodyReceived(c[3], 10, 4500);
  EXPECT_NE(table.admit(21, 0, 5000, &victim), nullptr);
  EXPECT_EQ(victim, c[3]);
  EXPECT_NE(table.admit(22, 0, 5000, &victim), nullptr);
  EXPECT_EQ(victim, d) << "waiting for its headers since 4000";

  // A connection whose request waits unread has not fallen behind: the server has. It keeps its
  // slot while another can give way.
  ConnectionTable two(ConnectionRules{2, 10000, 1000, 30000}, 1);
  TrackedConnection* first = two.admit(1, 0, 0, &victim);
  TrackedConnection* second = two.admit(2, 0, 1000, &victim);
  EXPECT_NE(two.admit(3, 0, 2000, &victim, [](int fd) { return fd == 1; }), nullptr);
  EXPECT_EQ(victim, second);
  EXPECT_FALSE(first->dropped);
  EXPECT_NE(two.admit(4, 0, 3000, &victim, [](int) { return true; }), nullptr);
  EXPECT_EQ(victim, first) << "all unread: the furthest behind still gives way";

  // Only when every slot holds a body being handled is a newcomer refused.
  ConnectionTable one(ConnectionRules{1, 10000, 1000, 30000}, 1);
  one.processingStarted(one.admit(1, 0, 0, &victim));
  EXPECT_EQ(one.admit(2, 0, 1000000, &victim), nullptr);
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(one.find(2), nullptr);
}

TEST(ReceiverConnections, RefusalIsWrittenOnlyWhereNoAnswerIsUnderway) {
  ConnectionTable table(kRules, 1);
  TrackedConnection* victim;
  TrackedConnection* c = table.admit(1, 0, 0, &victim);
  EXPECT_TRUE(ConnectionTable::mayAnswer(*c)) << "no request read yet";
  table.headersComplete(c, 0);
  EXPECT_FALSE(ConnectionTable::mayAnswer(*c)) << "its body is arriving";
  table.answered(c, 0);
  EXPECT_FALSE(ConnectionTable::mayAnswer(*c)) << "kept alive with nothing asked: an answer would be unsolicited";
  table.requestStarted(c, 0);
  EXPECT_TRUE(ConnectionTable::mayAnswer(*c));
}

}  // namespace
