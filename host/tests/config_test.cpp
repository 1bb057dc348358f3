// The agent configuration file: sections, sub-entries, multi-values, comments, quoting,
// booleans, typed reads and parseTemplate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "kv_config.h"
#include "log_capture.h"

namespace {

// Section names merge regardless of letter case and a leading slash, so [PROMETHEUS] adds to
// [Prometheus]. The three bytes before the first comment and the \r\n ending on one line must not
// disturb parsing. "#frag" is not a comment because no white space comes before it.
const char* kSample =
    "\xEF\xBB\xBF# agent configuration\n"
    "; another comment style\n"
    "[Prometheus]                      # entries of section \"/Prometheus\"\n"
    "Metric = up:Target.Up:instance    # first value\n"
    "metric = [job:rate5m]:Web.Rate:job\n"
    "  EnableReceiver = yes\r\n"
    "URL = http://127.0.0.1:9100/metrics#frag\n"
    "Label = \"  spaced value  \" # comment after quotes\n"
    "Quoted = \"say \"\"hi\"\" # not a comment\"\n"
    "Empty =\n"
    "Port = 65536\n"
    "[Prometheus/Targets/node]\n"
    "URL = http://127.0.0.1:9100/metrics\n"
    "[/prometheus/targets/Web]\n"
    "URL = http://127.0.0.1:8080/metrics\n"
    "[Weather]\n"
    "Location = Home\n"
    "[Weather/Location/Office]         # sub-entry beside a value of the same entry\n"
    "Latitude = 52.52\n"
    "[PROMETHEUS]\n"
    "Metric = third:Third.Value:x\n";

class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    // Each test gets a fresh Config loaded from kSample, and the error text is shown if loading
    // fails.
    ASSERT_TRUE(config.loadText(kSample, &error)) << error;
  }
  Config config;
};

TEST_F(ConfigTest, MultiValuesKeepFileOrder) {
  ConfigEntry* metric = config.getEntry(L"/Prometheus/Metric");
  ASSERT_NE(metric, nullptr);
  // Metric is written as "Metric", as "metric" and under the reopened [PROMETHEUS]; all three
  // values join one entry in file order.
  ASSERT_EQ(metric->getValueCount(), 3);
  EXPECT_STREQ(metric->getValue(0), L"up:Target.Up:instance");
  EXPECT_STREQ(metric->getValue(1), L"[job:rate5m]:Web.Rate:job");
  EXPECT_STREQ(metric->getValue(2), L"third:Third.Value:x");
  // An index past the last value gives null.
  EXPECT_EQ(metric->getValue(3), nullptr);
  // The leading slash is optional and key names ignore case. The third argument picks the value by
  // index, here the second.
  EXPECT_STREQ(config.getValue(L"Prometheus/METRIC", nullptr, 1), L"[job:rate5m]:Web.Rate:job");
}

TEST_F(ConfigTest, ValuesCommentsAndQuoting) {
  // The quoted values keep their spaces, turn a doubled quote into one, and keep a # inside
  // quotes. Weather/Location is both a value and a section that holds Office.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"/Prometheus/EnableReceiver", L"yes"},
      {L"/Prometheus/URL", L"http://127.0.0.1:9100/metrics#frag"},
      {L"/Prometheus/Label", L"  spaced value  "},
      {L"/Prometheus/Quoted", L"say \"hi\" # not a comment"},
      {L"/Prometheus/Empty", L""},
      {L"prometheus/targets/NODE/url", L"http://127.0.0.1:9100/metrics"},
      {L"/Weather/Location", L"Home"},
      {L"/Weather/Location/Office/Latitude", L"52.52"},
  };
  for (const auto& c : cases) EXPECT_STREQ(config.getValue(c.first, L"<default>"), c.second) << c.first;
  // A missing key returns the default passed in; a missing entry path gives null.
  EXPECT_STREQ(config.getValue(L"/Prometheus/Missing", L"<default>"), L"<default>");
  EXPECT_EQ(config.getEntry(L"/Nothing/Here"), nullptr);
}

TEST_F(ConfigTest, SubEntriesByMask) {
  // getSubEntries returns an owned array, held here in a unique_ptr. Both sections under Targets
  // are found in file order, though one was written with a leading slash and in other case.
  std::unique_ptr<ObjectArray<ConfigEntry>> targets(config.getSubEntries(L"/Prometheus/Targets", L"*"));
  ASSERT_NE(targets, nullptr);
  ASSERT_EQ(targets->size(), 2);
  EXPECT_STREQ(targets->get(0)->getName(), L"node");
  EXPECT_STREQ(targets->get(1)->getName(), L"Web");
  EXPECT_STREQ(targets->get(1)->getSubEntryValue(L"url"), L"http://127.0.0.1:8080/metrics");
  EXPECT_STREQ(targets->get(1)->getSubEntryValue(L"Missing", 0, L"dflt"), L"dflt");

  // In the mask, ? stands for one character and letter case is ignored, so W?B matches Web.
  std::unique_ptr<ObjectArray<ConfigEntry>> masked(config.getSubEntries(L"Prometheus/Targets", L"W?B"));
  ASSERT_EQ(masked->size(), 1);
  EXPECT_STREQ(masked->get(0)->getName(), L"Web");

  std::unique_ptr<ObjectArray<ConfigEntry>> locations(config.getSubEntries(L"/Weather/Location", L"*"));
  ASSERT_EQ(locations->size(), 1);
  EXPECT_STREQ(locations->get(0)->getName(), L"Office");
  // A path that does not exist gives null, not an empty array.
  EXPECT_EQ(config.getSubEntries(L"/Weather/Nowhere", L"*"), nullptr);
}

// Sections with many keys and sub-sections are looked up by an index instead of one by one:
// both ways must agree on letter case, on merging, on order and on absence.
TEST(Config, ManyKeysAndSectionsReadAsFew) {
  // 300 keys in [Big] and 300 sections under Big/Targets, with repeats and case variants below, so
  // the indexed and one-by-one lookups are both exercised.
  const int n = 300;
  std::string text = "[Big]\n";
  for (int i = 0; i < n; i++) text += "Key" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
  // kEY7 adds a second value to Key7. Mixed is a key that later also becomes a section.
  text += "kEY7 = second\nMixed = upper\n";
  for (int i = 0; i < n; i++) text += "[Big/Targets/t" + std::to_string(i) + "]\nURL = u" + std::to_string(i) + "\n";
  // [big/TARGETS/T5] reopens t5 in other case and adds a second URL. [Big/mIXED] adds the
  // sub-entry x under the key Mixed.
  text += "[big/TARGETS/T5]\nurl = again\n[Big/mIXED]\nx = 1\n";
  Config c;
  std::string error;
  ASSERT_TRUE(c.loadText(text.c_str(), &error)) << error;

  for (int i = 0; i < n; i++) {
    std::wstring k = L"/big/KEY" + std::to_wstring(i);
    ASSERT_STREQ(c.getValue(k.c_str()), (L"v" + std::to_wstring(i)).c_str()) << i;
  }
  ConfigEntry* key7 = c.getEntry(L"/Big/key7");
  ASSERT_NE(key7, nullptr);
  ASSERT_EQ(key7->getValueCount(), 2);
  EXPECT_STREQ(key7->getValue(1), L"second");
  EXPECT_STREQ(key7->getName(), L"Key7");  // the name as first written
  // A key and, later, a section of the same name in other letter case are one entry.
  ConfigEntry* mixed = c.getEntry(L"/BIG/mixed");
  ASSERT_NE(mixed, nullptr);
  EXPECT_STREQ(mixed->getValue(0), L"upper");
  EXPECT_STREQ(mixed->getSubEntryValue(L"X"), L"1");
  // Key300 is one past the last key, and "Key" is a prefix of every key; neither may match.
  EXPECT_EQ(c.getEntry(L"/Big/Key300"), nullptr);
  EXPECT_EQ(c.getEntry(L"/Big/Key"), nullptr);

  std::unique_ptr<ObjectArray<ConfigEntry>> targets(c.getSubEntries(L"/Big/Targets", L"*"));
  ASSERT_EQ(targets->size(), n);
  for (int i = 0; i < n; i++) {
    ASSERT_STREQ(targets->get(i)->getName(), (L"t" + std::to_wstring(i)).c_str());
    ASSERT_STREQ(targets->get(i)->getSubEntryValue(L"Url"), (L"u" + std::to_wstring(i)).c_str());
  }
  // t5's URL has two values: u5 from its own section and "again" from the reopened one.
  EXPECT_EQ(targets->get(5)->findEntry(L"URL")->getValueCount(), 2);
  EXPECT_STREQ(targets->get(5)->getSubEntryValue(L"URL", 1), L"again");
  // T29? matches t290 to t299 regardless of case, ten names in file order.
  std::unique_ptr<ObjectArray<ConfigEntry>> masked(c.getSubEntries(L"/Big/Targets", L"T29?"));
  ASSERT_EQ(masked->size(), 10);
  EXPECT_STREQ(masked->get(0)->getName(), L"t290");
}

TEST(Config, TypedReads) {
  Config c;
  const char* text =
      "[S]\nYes=Yes\nNo=off\nOne=1\nZero=0\nTrue=TRUE\nBad=maybe\n"
      "Big=65536\nNeg=-12\nHex=0x1F\nHuge=4294967296\nText=12abc\nSpace=1 2\n";
  ASSERT_TRUE(c.loadText(text));
  EXPECT_TRUE(c.getValueAsBoolean(L"/S/Yes", false));
  EXPECT_FALSE(c.getValueAsBoolean(L"/S/No", true));
  EXPECT_TRUE(c.getValueAsBoolean(L"/S/One", false));
  EXPECT_FALSE(c.getValueAsBoolean(L"/S/Zero", true));
  EXPECT_TRUE(c.getValueAsBoolean(L"/S/True", false));
  EXPECT_TRUE(c.getValueAsBoolean(L"/S/Bad", true));  // not a boolean: default
  EXPECT_FALSE(c.getValueAsBoolean(L"/S/Bad", false));
  EXPECT_EQ(c.getValueAsUInt(L"/S/Big", 1), 65536u);
  EXPECT_EQ(c.getValueAsInt(L"/S/Neg", 1), -12);
  // A negative number is not a valid unsigned value, so the default is returned.
  EXPECT_EQ(c.getValueAsUInt(L"/S/Neg", 1), 1u);
  // The 0x prefix reads as hexadecimal: 0x1F is 31.
  EXPECT_EQ(c.getValueAsInt(L"/S/Hex", 1), 31);
  // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so only the 64-bit reader
  // accepts it.
  EXPECT_EQ(c.getValueAsUInt(L"/S/Huge", 1), 1u);
  EXPECT_EQ(c.getValueAsUInt64(L"/S/Huge", 1), 4294967296ull);
  // Trailing text or an inner space make the whole value invalid; no leading number is taken from
  // it.
  EXPECT_EQ(c.getValueAsInt(L"/S/Text", 5), 5);
  EXPECT_EQ(c.getValueAsInt(L"/S/Space", 5), 5);
  EXPECT_EQ(c.getValueAsInt(L"/S/Missing", 5), 5);
  // The path has no leading slash, and the sub-entry names below are given in other case.
  ConfigEntry* s = c.getEntry(L"S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getSubEntryValueAsUInt(L"big", 0, 1), 65536u);
  EXPECT_EQ(s->getSubEntryValueAsInt(L"neg", 0, 1), -12);
  EXPECT_TRUE(s->getSubEntryValueAsBoolean(L"yes", 0, false));
  EXPECT_EQ(s->getSubEntryValueAsInt64(L"hex", 0, 0), 31);
}

TEST(Config, ParseTemplateFillsDestinations) {
  Config c;
  ASSERT_TRUE(
      c.loadText("[NETCONF]\nTimeout=30000\nPort = 65535\nEnable=no\nName=router-one\nMax=4G\nBig=3000000000\n"));
  // Each destination starts at a marker value, so the checks show which ones were written.
  uint32_t timeout = 1, big = 0;
  int32_t untouched = -7;
  bool enable = true;
  wchar_t name[7] = L"dflt";
  uint16_t port = 830;
  uint64_t max = 0;
  // The size 7 for CT_STRING counts wchar_t including the terminator, so "router-one" is cut to
  // the six characters "router". CT_SIZE_BYTES takes a unit, so 4G is 4 × 2^30. CT_WORD fills a
  // 16-bit field, and CT_IGNORE skips its key.
  const ConfigTemplate entries[] = {
      {L"Timeout", CT_LONG, 0, &timeout},  {L"Big", CT_LONG, 0, &big},        {L"Absent", CT_LONG, 0, &untouched},
      {L"Enable", CT_BOOLEAN, 0, &enable}, {L"Name", CT_STRING, 7, name},     {L"Port", CT_WORD, 0, &port},
      {L"Max", CT_SIZE_BYTES, 0, &max},    {L"Other", CT_IGNORE, 0, nullptr}, {nullptr, CT_END_OF_LIST, 0, nullptr},
  };
  EXPECT_TRUE(c.parseTemplate(L"NETCONF", entries));
  EXPECT_EQ(timeout, 30000u);
  // 3000000000 is above the signed 32-bit range but still lands in the unsigned field.
  EXPECT_EQ(big, 3000000000u);
  // Absent keys leave their destination untouched.
  EXPECT_EQ(untouched, -7);
  EXPECT_FALSE(enable);
  EXPECT_STREQ(name, L"router");  // cut to the buffer, terminated
  EXPECT_EQ(port, 65535);
  EXPECT_EQ(max, 4ull << 30);

  // A missing section keeps every default and is not an error.
  EXPECT_TRUE(c.parseTemplate(L"/Nowhere", entries));
}

TEST(Config, ParseTemplateRejectsValuesOfTheWrongType) {
  Config c;
  // Port=70000 is more than the 65535 that CT_WORD holds.
  ASSERT_TRUE(c.loadText("[M]\nCount=many\nFlag=perhaps\nPort=70000\nGood=5\n"));
  int32_t count = 3, good = 0;
  bool flag = true;
  uint16_t port = 1;
  const ConfigTemplate entries[] = {
      {L"Count", CT_LONG, 0, &count}, {L"Flag", CT_BOOLEAN, 0, &flag},       {L"Port", CT_WORD, 0, &port},
      {L"Good", CT_LONG, 0, &good},   {nullptr, CT_END_OF_LIST, 0, nullptr},
  };
  // Captures lines tagged "config", each with a severity letter in front; E marks an error.
  kvtest::LogCapture log(L"config", kvtest::LineStyle::Severity);
  EXPECT_FALSE(c.parseTemplate(L"/M", entries));
  // Each names the key with its line and the form it takes.
  EXPECT_TRUE(log.hasLine(L"E Invalid value \"many\" for M/Count at line 2: expected a whole number (no unit)"));
  EXPECT_TRUE(log.hasLine(L"E Invalid value \"perhaps\" for M/Flag at line 3: expected yes or no (true/false, on/off, 1/0)"));
  EXPECT_TRUE(log.hasLine(L"E Invalid value \"70000\" for M/Port at line 4: expected a whole number from 0 to 65535"));
  // Rejected values leave their destinations as they were.
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(flag);
  EXPECT_EQ(port, 1);
  EXPECT_EQ(good, 5);  // the valid keys are still read
}

TEST(Config, BadTextIsRejectedWithItsLineAndChangesNothing) {
  // Each text has one error: an unclosed quote, text after a closing quote, or a section header
  // left open or followed by text. The rest are a section of only a slash, a line with no "=", and
  // a key with no name.
  const std::pair<const char*, const char*> cases[] = {
      {"[A]\nKey = \"open\n", "line 2"},
      {"[A]\nKey = \"x\" y\n", "line 2"},
      {"[A\n", "line 1"},
      {"[A] trailing\n", "line 1"},
      {"[ / ]\n", "line 1"},
      {"[A]\n\nno equals sign\n", "line 3"},
      {"[A]\n = value\n", "line 2"},
  };
  for (const auto& c : cases) {
    Config config;
    // Set before loading: a failed load must leave it as /A's only child, so nothing from the
    // rejected text is applied, not even lines before the bad one.
    config.setValue(L"/A/Existing", L"kept");
    std::string error;
    EXPECT_FALSE(config.loadText(c.first, &error)) << c.first;
    EXPECT_NE(error.find(c.second), std::string::npos) << c.first << " -> " << error;
    EXPECT_EQ(config.getEntry(L"/A")->getChildCount(), 1) << c.first;
  }
}

TEST(Config, LoadFile) {
  // mkstemp fills in XXXXXX and creates the file, so the name is unique and the file already
  // exists.
  char path[] = "/tmp/kvconfigXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "[Agent]\nModule = prometheus.kvx\nModule = weather.kvx\n";
  // sizeof(text) - 1 leaves out the string's terminating NUL.
  ASSERT_EQ(write(fd, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
  close(fd);
  Config c;
  std::string error;
  EXPECT_TRUE(c.loadFile(path, &error)) << error;
  // Index 1 is the second Module value.
  EXPECT_STREQ(c.getValue(L"/Agent/Module", nullptr, 1), L"weather.kvx");
  unlink(path);
  // Each failure starts with the path and says which it is: missing, a folder, unreadable.
  EXPECT_FALSE(c.loadFile(path, &error));
  EXPECT_EQ(error, std::string(path) + ": no such file");
  // /tmp exists but is a folder, which gets its own message.
  EXPECT_FALSE(c.loadFile("/tmp", &error));
  EXPECT_EQ(error, "/tmp: a folder, not a configuration file");
  EXPECT_FALSE(c.loadFile("no-such-kvconfig.conf", &error));
  // A relative path that is not found also names where it was looked for, an absolute location;
  // only the start of the message is checked.
  EXPECT_EQ(error.rfind("no-such-kvconfig.conf: no such file (looked for in /", 0), 0u) << error;
}

}  // namespace
