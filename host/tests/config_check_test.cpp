// Checks of configuration sections: unknown keys and sections with the likely intended name,
// values that do not convert, keys given twice, and secrets that a comment cut or left empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv_config.h"
#include "kv_config_check.h"
#include "kv_log.h"
#include "kv_strings.h"

namespace {

// Warnings written while it lives, as "tag: text".
class WarningCapture {
public:
  // Turns off stderr output and adds a sink that stores only warning-level messages; messages of
  // other severities are dropped.
  WarningCapture() {
    kvlog_set_stderr(false);
    m_id = kvlog_add_sink([this](int severity, int, const wchar_t* tag, const wchar_t* text) {
      if (severity == KVLOG_WARNING) m_lines.push_back(ToUtf8(tag) + ": " + ToUtf8(text));
    });
  }
  ~WarningCapture() {
    // The sink's lambda captures this, so it must be removed before the object goes away.
    kvlog_remove_sink(m_id);
    kvlog_set_stderr(true);
  }
  const std::vector<std::string>& lines() const { return m_lines; }
  // Joins the lines with a newline after each one; the result is used as failure output and, in
  // the typed test, compared exactly.
  std::string all() const {
    std::string s;
    for (const auto& l : m_lines) s += l + "\n";
    return s;
  }

private:
  static std::string ToUtf8(const wchar_t* w) { return String(w).toUtf8(); }
  // Id returned by kvlog_add_sink, kept so the destructor removes the same sink.
  int m_id;
  std::vector<std::string> m_lines;
};

// Rule tables end with a row whose name is null. The third field of a CK_SECTIONS row gives the
// keys allowed in each of its sub-sections, so kTargetKeys applies under P/Targets.
const ConfigKeyRule kTargetKeys[] = {{L"URL", CK_VALUE, nullptr},
                                     {L"Login", CK_SECRET, nullptr},
                                     {L"Password", CK_SECRET, nullptr},
                                     {nullptr, 0, nullptr}};
// Keys allowed in [P]. Metric may repeat as a list, and Token is a secret. Targets holds named
// sub-sections rather than a value.
const ConfigKeyRule kKeys[] = {
    {L"Metric", CK_LIST, nullptr},  {L"EnableReceiver", CK_VALUE, nullptr}, {L"Port", CK_VALUE, nullptr},
    {L"Token", CK_SECRET, nullptr}, {L"Targets", CK_SECTIONS, kTargetKeys}, {nullptr, 0, nullptr},
};

struct Case {
  const char* text;      // lines after "[P]\n" (which is line 1)
  const char* expected;  // the one warning, or "" for none
};

// Each case loads its text into a fresh Config and checks [P] alone with the tag "t". It expects
// either no warning or exactly one with the given text.
void RunCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Case& c = cases[i];
    Config config;
    ASSERT_TRUE(config.loadText((std::string("[P]\n") + c.text).c_str())) << c.text;
    // Capture starts after loading, so only the check's own warnings are collected.
    WarningCapture capture;
    int warnings = CheckConfigSection(config, L"/P", kKeys, L"t");
    // An empty expected text means no warning. The returned count must match what was logged.
    if (*c.expected == 0) {
      EXPECT_EQ(warnings, 0) << c.text << capture.all();
      EXPECT_TRUE(capture.lines().empty()) << c.text << capture.all();
    } else {
      EXPECT_EQ(warnings, 1) << c.text << capture.all();
      ASSERT_EQ(capture.lines().size(), 1u) << c.text << capture.all();
      EXPECT_EQ(capture.lines()[0], std::string("t: ") + c.expected) << c.text;
    }
  }
}

TEST(ConfigCheck, UnknownKeysAndSectionsNameTheLineAndTheLikelyName) {
  // The first case is valid throughout: a repeated Metric is a list, and Targets holds sections.
  // "metrics" differs in case and one letter yet still gets a suggestion, while "Colour" is close
  // to nothing and gets none. A section opened under a key's name is reported as a key.
  const Case cases[] = {
      {"Metric = a:b:c\nMetric = d:e:f\nPort = 1\n[P/Targets/node]\nURL = http://x\n", ""},
      {"metrics = a:b:c\n", "Unknown key \"metrics\" in [P] at line 2; did you mean \"Metric\"?"},
      {"Port = 1\nEnableReciever = no\n",
       "Unknown key \"EnableReciever\" in [P] at line 3; did you mean \"EnableReceiver\"?"},
      {"Colour = red\n", "Unknown key \"Colour\" in [P] at line 2"},
      {"[P/Target/x]\nURL = http://x\n", "Unknown section \"Target\" in [P] at line 2; did you mean \"Targets\"?"},
      {"[P/Targets/node]\nUrl2 = http://x\n",
       "Unknown key \"Url2\" in [P/Targets/node] at line 3; did you mean \"URL\"?"},
      {"[P/Port/x]\n", "P/Port is a key, not a section (line 2)"},
  };
  RunCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(ConfigCheck, KeysGivenTwiceNameTheValueThatWinsExceptSecrets) {
  // A repeated plain key names the line whose value wins, which is the first one, even across [Q]
  // and a reopened [P]. For a secret, the value itself is left out.
  const Case cases[] = {
      {"Port = 1\n[Q]\n[P]\nPort = 2\n", "P/Port is given 2 times; the value at line 2 is used: \"1\""},
      {"Token = \"first\"\nToken = second\n", "P/Token is given 2 times; the value at line 2 is used"},
  };
  RunCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(ConfigCheck, SecretsCutAtACommentOrEmptyAreReportedWithoutTheirValue) {
  // A comment marker counts only with white space before it and outside quotes. For Password, the
  // space after "=" already precedes "#", so the whole value is cut and this is reported as a
  // comment, not as empty. A quoted "" counts as empty.
  const Case cases[] = {
      {"Token = \"tok ;en\"\n", ""},
      {"Token = tok;en\n", ""},  // a marker without white space before it is text
      {"Token = tok ;en\n",
       "P/Token (line 2) ends at an inline comment (\" #\" or \" ;\"); if that text belongs to the value, write the "
       "value in double quotes"},
      {"[P/Targets/n]\nPassword = #s3cret;x\n",
       "P/Targets/n/Password (line 3) ends at an inline comment (\" #\" or \" ;\"); if that text belongs to the value, "
       "write the value in double quotes"},
      {"[P/Targets/n]\nLogin =\n", "P/Targets/n/Login (line 3) is empty"},
      {"Token = \"\"\n", "P/Token (line 2) is empty"},
  };
  RunCases(cases, sizeof(cases) / sizeof(cases[0]));
  // Shows that the quoted value from the first case keeps " ;en" while a comment after the closing
  // quote is dropped.
  Config config;
  ASSERT_TRUE(config.loadText("[P]\nToken = \"tok ;en\" # quoted, then a comment\n"));
  EXPECT_STREQ(config.getValue(L"/P/Token"), L"tok ;en");
}

TEST(ConfigCheck, ValuesThatDoNotConvertAreReportedWithTheValueUsed) {
  // Each typed getter that meets a value it cannot convert returns its default. It logs a warning
  // tagged "config" naming the value, the key path, the line and the default used; a boolean
  // default is written as "yes".
  Config config;
  ASSERT_TRUE(
      config.loadText("[P]\nPort = abc\nSize = 24175x\nOn = maybe\nDelta = -\nGood = 7\n"
                      "[P/Targets/node]\nTimeout = 1.5\n"));
  WarningCapture capture;
  EXPECT_EQ(config.getValueAsUInt(L"/P/Port", 9090), 9090u);
  EXPECT_EQ(config.getValueAsUInt64(L"/P/Size", 5), 5u);
  EXPECT_TRUE(config.getValueAsBoolean(L"/P/On", true));
  EXPECT_EQ(config.getValueAsInt(L"/P/Delta", -3), -3);
  // Reading the same bad key twice warns twice, each time with that read's default.
  EXPECT_EQ(config.getValueAsInt64(L"/P/Delta", 8), 8);
  // 1.5 is not a whole number for the unsigned reader, so 10 is used. A sub-entry read reports the
  // full path P/Targets/node/Timeout.
  EXPECT_EQ(config.getEntry(L"/P/Targets/node")->getSubEntryValueAsUInt(L"Timeout", 0, 10), 10u);
  // Present and valid, or absent: no word.
  EXPECT_EQ(config.getValueAsUInt(L"/P/Good", 1), 7u);
  EXPECT_EQ(config.getValueAsUInt(L"/P/Absent", 1), 1u);
  std::vector<std::string> expected = {
      "config: Invalid value \"abc\" for P/Port (line 2); using 9090",
      "config: Invalid value \"24175x\" for P/Size (line 3); using 5",
      "config: Invalid value \"maybe\" for P/On (line 4); using yes",
      "config: Invalid value \"-\" for P/Delta (line 5); using -3",
      "config: Invalid value \"-\" for P/Delta (line 5); using 8",
      "config: Invalid value \"1.5\" for P/Targets/node/Timeout (line 8); using 10",
  };
  EXPECT_EQ(capture.lines(), expected);
}

// Destination for LoadConfigSection: each KV_CONFIG_KEY row ties one field to a key, a type and a
// default.
struct Settings {
  uint32_t port;
  int32_t days;
  uint64_t size;
  bool on;
  std::wstring name;
  std::wstring token;
};

// Port treats 0 as its default 9090 and accepts hex, so 0x10 is 16. Days is clamped to 1..16, so
// -4 becomes 1 and 40 becomes 16. Name is required, and Token is a secret with no default.
const ConfigKeyRule kTypedKeys[] = {
    KV_CONFIG_KEY(Settings, port, L"Port", CK_VALUE | CK_ZERO_IS_DEFAULT, CT_UINT32, L"9090"),
    KV_CONFIG_KEY_LIMITS(Settings, days, L"Days", CK_VALUE, CT_INT32, L"2", 1, 16),
    KV_CONFIG_KEY(Settings, size, L"Size", CK_VALUE, CT_UINT64, L"5"),
    KV_CONFIG_KEY(Settings, on, L"On", CK_VALUE, CT_BOOLEAN, L"yes"),
    KV_CONFIG_KEY(Settings, name, L"Name", CK_VALUE | CK_REQUIRED, CT_TEXT, nullptr),
    KV_CONFIG_KEY(Settings, token, L"Token", CK_SECRET, CT_TEXT, nullptr),
    {},
};

// One table checks and reads: absent keys take the row's default, a bad value takes it too with a
// warning on the reader's tag that names the line and the value (never a secret's), and zero and
// the limits are applied as the row says.
TEST(ConfigKeys, TypedRowsReadDefaultsLimitsAndBadValues) {
  struct {
    const char* text;
    uint32_t port;
    int32_t days;
    bool on;
    // complete is what LoadConfigSection returns: false when the required Name is missing, which
    // adds no warning of its own.
    bool complete;
    const char* warning;  // "" for none
  } cases[] = {
      {"Name = a\n", 9090, 2, true, true, ""},
      {"Name = a\nPort = 0\nDays = -4\nOn = no\n", 9090, 1, false, true, ""},
      {"Name = a\nPort = 0x10\nDays = 40\n", 16, 16, true, true, ""},
      {"Port = 70000x\n", 9090, 2, true, false, "t: Invalid value \"70000x\" for P/Port (line 2); using 9090"},
      {"Name = a\nOn = maybe\n", 9090, 2, true, true, "t: Invalid value \"maybe\" for P/On (line 3); using yes"},
      {"Name = a\nDays = two\n", 9090, 2, true, true, "t: Invalid value \"two\" for P/Days (line 3); using 2"},
  };
  for (const auto& c : cases) {
    Config config;
    ASSERT_TRUE(config.loadText((std::string("[P]\n") + c.text).c_str())) << c.text;
    WarningCapture capture;
    // Every field starts at a stale value, so the checks show each one is written, including size
    // and token, which no case sets.
    Settings s{1, 1, 1, false, L"stale", L"stale"};
    EXPECT_EQ(LoadConfigSection(config, L"/P", kTypedKeys, &s, L"t"), c.complete) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
    EXPECT_EQ(s.days, c.days) << c.text;
    EXPECT_EQ(s.size, 5u) << c.text;
    EXPECT_EQ(s.on, c.on) << c.text;
    // Token is absent in every case and has no default, so the stale text must become empty.
    EXPECT_EQ(s.token, L"") << c.text;
    EXPECT_EQ(capture.all(), *c.warning == 0 ? std::string() : std::string(c.warning) + "\n") << c.text;
  }
}

// A reader that refuses bad values uses the same rows through Config::parseTemplate, which
// names the key, its line and the value.
TEST(ConfigKeys, TemplatesFromTheRowsStartAtTheDefaults) {
  Config config;
  ASSERT_TRUE(config.loadText("[P]\nName = router\nSize = 8\nPort = soon\n"));
  Settings s{1, 1, 1, false, L"stale", L"stale"};
  // The templates point into s. days ends at its row default 2 although the text lacks it, so the
  // rows' defaults are applied along the way.
  std::vector<ConfigTemplate> entries = ConfigTemplatesFor(kTypedKeys, &s);
  std::vector<std::string> errors;
  // parseTemplate reports bad values at error level, so this sink collects errors rather than
  // warnings.
  int sink = kvlog_add_sink([&errors](int severity, int, const wchar_t* tag, const wchar_t* text) {
    if (severity == KVLOG_ERROR) errors.push_back(String(tag).toUtf8() + ": " + String(text).toUtf8());
  });
  // One bad value makes the parse fail, but Name and Size are still read, and Port keeps its
  // default 9090.
  EXPECT_FALSE(config.parseTemplate(L"P", entries.data()));
  kvlog_remove_sink(sink);
  EXPECT_EQ(errors, std::vector<std::string>{"config: Invalid value \"soon\" for P/Port at line 4: expected a whole number of 0 or more (no unit)"});
  EXPECT_EQ(s.port, 9090u);
  EXPECT_EQ(s.days, 2);
  EXPECT_EQ(s.size, 8u);
  EXPECT_EQ(s.name, L"router");
}

TEST(ConfigCheck, ClosestNameOnlyForPlausibleMisspellings) {
  // The cases show which names get a suggestion. A swap of two letters, a missing letter or extra
  // trailing letters in other case get one. An unrelated word, the exact name in other case, or
  // "GP" against "GPS" get none.
  const std::vector<const wchar_t*> names = {L"Prometheus", L"GPS", L"Weather", L"NETCONF"};
  struct {
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {L"Promethues", L"Prometheus"}, {L"weathr", L"Weather"},  {L"GSP", L"GPS"}, {L"Netconfig", L"NETCONF"},
      {L"Printer", nullptr},          {L"prometheus", nullptr}, {L"GP", nullptr},
  };
  for (const auto& c : cases) {
    const wchar_t* got = ClosestConfigName(c.name, names);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << String(c.name).toUtf8();
    } else {
      ASSERT_NE(got, nullptr) << String(c.name).toUtf8();
      EXPECT_STREQ(got, c.expected);
    }
  }
}

}  // namespace
