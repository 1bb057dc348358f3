// Time-outs handed to libssh: 2^31 ms and more must not turn into negative ("forever") values.
#include <gtest/gtest.h>

#include <climits>

#include "ssh_timeouts.h"

namespace {

TEST(SshTimeouts, LargeTimeoutsAreClampedNotNarrowed) {
  struct Case {
    int64_t ms;
    int expected;
  } cases[] = {
      {0, 0}, {1, 1}, {5000, 5000}, {INT_MAX, INT_MAX}, {2147483648LL, INT_MAX}, {4294967295LL, INT_MAX}, {-5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ToSshTimeoutMs(c.ms), c.expected) << c.ms;
}

TEST(SshTimeouts, ConnectTimeoutSplitsIntoSecondsAndMicroseconds) {
  struct Case {
    uint32_t ms;
    long seconds;
    long microseconds;
  } cases[] = {
      {5000, 5, 0}, {1500, 1, 500000}, {999, 0, 999000}, {0x80000000u, 2147483, 647000}, {0xFFFFFFFFu, 2147483, 647000},
  };
  for (const Case& c : cases) {
    SshConnectTimeout t = ToSshConnectTimeout(c.ms);
    EXPECT_EQ(t.seconds, c.seconds) << c.ms;
    EXPECT_EQ(t.microseconds, c.microseconds) << c.ms;
    // libssh adds both up into int milliseconds.
    EXPECT_LE(static_cast<int64_t>(t.seconds) * 1000 + t.microseconds / 1000, INT_MAX) << c.ms;
  }
}

}  // namespace
