// Metric argument parsing must read back what modules write with their quoting rule: an
// argument with a quote, comma or parenthesis is enclosed in double quotes, inner double
// quotes doubled.
#include <gtest/gtest.h>

#include <string>

#include "kv_agent.h"

namespace {

struct ArgCase {
  const wchar_t* metric;
  int index;
  bool found;
  const wchar_t* value;
};

TEST(MetricArgs, ReadsItemsWithQuotingCommasAndParentheses) {
  const ArgCase cases[] = {
      {L"Target.Up(host1:80,node)", 1, true, L"host1:80"},
      {L"Target.Up(host1:80,node)", 2, true, L"node"},
      {L"Target.Up(host1:80,node)", 3, false, L""},
      {L"Target.Up(host1:80,)", 2, true, L""},
      {L"Target.Up(,)", 1, true, L""},
      {L"Target.Up()", 1, true, L""},
      {L"Target.Up", 1, false, L""},
      {L"X(\"a,b\",c)", 1, true, L"a,b"},
      {L"X(\"a,b\",c)", 2, true, L"c"},
      {L"X(\"say \"\"hi\"\"\")", 1, true, L"say \"hi\""},
      {L"X(\"f(x)\",\")\")", 2, true, L")"},
      {L"X(\"it's\")", 1, true, L"it's"},
      {L"X('a,b')", 1, true, L"a,b"},
      {L"X( spaced value , b )", 1, true, L"spaced value"},
      {L"X(\" keep \")", 1, true, L" keep "},
      {L"X(f(1,2),3)", 1, true, L"f(1,2)"},
      {L"X(f(1,2),3)", 2, true, L"3"},
      {L"X(a", 1, false, L""},
      {L"X(\"open)", 1, false, L""},
      {L"X(a)", 0, false, L""},
  };
  for (const ArgCase& c : cases) {
    wchar_t buffer[64];
    bool ok = AgentGetMetricArgW(c.metric, c.index, buffer, 64);
    EXPECT_EQ(ok, c.found) << c.metric << " #" << c.index;
    if (ok) {
      EXPECT_STREQ(buffer, c.value) << c.metric << " #" << c.index;
    }
  }
}

TEST(MetricArgs, TruncatesToTheBuffer) {
  wchar_t small[4];
  ASSERT_TRUE(AgentGetMetricArgW(L"X(abcdef)", 1, small, 4));
  EXPECT_STREQ(small, L"abc");

  char utf8[5];
  // "grün" is 5 bytes in UTF-8; a 5-byte buffer holds 4 bytes: the cut never splits "ü".
  ASSERT_TRUE(AgentGetMetricArgUtf8(L"X(gr\u00fcn)", 1, utf8, 5));
  EXPECT_STREQ(utf8, "gr\xC3\xBC");
  ASSERT_TRUE(AgentGetMetricArgUtf8(L"X(gr\u00fcn)", 1, utf8, 4));
  EXPECT_STREQ(utf8, "gr");
}

TEST(MetricArgs, UnsignedArguments) {
  struct Case {
    const wchar_t* metric;
    uint32_t expected;
  } cases[] = {
      {L"X(a,42)", 42},
      {L"X(a)", 7},
      {L"X(a,)", 7},
      {L"X(a,abc)", 7},
      {L"X(a,99999999999)", 7},
      {L"X(a, 12 )", 12},
      {L"X(a,010)", 10},
      {L"X(a,0x1F)", 31},
      {L"X(a,-1)", 7},
      {L"X(a,-4294967295)", 7},
      {L"X(a,4294967295)", 4294967295u},
  };
  for (const auto& c : cases) {
    uint32_t v = 0;
    AgentGetMetricArgAsUInt32(c.metric, 2, &v, 7);
    EXPECT_EQ(v, c.expected) << c.metric;
  }
}

TEST(Pushes, ReachTheSinkWithTextForms) {
  std::wstring lastName, lastText;
  bool wasNumber = false;
  AgentSetPushSink([&](const wchar_t* n, const wchar_t* t, const double* d) {
    lastName = n;
    lastText = t;
    wasNumber = d != nullptr;
  });
  AgentPushParameterDataDouble(L"A(b)", 0.25);
  EXPECT_EQ(lastName, L"A(b)");
  EXPECT_EQ(lastText, L"0.25");
  EXPECT_TRUE(wasNumber);
  AgentPushParameterDataDouble(L"A(b)", 1e100);
  EXPECT_EQ(lastText.size(), 101u + 2u) << lastText;  // 101 integer digits and ".0"
  EXPECT_EQ(lastText.substr(0, 17), L"10000000000000000");
  EXPECT_EQ(lastText.substr(lastText.size() - 2), L".0");
  AgentPushParameterDataDouble(L"A(b)", -1234.5);
  EXPECT_EQ(lastText, L"-1234.5");
  AgentPushParameterData(L"T", L"node ");
  EXPECT_EQ(lastText, L"node ");
  EXPECT_FALSE(wasNumber);
  AgentSetPushSink(nullptr);
  AgentPushParameterData(L"T", L"ignored");  // no sink: dropped without harm
  EXPECT_EQ(lastText, L"node ");
}

}  // namespace
