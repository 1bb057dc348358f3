// kvhost's checks of the configuration file: unknown keys of its own sections and sections
// that no loaded module reads are reported with their line; the host still starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "kvhost_process.h"

using kvtest::KvhostProcess;

TEST(KvhostConfigWarnings, UnknownKeysAndUnownedSectionsAreNamed) {
  KvhostProcess host;
  ASSERT_TRUE(
      host.start("[Agent]\n"                   // 1
                 "ListenPort = 0\n"            // 2
                 "Module = sample.kvx\n"       // 3
                 "ListenAdress = 127.0.0.1\n"  // 4
                 "[Sample]\n"                  // 5
                 "[Smaple]\n"                  // 6
                 "[Weather]\n"                 // 7
                 "[Server]\n"                  // 8
                 "Id = 3\n"                    // 9
                 "Id = 4\n"))                  // 10
      << host.log();
  EXPECT_EQ(host.stop(SIGTERM), 0);
  std::string log = host.log();
  const char* expected[] = {
      "Unknown key \"ListenAdress\" in [Agent] at line 4; did you mean \"ListenAddress\"?",
      "Section [Smaple] at line 6 belongs to no loaded module; did you mean [SAMPLE]?",
      "Section [Weather] at line 7 belongs to no loaded module; ignored",
      "Server/Id is given 2 times; the value at line 9 is used: \"3\"",
  };
  for (const char* text : expected) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  EXPECT_EQ(log.find("Section [Sample]"), std::string::npos) << log;
}
