/*
 * Checks the crash server's command-line parsing: a lenient decimal reader that takes leading
 * digits and saturates, and which shapes of pid, dump directory and optional size limit are
 * accepted.
 */
#include <gtest/gtest.h>

#include "server_args.h"

namespace crashsrv {

TEST(ServerArgs, LenientDecimalReadsLeadingDigitsOnly) {
  // Leading spaces are skipped, and a sign or any non-digit stops reading. Values past 64 bits
  // saturate at UINT64_MAX instead of wrapping.
  const struct {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"4120", 4120},
      {"12ab", 12},
      {"abc", 0},
      {"", 0},
      {" 7", 7},
      {"-5", 0},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, ParseLenientDecimal(c.text)) << c.text;
}

TEST(ServerArgs, CommandLineShapes) {
  ServerArgs a;
  // Only two or three arguments after the program name are accepted.
  EXPECT_FALSE(ParseServerArgs({"kvcrashsrv"}, &a));
  EXPECT_FALSE(ParseServerArgs({"kvcrashsrv", "4120"}, &a));
  EXPECT_FALSE(ParseServerArgs({"kvcrashsrv", "4120", "/d", "10", "extra"}, &a));

  ASSERT_TRUE(ParseServerArgs({"kvcrashsrv", "4120", "/dumps"}, &a));
  EXPECT_EQ(4120u, a.targetPid);
  EXPECT_EQ("/dumps", a.dumpDir);
  // With no third argument the limit is 0, which means no size check.
  EXPECT_EQ(0u, a.limit);

  ASSERT_TRUE(ParseServerArgs({"kvcrashsrv", "x1", "/dumps", "1000000000000"}, &a));
  EXPECT_EQ(0u, a.targetPid);
  EXPECT_EQ(1000000000000u, a.limit);

  ASSERT_TRUE(ParseServerArgs({"kvcrashsrv", "99999999999", "/dumps", "0"}, &a));
  // A pid read past 32 bits clamps to 0xFFFFFFFF.
  EXPECT_EQ(0xFFFFFFFFu, a.targetPid);
  EXPECT_EQ(0u, a.limit);
}

}  // namespace crashsrv
