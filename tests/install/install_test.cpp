// An install prefix works on its own: the programs and modules find their libraries and each
// other without LD_LIBRARY_PATH or a ModuleDirectory setting, the example configuration runs,
// and a program builds against the installed libraries from pkg-config alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "child_process.h"
#include "http_client.h"
#include "kv_version.h"
#include "kvhost_process.h"
#include "pkg_config_programs.h"
#include "temp_dir.h"

using kvtest::FreeLoopbackPort;
using kvtest::KvhostProcess;

namespace {

// A command line through the shell, ended at `seconds`; its output is stdout and stderr.
struct ShellResult {
  int status = -1;
  std::string output;
};

ShellResult Shell(const std::string& command, int seconds = 300) {
  kvtest::RunResult run = kvtest::Run({"/bin/sh", "-c", command + " 2>&1"}, seconds * 1000);
  ShellResult r;
  r.status = run.exited ? run.exitCode : -1;
  r.output = run.output;
  return r;
}

// The example configuration with the two ports it fixes replaced: tests run side by side.
std::string WithFreePorts(const std::string& conf, uint16_t receiverPort) {
  std::istringstream in(conf);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.rfind("ListenPort", 0) == 0)
      line = "ListenPort = 0";
    else if (line.rfind("Port", 0) == 0)
      line = "Port = " + std::to_string(receiverPort);
    out += line + "\n";
  }
  return out;
}

// One install for every test; it lives in the folder of the kvhost process that runs from it.
class InstallTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    unsetenv("LD_LIBRARY_PATH");
    s_host = new KvhostProcess();
    s_prefix = s_host->directory() + "/prefix";
    s_install = Shell("cmake --install '" KV_BUILD_DIR "' --prefix '" + s_prefix + "'");
  }
  static void TearDownTestSuite() {
    delete s_host;
    s_host = nullptr;
  }
  void SetUp() override { ASSERT_EQ(s_install.status, 0) << s_install.output; }

  static KvhostProcess* s_host;
  static std::string s_prefix;
  static ShellResult s_install;
};
KvhostProcess* InstallTest::s_host = nullptr;
std::string InstallTest::s_prefix;
ShellResult InstallTest::s_install;

TEST_F(InstallTest, EveryInstalledBinaryResolvesItsLibraries) {
  const char* files[] = {"bin/kvhost",
                         "bin/kvcrashsrv",
                         "lib/libkvnetconf.so",
                         "lib/libkvmodbus.so",
                         "lib/kavori/modules/prometheus.kvx",
                         "lib/kavori/modules/netconf.kvx",
                         "lib/kavori/modules/weather.kvx",
                         "lib/kavori/modules/gps.kvx"};
  for (const char* f : files) {
    std::string path = s_prefix + "/" + f;
    ShellResult ldd = Shell("ldd '" + path + "'", 60);
    EXPECT_EQ(ldd.status, 0) << f << ": " << ldd.output;
    EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << f << ":\n" << ldd.output;
    // Our own libraries must come from the prefix, not from the build tree.
    EXPECT_EQ(ldd.output.find(KV_BUILD_DIR "/"), std::string::npos) << f << ":\n" << ldd.output;
  }
  for (const char* f : {"include/kvnetconf/netconf.h", "include/kavori/kavori.h", "include/kvmodbus.h",
                        "lib/pkgconfig/kvnetconf.pc", "lib/pkgconfig/kvmodbus.pc", "share/man/man8/kvhost.8",
                        "share/man/man8/kvcrashsrv.8", "share/kavori/examples/agent.conf",
                        "share/kavori/examples/gps.conf", "share/kavori/examples/netconf.conf",
                        "share/kavori/examples/weather.conf"})
    EXPECT_EQ(access((s_prefix + "/" + f).c_str(), R_OK), 0) << f;
  // The agent version of the build names the libraries, the pkg-config file and the manual pages.
  EXPECT_EQ(access((s_prefix + "/lib/libkvnetconf.so." KV_VERSION_A).c_str(), R_OK), 0);
  for (const char* f : {"lib/pkgconfig/kvnetconf.pc", "share/man/man8/kvhost.8", "share/man/man8/kvcrashsrv.8"}) {
    std::ifstream in(s_prefix + "/" + f);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(KV_VERSION_A), std::string::npos) << f;
    EXPECT_EQ(text.find("@KV_VERSION@"), std::string::npos) << f;
  }
}

TEST_F(InstallTest, KvhostRunsTheExampleConfigurationFromThePrefix) {
  std::string example = kvtest::ReadFile(s_prefix + "/share/kavori/examples/agent.conf");
  ASSERT_NE(example.find("Module = prometheus.kvx"), std::string::npos) << example;
  uint16_t receiverPort = FreeLoopbackPort();
  ASSERT_NE(receiverPort, 0);

  setenv("KV_BIN_DIR", (s_prefix + "/bin").c_str(), 1);
  ASSERT_TRUE(s_host->start(WithFreePorts(example, receiverPort))) << s_host->log();
  std::string body;
  EXPECT_EQ(s_host->get("/v1/modules", &body), 200);
  EXPECT_NE(body.find("\"PROMETHEUS\""), std::string::npos) << body;
  EXPECT_NE(s_host->log().find("loaded from " + s_prefix + "/bin/../lib/kavori/modules/prometheus.kvx"),
            std::string::npos)
      << s_host->log();
  EXPECT_EQ(s_host->stop(), 0) << s_host->log();
}

// The C and C++ standard library's headers: all an installed header of the base library or of
// libkvnetconf may include besides its own (and pugixml, which kvnetconf.pc names). A system
// header (sockets, threads, POSIX) would tie every program built against them to one platform.
bool IsStandardHeader(const std::string& name) {
  static const std::string standard =
      " algorithm any array atomic bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits clocale cmath"
      " condition_variable cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar cwctype deque exception"
      " functional initializer_list iosfwd iterator limits list map memory mutex new optional set string string_view"
      " thread tuple type_traits unordered_map unordered_set utility variant vector"
      " stdarg.h stddef.h stdint.h stdlib.h string.h wchar.h wctype.h ";
  return name.find(' ') == std::string::npos && standard.find(" " + name + " ") != std::string::npos;
}

TEST_F(InstallTest, InstalledHeadersUseNoSystemHeadersAndCompileAlone) {
  ShellResult list = Shell("cd '" + s_prefix + "/include' && ls kavori/*.h kvnetconf/*.h", 60);
  ASSERT_EQ(list.status, 0) << list.output;
  for (const char* expected : {"kavori/kv_threads.h", "kavori/kv_inet.h", "kavori/kv_version.h", "kvnetconf/netconf.h"})
    EXPECT_NE(list.output.find(expected), std::string::npos) << expected;
  std::istringstream headers(list.output);
  std::string header;
  while (std::getline(headers, header)) {
    SCOPED_TRACE(header);
    std::ifstream in(s_prefix + "/include/" + header);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("#include <", 0) != 0) continue;
      std::string name = line.substr(10, line.find('>') - 10);
      EXPECT_TRUE(IsStandardHeader(name) || name == "pugixml.hpp") << line;
    }
    // On its own, with the include folders kvnetconf.pc gives.
    ShellResult compile = Shell(std::string("echo '#include \"") + header + "\"' | '" KV_CXX "' -std=c++17 " +
                                    "-fsyntax-only -I'" + s_prefix + "/include/kavori' -I'" + s_prefix +
                                    "/include/kvnetconf' -I'" + s_prefix + "/include' -x c++ -",
                                120);
    EXPECT_EQ(compile.status, 0) << compile.output;
  }
}

TEST_F(InstallTest, ProgramsBuildAgainstTheLibrariesWithPkgConfigOnly) {
  setenv("PKG_CONFIG_PATH", (s_prefix + "/lib/pkgconfig").c_str(), 1);
  for (const PkgConfigProgram& c : kPkgConfigPrograms) {
    SCOPED_TRACE(c.package);
    ShellResult flags = Shell(std::string("pkg-config --cflags --libs ") + c.package, 60);
    ASSERT_EQ(flags.status, 0) << flags.output;
    ShellResult libdir = Shell(std::string("pkg-config --variable=libdir ") + c.package, 60);
    ASSERT_EQ(libdir.status, 0) << libdir.output;
    while (!flags.output.empty() && flags.output.back() == '\n') flags.output.pop_back();
    while (!libdir.output.empty() && libdir.output.back() == '\n') libdir.output.pop_back();

    std::string dir = s_host->directory() + "/" + c.package;
    ASSERT_EQ(Shell("mkdir -p '" + dir + "'").status, 0);
    std::ofstream(dir + "/main.cpp") << c.program;
    ShellResult build = Shell(std::string("'" KV_CXX "' -std=c++17 " KV_SANITIZER_FLAGS " -o '") + dir + "/main' '" +
                              dir + "/main.cpp' " + flags.output + " -Wl,-rpath," + libdir.output);
    ASSERT_EQ(build.status, 0) << build.output;
    ShellResult run = Shell("'" + dir + "/main'", 60);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
  }
}

}  // namespace
