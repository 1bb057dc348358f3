// The exposition format parser: one table of lines and what they give.
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "exposition.h"
#include "prometheus_module.h"
#include "test_support.h"

namespace {

// "name{label=value,...} value" for each sample, with %g values and escapes shown as read.
std::vector<std::string> Describe(const SampleSet* samples) {
  std::vector<std::string> out;
  for (const MetricSample& s : *samples) {
    std::string d = s.name();
    d += "{";
    for (int i = 0; i < s.labelCount(); i++)
      d += std::string(i > 0 ? "," : "") + s.label(i).name + "=" + s.label(i).value;
    char value[64];
    snprintf(value, sizeof(value), "%g", s.value);
    out.push_back(d + "} " + value);
  }
  return out;
}

struct Case {
  std::string text;
  std::vector<std::string> samples;
  std::vector<std::wstring> log;
};

TEST(PrometheusExposition, LinesAndWhatTheyGive) {
  const std::string x63 = "1" + std::string(62, '0');
  // More samples than one growth step of the result array, in line order.
  std::string many;
  std::vector<std::string> manySamples;
  for (int i = 0; i < 600; i++) {
    many += "s" + std::to_string(i) + " " + std::to_string(i) + "\n";
    manySamples.push_back("s" + std::to_string(i) + "{} " + std::to_string(i));
  }
  const Case cases[] = {
      {"api_requests_total{method=\"post\",code=\"200\"} 1027 1395066363000\n",
       {"api_requests_total{method=post,code=200} 1027"},
       {}},
      {"up 1\nup{} 1\nup{}1\n", {"up{} 1", "up{} 1", "up{} 1"}, {}},
      {"up {a=\"b\"} 1\n", {}, {L"D6 Cannot parse exposition format line \"up {a=\"b\"} 1\""}},
      {"m{a=\"1\",} 2\n", {"m{a=1} 2"}, {}},
      {"m{,a=\"1\"} 2\n", {}, {L"D6 Cannot parse exposition format line \"m{,a=\"1\"} 2\""}},
      {"m{ a = \"1\" , b=\"2\" } 3\n", {"m{a=1,b=2} 3"}, {}},
      {"m{a=\"x\\\"y\\\\z\\nw\\q\"} 1\n", {"m{a=x\"y\\z\nw\\q} 1"}, {}},
      {"m{a=\"1} 2\n", {}, {L"D6 Cannot parse exposition format line \"m{a=\"1} 2\""}},
      {"m{a=\"1\" 2\n", {}, {L"D6 Cannot parse exposition format line \"m{a=\"1\" 2\""}},
      {"m{a=\"1\"\n", {}, {L"D6 Cannot parse exposition format line \"m{a=\"1\"\""}},
      {"m{a=\"\\\"} 1\n", {}, {L"D6 Cannot parse exposition format line \"m{a=\"\\\"} 1\""}},
      {"m NaN\nm +Inf\nm -inf\nm 12abc\nm 0x10\nm 1e3\n",
       {"m{} nan", "m{} inf", "m{} -inf", "m{} 12", "m{} 16", "m{} 1000"},
       {}},
      {"m abc\n", {}, {L"D6 Cannot parse exposition format line \"m abc\""}},
      {"m\n", {}, {L"D6 Cannot parse exposition format line \"m\""}},
      {"m " + x63 + "\n", {"m{} 1e+62"}, {}},
      {"m " + x63 + "0\n",
       {},
       {L"D6 Cannot parse exposition format line \"m " + std::wstring(x63.begin(), x63.end()) + L"0\""}},
      {"foo.bar 3\n9lives 1\n", {"foo.bar{} 3", "9lives{} 1"}, {}},
      {"   \n\r\n# EOF\n# HELP m help\n# TYPE m gauge\n\t m 5", {"m{} 5"}, {}},
      {"a 1\r\nb{x=\"y\"} 2\r\n", {"a{} 1", "b{x=y} 2"}, {}},
      {std::string("a 1\nb 2\0c 3\n", 12), {"a{} 1", "b{} 2"}, {}},
      {"=bad\nok 1\n", {"ok{} 1"}, {L"D6 Cannot parse exposition format line \"=bad\""}},
      {"m{a=\"1\",a=\"2\"} 1 # {trace_id=\"x\"} 2\n", {"m{a=1,a=2} 1"}, {}},
      // The value is converted where it stands; white space that strtod would skip must not
      // let it read the next line.
      {"m \v5\nm \r\r\n7 8\n", {"m{} 5", "7{} 8"}, {L"D6 Cannot parse exposition format line \"m \r\""}},
      {many, manySamples, {}},
      // Consecutive samples share equal names and labels; a shorter or longer text, a label in
      // another place, an escaped value or a bad line in between must not be taken for equal.
      {"m{a=\"12\",b=\"2\"} 1\nm{a=\"1\",b=\"2\"} 2\nm{a=\"123\",b=\"2\",c=\"2\"} 3\nm{b=\"123\"} 4\n"
       "m 5\nm 6\nmm 7\nm{a=\"q\\\\\"} 8\nm{a=\"q\\\\\"} 9\nm{a=\"x\"} 10\nm{a=\"y\",b=\"z\" 11\nm{a=\"x\",b=\"z\"} "
       "12\n",
       {"m{a=12,b=2} 1", "m{a=1,b=2} 2", "m{a=123,b=2,c=2} 3", "m{b=123} 4", "m{} 5", "m{} 6", "mm{} 7", "m{a=q\\} 8",
        "m{a=q\\} 9", "m{a=x} 10", "m{a=x,b=z} 12"},
       {L"D6 Cannot parse exposition format line \"m{a=\"y\",b=\"z\" 11\""}},
      // Plain decimals and what only strtod reads give what strtod gives.
      {"m -0\nm 1e400\nm -1e-400\nm 4.9e-324\nm 0.1e1\nm .5\nm 5.\nm 1e+\nm - \nm +.5\nm 1.5.2\nm 0X1p4\nm infinity\n",
       {"m{} -0", "m{} inf", "m{} -0", "m{} 4.94066e-324", "m{} 1", "m{} 0.5", "m{} 5", "m{} 1", "m{} 0.5", "m{} 1.5",
        "m{} 16", "m{} inf"},
       {L"D6 Cannot parse exposition format line \"m - \""}},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    std::unique_ptr<SampleSet> samples(ParseExpositionFormat(c.text.c_str()));
    EXPECT_EQ(Describe(samples.get()), c.samples);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// The scraper hands over the body as it arrived, without a terminator: the parse stops at the
// given length (or a NUL before it) and reads nothing past it (the test runs under ASan too).
TEST(PrometheusExposition, TextIsReadUpToItsLength) {
  const std::string page = "a 1\nb{x=\"y\"} 2.5";
  std::unique_ptr<char[]> exact(new char[page.size()]);
  memcpy(exact.get(), page.data(), page.size());
  std::unique_ptr<SampleSet> whole(ParseExpositionFormat(exact.get(), page.size()));
  EXPECT_EQ(Describe(whole.get()), (std::vector<std::string>{"a{} 1", "b{x=y} 2.5"}));
  std::unique_ptr<SampleSet> cut(ParseExpositionFormat(exact.get(), page.size() - 1));
  EXPECT_EQ(Describe(cut.get()), (std::vector<std::string>{"a{} 1", "b{x=y} 2"}));
  std::unique_ptr<SampleSet> empty(ParseExpositionFormat(exact.get(), 0));
  EXPECT_EQ(empty->size(), 0);
}

// The parsed form of a page stays near the size of its text: one block per parse, names and
// label values shared between consecutive samples.
TEST(PrometheusExposition, ParsedFormStaysNearTheTextSize) {
  std::string histogram;
  for (int i = 0; i < 20000; i++) {
    histogram += "http_request_duration_seconds_bucket{code=\"" + std::to_string(200 + i / 1000) +
                 "\",handler=\"/api/v" + std::to_string(i / 100) + "\",method=\"GET\",le=\"" + std::to_string(i % 10) +
                 ".5\"} " + std::to_string(i * 7) + "\n";
  }
  const std::string shortLines = [] {
    std::string s;
    for (int i = 0; i < 100000; i++) s += "a 1\n";
    return s;
  }();
  const struct {
    const std::string& text;
    double bound;  // parsed bytes per byte of text
  } pages[] = {{histogram, 1.5}, {shortLines, 4.5}};
  for (const auto& page : pages) {
    std::unique_ptr<SampleSet> samples(ParseExpositionFormat(page.text.c_str()));
    ASSERT_GT(samples->size(), 0);
    EXPECT_LE(static_cast<double>(samples->footprint()), page.bound * static_cast<double>(page.text.size()))
        << page.text.substr(0, 60);
  }
}

TEST(PrometheusExposition, BadLinesAreLoggedWithTheirFirst120Bytes) {
  LogCapture log;
  std::string line = "   " + std::string(200, '{') + "\r\n";
  std::unique_ptr<SampleSet> samples(ParseExpositionFormat(line.c_str()));
  EXPECT_EQ(samples->size(), 0);
  EXPECT_EQ(log.lines(),
            std::vector<std::wstring>{L"D6 Cannot parse exposition format line \"" + std::wstring(120, L'{') + L"\""});
}

}  // namespace
