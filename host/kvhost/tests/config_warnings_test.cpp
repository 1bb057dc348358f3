// kvhost's checks of the configuration file: unknown keys of its own sections and sections
// that no loaded module reads are reported with their line; the host still starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "child_process.h"
#include "kv_version.h"
#include "kvhost_process.h"

using kvtest::KvhostProcess;

// A misspelt [Agent] key, a misspelt section, a section no module reads and a repeated key must
// each be logged with its line. The host must still start and exit 0 on SIGTERM.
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
  // [Sample] belongs to the loaded module, so it must not be reported at all.
  EXPECT_EQ(log.find("Section [Sample]"), std::string::npos) << log;
}

// A module that cannot be found is named with its line, the folders searched and the module
// most likely meant; with --keep-going the modules that load still run.
TEST(KvhostConfigWarnings, ModuleNotFoundNamesLineFoldersAndLikelyModule) {
  KvhostProcess host;
  ASSERT_TRUE(host.start("[Agent]\n"              // 1
                         "ListenPort = 0\n"       // 2
                         "Module = sample.kvx\n"  // 3
                         "Module = sampel\n",     // 4
                         "--keep-going"))
      << host.log();
  EXPECT_EQ(host.stop(SIGTERM), 0);
  std::string log = host.log();
  // The message is made of the module name, the [Agent] line of the value and the cause; the
  // executable's folder is the first folder searched.
  EXPECT_NE(log.find("Cannot load module sampel ([Agent] Module at line 4): not found in " + KvhostProcess::binDir()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("; did you mean sample.kvx?"), std::string::npos) << log;
  // With --keep-going, sample.kvx still loads under its registered name and the host exits 0.
  EXPECT_NE(log.find("Module SAMPLE version"), std::string::npos) << log;
}

// --version and -h print and exit 0; an unknown option is rejected with exit code 2.
TEST(KvhostCommandLine, HelpAndVersionExitZero) {
  kvtest::RunResult version = kvtest::Run({KvhostProcess::binDir() + "/kvhost", "--version"}, 10000);
  EXPECT_TRUE(version.exited && version.exitCode == 0) << version.output;
  EXPECT_EQ(version.output.rfind("kvhost " KV_VERSION_A " (build ", 0), 0u) << version.output;
  kvtest::RunResult help = kvtest::Run({KvhostProcess::binDir() + "/kvhost", "-h"}, 10000);
  EXPECT_TRUE(help.exited && help.exitCode == 0) << help.output;
  EXPECT_NE(help.output.find("usage: kvhost -c FILE"), std::string::npos) << help.output;
  kvtest::RunResult wrong = kvtest::Run({KvhostProcess::binDir() + "/kvhost", "--verbose"}, 10000);
  // "--verbose" is not accepted by the parser, so kvhost prints usage and exits 2.
  EXPECT_TRUE(wrong.exited && wrong.exitCode == 2) << wrong.output;
}
