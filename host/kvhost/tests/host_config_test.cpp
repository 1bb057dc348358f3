// kvhost's command line and [Agent] settings.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "host_config.h"
#include "kv_config.h"
#include "log_capture.h"

namespace {

// Puts "kvhost" in front as argv[0], so the arguments passed in are parsed as a real command line.
// The char* entries point into the strings of the by-value vector, and those strings outlive the
// ParseCommandLine call.
bool Parse(std::vector<std::string> args, HostOptions* options, std::string* error) {
  args.insert(args.begin(), "kvhost");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostCommandLine, OptionsAndErrors) {
  HostOptions o;
  std::string error;
  // "-D" is given twice. The bare number sets debugLevel and the tag:level form adds a tagLevels
  // entry, so both forms hold side by side after one parse.
  ASSERT_TRUE(Parse({"-c", "a.conf", "-D", "5", "-D", "prometheus:9", "-l", "x.log"}, &o, &error)) << error;
  EXPECT_EQ(o.configFile, "a.conf");
  EXPECT_EQ(o.logFile, "x.log");
  EXPECT_EQ(o.debugLevel, 5);
  ASSERT_EQ(o.tagLevels.size(), 1u);
  EXPECT_EQ(o.tagLevels[0].first, "prometheus");
  EXPECT_EQ(o.tagLevels[0].second, 9);

  // Each bad command line is paired with text that the error must contain. Level 10 is refused
  // while 9 is accepted above, and so are a non-number, an empty tag and an empty level. "-help"
  // with a single dash is unknown rather than taken for -h.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{}, "no configuration file"},
      {{"-c"}, "needs a value"},
      {{"-c", "a.conf", "-D", "10"}, "bad debug level"},
      {{"-c", "a.conf", "-D", "x"}, "bad debug level"},
      {{"-c", "a.conf", "-D", ":3"}, "bad debug level"},
      {{"-c", "a.conf", "-D", "tag:"}, "bad debug level"},
      {{"-c", "a.conf", "--verbose"}, "unknown argument"},
      {{"-c", "a.conf", "-help"}, "unknown argument"},
  };
  for (const auto& c : bad) {
    // A fresh HostOptions for each case keeps values parsed in one case out of the next.
    HostOptions options;
    // error is reused, so it is cleared; otherwise an earlier message could satisfy the find.
    error.clear();
    EXPECT_FALSE(Parse(c.first, &options, &error)) << c.second;
    EXPECT_NE(error.find(c.second), std::string::npos) << error;
  }
}

TEST(HostCommandLine, HelpAndVersionNeedNoConfigurationFile) {
  // Each of these succeeds without -c. Only --version sets version, and both -h and --help set
  // help instead.
  for (const char* a : {"-h", "--help", "--version"}) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({a}, &o, &error)) << a << ": " << error;
    EXPECT_EQ(o.version, std::string(a) == "--version") << a;
    EXPECT_EQ(o.help, std::string(a) != "--version") << a;
  }
  EXPECT_NE(std::string(KvhostUsage()).find("kvhost -c FILE"), std::string::npos);
}

// A section one letter off a loaded module's is named as the module's guide writes it, and a
// key above the first section is reported as such, not as a section.
TEST(HostConfigCheck, SuggestionsAndKeysBeforeAnySection) {
  Config c;
  // The first line holds a key ahead of any section. [Agent] is kvhost's own and draws no warning,
  // while the three other sections each miss a loaded module's name by one letter.
  ASSERT_TRUE(c.loadText("Module = weather.kvx\n[Agent]\n[Wheather]\n[Promethus]\n[Smaple]\n"));
  kvtest::LogCapture log(L"kvhost", kvtest::LineStyle::Severity);
  // Module names are passed in upper case, yet the expected lines suggest Weather and Prometheus
  // in mixed case and SAMPLE as given, so the suggested spelling is not simply this list's.
  CheckHostConfig(c, {L"WEATHER", L"PROMETHEUS", L"SAMPLE"});
  for (const wchar_t* line :
       {L"W Key \"Module\" at line 1 comes before any [section] and is not read; move it below the section it "
        L"belongs to (kvhost's own keys go under [Agent])",
        L"W Section [Wheather] at line 3 belongs to no loaded module; did you mean [Weather]?",
        L"W Section [Promethus] at line 4 belongs to no loaded module; did you mean [Prometheus]?",
        L"W Section [Smaple] at line 5 belongs to no loaded module; did you mean [SAMPLE]?"})
    EXPECT_TRUE(log.hasLine(line)) << std::string(line, line + wcslen(line));
  // Exactly four lines: one warning for the stray key, one for each misnamed section, and nothing
  // for [Agent].
  EXPECT_EQ(log.lines().size(), 4u);
}

TEST(HostAgentSettings, DefaultsModulesAndPorts) {
  Config empty;
  AgentSettings d;
  std::string error;
  ASSERT_TRUE(ReadAgentSettings(empty, &d, &error)) << error;
  EXPECT_TRUE(d.modules.empty());
  EXPECT_EQ(d.listenAddress, "127.0.0.1");
  EXPECT_EQ(d.listenPort, 7470);

  Config c;
  // Module appears twice, the second time in lower case. Both values are collected in file order,
  // so the key is matched without regard to case. ListenPort 0 is accepted.
  ASSERT_TRUE(c.loadText(
      "[Agent]\nModule = a.kvx\nmodule = b.kvx\nListenAddress = ::1\nListenPort = 0\nModuleDirectory = /opt/m\n"));
  AgentSettings s;
  ASSERT_TRUE(ReadAgentSettings(c, &s, &error)) << error;
  EXPECT_EQ(s.modules, (std::vector<std::string>{"a.kvx", "b.kvx"}));
  EXPECT_EQ(s.listenAddress, "::1");
  EXPECT_EQ(s.listenPort, 0);
  EXPECT_EQ(s.moduleDirectory, "/opt/m");

  // A port above 65535, a negative one, a non-number and trailing junk after digits each fail. In
  // every case the error names the key.
  for (const char* port : {"65536", "-1", "http", "80x"}) {
    Config bad;
    ASSERT_TRUE(bad.loadText((std::string("[Agent]\nListenPort = ") + port + "\n").c_str()));
    AgentSettings b;
    error.clear();
    EXPECT_FALSE(ReadAgentSettings(bad, &b, &error)) << port;
    EXPECT_NE(error.find("ListenPort"), std::string::npos) << error;
  }
}

}  // namespace
