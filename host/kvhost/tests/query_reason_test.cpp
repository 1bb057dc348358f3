// Reasons in kvhost's query answers: those handlers give, and kvhost's own for a name that no
// handler of the asked kind has.
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>

#include <string>

#include "kvhost_json.h"
#include "kvhost_process.h"

using kvtest::KvhostProcess;

namespace {

std::string Field(const std::string& body, const char* key) {
  kvtest::Json j = kvtest::ParseJson(body);
  EXPECT_NE(j, nullptr) << body;
  return kvtest::JsonString(j.get(), key, "<missing>");
}

TEST(KvhostQueryReason, AnswersSayWhyTheyFailed) {
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\nListenPort = 0\nModule = sample.kvx\n")) << host.log();
  struct Case {
    const char* kind;
    const char* name;
    const char* result;
    const char* reason;
  } cases[] = {
      {"metric", "Sample.Echo(broken)", "Error", "broken is broken on purpose"},
      // The handler gave no reason this time: nothing left over from the request before.
      {"metric", "Sample.Echo(missing)", "NoSuchInstance", "<missing>"},
      {"metric", "Sample.Echo(down)", "Success", "down is down on purpose"},
      {"metric", "Sample.Echo(fine)", "Success", "<missing>"},
      {"metric", "Sample.Colors", "Unsupported", "Sample.Colors is a list: use /v1/list"},
      {"list", "Sample.Items", "Unsupported", "Sample.Items is a table: use /v1/table"},
      {"table", "Sample.Echo(x)", "Unsupported", "Sample.Echo is a metric: use /v1/metric"},
      {"metric", "No.Such.Metric", "Unsupported", "no loaded module has No.Such.Metric (see /v1/modules)"},
  };
  for (const Case& c : cases) {
    std::string body;
    ASSERT_EQ(host.query(c.kind, c.name, &body), 200) << c.name;
    EXPECT_EQ(Field(body, "result"), c.result) << c.name;
    EXPECT_EQ(Field(body, "reason"), c.reason) << c.name;
  }
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

}  // namespace
