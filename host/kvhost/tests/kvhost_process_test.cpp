// kvhost as a real process: module loading, the HTTP API and a clean stop on SIGTERM.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvhost_json.h"
#include "kv_agent.h"
#include "kvhost_process.h"

using kvtest::Json;
using kvtest::KvhostProcess;

namespace {

// Records a non-fatal failure when the body is not JSON but still returns the result, so a caller
// can get a null Json back.
Json Parse(const std::string& body) {
  Json j = kvtest::ParseJson(body);
  EXPECT_NE(j, nullptr) << "not JSON: " << body;
  return j;
}

// "<missing>" stands in for an absent key, so a comparison fails with readable output instead of
// crashing on null.
std::string Str(json_t* o, const char* key) { return kvtest::JsonString(o, key, "<missing>"); }

// ListenPort 0 lets the system pick a free port, so hosts in different tests do not collide. Id 77
// under [Server] is what Sample.ServerId must answer below.
const char* kSampleConfig =
    "[Agent]\n"
    "ListenPort = 0\n"
    "Module = sample.kvx\n"
    "[Server]\n"
    "Id = 77\n";

class KvhostTest : public ::testing::Test {
protected:
  // ASSERT in SetUp stops the test when the host does not start, and the host's log is printed to
  // show why.
  void SetUp() override { ASSERT_TRUE(host.start(kSampleConfig)) << host.log(); }
  void TearDown() override {
    // Only a host that has a pid is stopped. stop must return 0 after SIGTERM, which is how the
    // stop counts as clean.
    if (host.pid() > 0) {
      EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
    }
  }
  // Queries one kind (metric, list or table) by name. The status check does not stop the test, so
  // the body is still parsed and shown.
  Json getJson(const std::string& kind, const std::string& name, long expectStatus = 200) {
    std::string body;
    EXPECT_EQ(host.query(kind, name, &body), expectStatus) << body;
    return Parse(body);
  }
  KvhostProcess host;
};

TEST_F(KvhostTest, ListsModulesWithTheirEntries) {
  std::string body;
  ASSERT_EQ(host.get("/v1/modules", &body), 200);
  Json j = Parse(body);
  json_t* modules = json_object_get(j.get(), "modules");
  // kSampleConfig loads one module, so the list holds exactly one entry.
  ASSERT_EQ(json_array_size(modules), 1u);
  json_t* m = json_array_get(modules, 0);
  EXPECT_EQ(Str(m, "name"), "SAMPLE");
  // The module reports the agent version string from kv_agent.h.
  EXPECT_EQ(Str(m, "version"), KV_AGENT_VERSION_STRING_A);
  json_t* metrics = json_object_get(m, "metrics");
  ASSERT_EQ(json_array_size(metrics), 2u);
  // A metric that takes an instance keeps its "(*)" marker in the listing.
  EXPECT_EQ(Str(json_array_get(metrics, 0), "name"), "Sample.Echo(*)");
  EXPECT_EQ(Str(json_array_get(metrics, 0), "type"), "String");
  EXPECT_EQ(Str(json_array_get(metrics, 1), "type"), "UInt64");
  EXPECT_EQ(Str(json_array_get(json_object_get(m, "tables"), 0), "instanceColumns"), "NAME");
}

// A line of /proc/PID/status or /proc/PID/limits that starts with `key`; empty when absent.
std::string ProcLine(pid_t pid, const char* file, const std::string& key) {
  // Reading stops at the first line that starts with key. A file that cannot be opened, for
  // example because the process is gone, yields an empty string, which callers assert against.
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/" + file).c_str(), "r");
  if (f == nullptr) return "";
  char line[512];
  std::string found;
  while (found.empty() && fgets(line, sizeof(line), f) != nullptr)
    if (std::string(line).rfind(key, 0) == 0) found = line;
  fclose(f);
  return found;
}

// Modules transfer with libcurl from many threads without signal handling of their own: the
// host must ignore SIGPIPE for them, and give them the open files that connections need.
TEST_F(KvhostTest, IgnoresSigpipeAndRaisesTheOpenFileLimit) {
  std::string ignored = ProcLine(host.pid(), "status", "SigIgn:");
  ASSERT_FALSE(ignored.empty());
  // The hex mask starts after the 7 characters of "SigIgn:". Bit n-1 stands for signal n, so
  // SIGPIPE (13 on Linux) is bit 12.
  unsigned long long mask = strtoull(ignored.c_str() + 7, nullptr, 16);
  EXPECT_NE(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
  std::string limit = ProcLine(host.pid(), "limits", "Max open files");
  ASSERT_FALSE(limit.empty());
  char soft[32] = "", hard[32] = "";
  // The limits line gives the soft value and then the hard value after the label. Equal values
  // show that the soft limit was raised to the hard one.
  ASSERT_EQ(sscanf(limit.c_str() + strlen("Max open files"), "%31s %31s", soft, hard), 2) << limit;
  EXPECT_STREQ(soft, hard) << limit;
}

TEST_F(KvhostTest, MetricResultsAndValues) {
  struct Case {
    const char* name;
    const char* result;
    const char* value;
  } cases[] = {
      {"Sample.Echo(hello)", "Success", "echo:hello"},   {"sample.echo(\"a,(b)\")", "Success", "echo:a,(b)"},
      {"Sample.Echo(O'Hare)", "Success", "echo:O'Hare"}, {"Sample.Echo(missing)", "NoSuchInstance", nullptr},
      {"Sample.Echo(broken)", "Error", nullptr},         {"Sample.Echo()", "Unsupported", nullptr},
      {"No.Such.Metric", "Unsupported", nullptr},        {"Sample.ServerId", "Success", "77"},
  };
  // Quoted arguments lose their quotes but keep commas and parentheses, and an apostrophe inside
  // an item stays plain text. A lower-case name still matches. "missing", "broken" and an empty
  // argument list give three different results, and every case answers with status 200.
  for (const Case& c : cases) {
    Json j = getJson("metric", c.name);
    EXPECT_EQ(Str(j.get(), "result"), c.result) << c.name;
    if (c.value != nullptr) {
      EXPECT_EQ(Str(j.get(), "value"), c.value) << c.name;
    }
  }
}

TEST_F(KvhostTest, ListAndTable) {
  Json list = getJson("list", "Sample.Colors");
  EXPECT_EQ(Str(list.get(), "result"), "Success");
  json_t* values = json_object_get(list.get(), "values");
  ASSERT_EQ(json_array_size(values), 2u);
  // The second list value, with its non-ASCII bytes, must come back byte for byte.
  EXPECT_STREQ(json_string_value(json_array_get(values, 1)), "gr\xC3\xBCn");

  Json table = getJson("table", "Sample.Items");
  EXPECT_EQ(Str(table.get(), "result"), "Success");
  json_t* columns = json_object_get(table.get(), "columns");
  ASSERT_EQ(json_array_size(columns), 2u);
  EXPECT_EQ(Str(json_array_get(columns, 0), "displayName"), "Name");
  EXPECT_TRUE(json_is_true(json_object_get(json_array_get(columns, 0), "instance")));
  EXPECT_EQ(Str(json_array_get(columns, 1), "type"), "UInt32");
  json_t* row = json_array_get(json_object_get(table.get(), "rows"), 0);
  // Cells are strings even in a UInt32 column, as "7" shows.
  EXPECT_STREQ(json_string_value(json_array_get(row, 1)), "7");

  // An unknown table is answered with status 200 and result Unsupported, not with an HTTP error.
  EXPECT_EQ(Str(getJson("table", "No.Table").get(), "result"), "Unsupported");
}

TEST_F(KvhostTest, CommandReachesModuleAndPushesAreRecorded) {
  std::string body;
  // Code 1000 with string field 1 set to "hi". The answer must echo the text in field 2 and carry
  // 0 in field 28.
  ASSERT_EQ(
      host.post("/v1/command", R"({"code": 1000, "fields": [{"id": 1, "type": "string", "value": "hi"}]})", &body),
      200);
  Json j = Parse(body);
  EXPECT_TRUE(json_is_true(json_object_get(j.get(), "handled")));
  bool sawText = false, sawResult = false;
  size_t i;
  json_t* f;
  // Every field is scanned rather than read at a fixed position, so the order of fields in the
  // answer does not matter.
  json_array_foreach(json_object_get(j.get(), "fields"), i, f) {
    json_int_t id = json_integer_value(json_object_get(f, "id"));
    if (id == 2) sawText = Str(f, "value") == "hi";
    if (id == 28) sawResult = json_integer_value(json_object_get(f, "value")) == 0;
  }
  EXPECT_TRUE(sawText && sawResult) << body;

  // A code that no module handles still gets status 200, with handled false.
  ASSERT_EQ(host.post("/v1/command", R"({"code": 4242})", &body), 200);
  EXPECT_TRUE(json_is_false(json_object_get(Parse(body).get(), "handled")));

  // The command above made the module push. Sample.Pushed holds "hi" with count 1, and
  // Sample.Number holds 2.5 as a real.
  ASSERT_EQ(host.get("/v1/pushed", &body), 200);
  Json pushed = Parse(body);
  json_t* text = json_object_get(pushed.get(), "Sample.Pushed");
  EXPECT_EQ(Str(text, "value"), "hi");
  EXPECT_EQ(json_integer_value(json_object_get(text, "count")), 1);
  EXPECT_DOUBLE_EQ(json_real_value(json_object_get(json_object_get(pushed.get(), "Sample.Number"), "value")), 2.5);
}

TEST_F(KvhostTest, ConcurrentRequestsAndPushesAllAnswer) {
  curl_global_init(CURL_GLOBAL_ALL);  // before the threads: not safe to race
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; t++) {
    // Four threads each run 25 rounds. The argument t-i is unique to its round, so an answer that
    // went to the wrong client shows up as a missing echo.
    clients.emplace_back([&, t] {
      for (int i = 0; i < 25; i++) {
        std::string body, arg = std::to_string(t) + "-" + std::to_string(i);
        if (host.query("metric", "Sample.Echo(" + arg + ")", &body) != 200 ||
            body.find("echo:" + arg) == std::string::npos)
          wrong++;
        std::string command = R"({"code": 1000, "fields": [{"id": 1, "type": "string", "value": ")" + arg + "\"}]}";
        if (host.post("/v1/command", command, &body) != 200 || body.find(arg) == std::string::npos) wrong++;
        if (host.query("table", "Sample.Items", &body) != 200 || host.get("/v1/pushed", &body) != 200) wrong++;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
  std::string body;
  ASSERT_EQ(host.get("/v1/pushed", &body), 200);
  // 4 × 25 = 100 commands, each pushing once, and SetUp started a fresh host, so a count of
  // exactly 100 means no push was lost or counted twice under concurrency.
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(Parse(body).get(), "Sample.Pushed"), "count")), 100);
}

TEST_F(KvhostTest, BadRequestsGetJsonErrorsAndHostKeepsServing) {
  struct Case {
    const char* method;
    const char* path;
    const char* payload;
    // The cases cover 404 for unknown paths, including invalid bytes, and 400 for a missing name,
    // unbalanced parentheses, invalid UTF-8, bad JSON and a wrong code type. They also cover 400
    // for field values that do not fit the type: a string, 70000 (above 65535), an integer for
    // float, an unresolvable inetaddr. A POST to a read route gets 405.
    long status;
  } cases[] = {
      {"GET", "/v2/nothing", nullptr, 404},
      {"GET", "/v1/metric", nullptr, 400},
      {"GET", "/v1/metric?name=Sample.Echo(a", nullptr, 400},
      {"GET", "/v1/metric?name=%FF(", nullptr, 400},  // not UTF-8, quoted in the message
      {"GET", "/v1/%FE%FF", nullptr, 404},
      {"POST", "/v1/command", "{not json", 400},
      {"POST", "/v1/command", R"({"code": "x"})", 400},
      {"POST", "/v1/command", R"({"code": 1000, "fields": [{"id": 1, "type": "uint16", "value": "x"}]})", 400},
      {"POST", "/v1/command", R"({"code": 1000, "fields": [{"id": 1, "type": "uint16", "value": 70000}]})", 400},
      {"POST", "/v1/command", R"({"code": 1000, "fields": [{"id": 1, "type": "float", "value": 1}]})", 400},
      {"POST", "/v1/command", R"({"code": 1000, "fields": [{"id": 8, "type": "inetaddr", "value": "no.such"}]})", 400},
      {"POST", "/v1/metric?name=x", "", 405},
  };
  for (const Case& c : cases) {
    std::string body;
    // A case with a payload is sent as POST, the others as GET. Every failure, whatever its
    // status, must still carry an "error" key in a JSON body.
    long status = c.payload != nullptr ? host.post(c.path, c.payload, &body) : host.get(c.path, &body);
    EXPECT_EQ(status, c.status) << c.path << " " << (c.payload ? c.payload : "");
    Json j = Parse(body);
    EXPECT_NE(Str(j.get(), "error"), "<missing>") << body;
  }
  // After all the bad requests, the same process still answers a normal query.
  EXPECT_EQ(Str(getJson("metric", "Sample.Echo(still)").get(), "value"), "echo:still");
}

TEST(KvhostLifecycle, ModulesShutDownInReverseOrderOfLoading) {
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = sample.kvx\nModule = sample_b.kvx\n")) << host.log();
  std::string body;
  ASSERT_EQ(host.get("/v1/modules", &body), 200);
  EXPECT_NE(body.find("SAMPLE_B"), std::string::npos) << body;
  EXPECT_EQ(host.stop(SIGTERM), 0);
  std::string log = host.log();
  // SAMPLE_B, loaded second, must log its shutdown before SAMPLE, and both before "kvhost
  // stopped".
  size_t second = log.find("Sample module SAMPLE_B shutdown");
  size_t first = log.find("Sample module SAMPLE shutdown");
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_LT(second, first) << log;
  EXPECT_LT(first, log.find("kvhost stopped")) << log;
  EXPECT_EQ(log.find("*E*"), std::string::npos) << log;  // a clean run logs no error
}

TEST(KvhostLifecycle, RelativeModuleNamesAreAlsoFoundInTheModuleDirectory) {
  KvhostProcess host;
  // The module is copied into the host's own directory under a name that exists only there, so it
  // can be found only through ModuleDirectory.
  std::string dir = host.directory() + "/modules";
  std::string copy =
      "mkdir '" + dir + "' && cp '" + KvhostProcess::binDir() + "/sample.kvx' '" + dir + "/elsewhere.kvx'";
  // system runs the line through the shell. The single quotes keep each path one word, and mkdir
  // must succeed before cp runs.
  ASSERT_EQ(system(copy.c_str()), 0);
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModuleDirectory = " + dir + "\nModule = elsewhere.kvx\n"))
      << host.log();
  std::string body;
  ASSERT_EQ(host.get("/v1/modules", &body), 200);
  Json j = Parse(body);
  // The listing gives the full path where the module was found, inside ModuleDirectory.
  EXPECT_EQ(Str(json_array_get(json_object_get(j.get(), "modules"), 0), "path"), dir + "/elsewhere.kvx") << body;
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST(KvhostLifecycle, ServesOnIpv6Loopback) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // The zeroed address gives port 0, so the probe only tests that ::1 can be bound. Machines
  // without IPv6 loopback skip this test instead of failing it.
  bool haveIpv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  if (probe >= 0) close(probe);
  if (!haveIpv6) GTEST_SKIP() << "no IPv6 loopback on this machine";

  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenAddress = ::1\nListenPort = 0\nModule = sample.kvx\n")) << host.log();
  // The log shows the IPv6 address in brackets, as URLs write it, with the port the system picked.
  EXPECT_NE(host.log().find("HTTP API listening on http://[::1]:" + std::to_string(host.port())), std::string::npos)
      << host.log();
  std::string body;
  ASSERT_EQ(host.query("metric", "Sample.Echo(v6)", &body), 200);
  EXPECT_EQ(Str(Parse(body).get(), "value"), "echo:v6");
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST(KvhostLifecycle, BadConfigurationStopsWithAMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"[Agent]\nListenPort = 0\n[Broken\n", "line 3: missing ']'"},
      {"[Agent]\nListenPort = seventy\n", "ListenPort must be 0 to 65535"},
      {"[Agent]\nListenPort = 0\nListenAddress = localhost\n", "Invalid API listen address localhost"},
  };
  for (const auto& c : cases) {
    KvhostProcess host;
    // start must fail, and the log must name the cause: an unclosed section header, a port that is
    // not a number, and a host name such as localhost where an address is expected.
    EXPECT_FALSE(host.start(c.first, "", 10000)) << c.first;
    EXPECT_NE(host.log().find(c.second), std::string::npos) << host.log();
  }
}

TEST(KvhostLifecycle, AModuleThatDoesNotStartStopsKvhostAtStart) {
  // A module that cannot be loaded (named by its file) or whose init fails (named by its
  // record): an error, exit code 1, no API, and its section is not taken for a stray one.
  const std::pair<const char*, const char*> cases[] = {
      {"Module = sample.kvx\nModule = no-such-module.kvx\n[No-Such-Module]\nKey = 1\n",
       "Cannot load module no-such-module.kvx"},
      {"Module = sample.kvx\n[Sample]\nFailInit = yes\n", "Initialization of module SAMPLE"},
  };
  for (const auto& c : cases) {
    KvhostProcess host;
    // The [Agent] header with ListenPort 0 is put in front of each case. The run must end with
    // exit code 1 and log neither the stray-section warning nor the listening line.
    EXPECT_FALSE(host.start(std::string("[Agent]\nListenPort = 0\n") + c.first, "", 10000)) << c.first;
    EXPECT_EQ(host.startExitCode(), 1) << host.log();
    const std::string log = host.log();
    EXPECT_NE(log.find(c.second), std::string::npos) << log;
    EXPECT_NE(log.find("did not start; kvhost stops (start with --keep-going"), std::string::npos) << log;
    EXPECT_EQ(log.find("belongs to no loaded module"), std::string::npos) << log;
    EXPECT_EQ(log.find("HTTP API listening"), std::string::npos) << log;
  }
}

TEST(KvhostLifecycle, KeepGoingServesWithTheModulesThatStarted) {
  KvhostProcess host;
  // With --keep-going, the failed load is logged and counted, and the host serves with the module
  // that did start. SIGINT stops it as cleanly as SIGTERM.
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = sample.kvx\nModule = no-such-module.kvx\n", "--keep-going"))
      << host.log();
  std::string body;
  ASSERT_EQ(host.get("/v1/modules", &body), 200);
  EXPECT_NE(body.find("SAMPLE"), std::string::npos);
  EXPECT_NE(host.log().find("Cannot load module no-such-module.kvx"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("1 module(s) did not start; serving without them"), std::string::npos) << host.log();
  EXPECT_EQ(host.stop(SIGINT), 0);
  EXPECT_NE(host.log().find("Sample module SAMPLE shutdown"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("kvhost stopped"), std::string::npos);

  KvhostProcess failing;
  ASSERT_TRUE(failing.start("[Agent]\nListenPort = 0\nModule = sample.kvx\n[Sample]\nFailInit = yes\n", "--keep-going"))
      << failing.log();
  ASSERT_EQ(failing.get("/v1/modules", &body), 200);
  // When the only module fails its init under --keep-going, the API still serves, with an empty
  // module list.
  EXPECT_EQ(body, "{\"modules\":[]}");
  EXPECT_NE(failing.log().find("Initialization of module SAMPLE"), std::string::npos) << failing.log();
  EXPECT_EQ(failing.stop(SIGTERM), 0);
}

TEST(KvhostLifecycle, ABusyApiPortIsLoggedWithItsCause) {
  KvhostProcess first;
  ASSERT_TRUE(first.start("[Agent]\nListenPort = 0\n")) << first.log();
  KvhostProcess second;
  // The second host asks for the exact port the first one was given, so its bind must fail.
  EXPECT_FALSE(second.start("[Agent]\nListenPort = " + std::to_string(first.port()) + "\n", "", 10000));
  EXPECT_EQ(second.startExitCode(), 1);
  // The message gives the address, the port and the system's error text.
  EXPECT_NE(second.log().find("Cannot start HTTP API on 127.0.0.1 port " + std::to_string(first.port()) +
                              ": Address already in use"),
            std::string::npos)
      << second.log();
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

}  // namespace
