// The Debian packages as an administrator meets them. `./kv package` builds them and lintian
// must find nothing to warn about; they are installed into a throwaway copy of this machine
// (throwaway_root.sh: the machine itself is never changed), the unit passes systemd-analyze, the
// copy boots and systemd runs the service as its user from the installed configuration, programs
// build against the development package, and removal keeps the administrator's files while purge
// leaves nothing.
//
// The tests run in order, on one install: each step starts from what the one before left.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kvhost_json.h"
#include "pkg_config_programs.h"
#include "temp_dir.h"

namespace {

const char* const kPackages[] = {"kavori-extensions", "kavori-extensions-dev", "libkavori7", "libkvnetconf7",
                                 "libkvmodbus1"};

std::string SourceRoot() {
  const char* root = getenv("KV_SOURCE_ROOT");
  return root != nullptr ? root : "";
}

kvtest::RunResult Shell(const std::string& command, int seconds) {
  return kvtest::Run({"/bin/sh", "-c", command + " 2>&1"}, seconds * 1000);
}

// The value of the first output line "key: value", or "" when there is none.
std::string Field(const std::string& output, const std::string& key) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PackageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_root = new kvtest::TempDir("kv-package");
    s_debs = SourceRoot() + "/build-package/debs";
    if (geteuid() == 0) s_build = Shell("'" + SourceRoot() + "/kv' package", 2100);
  }
  static void TearDownTestSuite() {
    delete s_root;
    s_root = nullptr;
  }
  void SetUp() override {
    // A throwaway root needs mount namespaces; CI and the project's machines run as root.
    if (geteuid() != 0) GTEST_SKIP() << "installing into a throwaway root needs root";
    ASSERT_TRUE(s_build.exited && s_build.exitCode == 0) << s_build.output;
  }

  // Runs `script` in the throwaway root; with `boot`, as a service of the booted root.
  static kvtest::RunResult InRoot(const std::string& script, bool boot = false, int seconds = 300) {
    std::vector<std::string> argv{"/bin/sh", KV_PACKAGE_TEST_DIR "/throwaway_root.sh", s_root->path(), s_debs};
    if (boot) argv.push_back("--boot");
    argv.push_back(script);
    return kvtest::Run(argv, seconds * 1000);
  }

  // The .deb of `package` in the output folder, or "".
  static std::string Deb(const std::string& package) {
    for (const std::string& name : kvtest::ListNames(s_debs))
      if (name.rfind(package + "_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
        return s_debs + "/" + name;
    return "";
  }

  static kvtest::TempDir* s_root;
  static std::string s_debs;
  static kvtest::RunResult s_build;
  static bool s_installed;
};
kvtest::TempDir* PackageTest::s_root = nullptr;
std::string PackageTest::s_debs;
kvtest::RunResult PackageTest::s_build;
bool PackageTest::s_installed = false;

TEST_F(PackageTest, EveryPackageIsBuiltWithItsDebugSymbolsAndLintianFindsNothing) {
  for (const char* package : kPackages) {
    EXPECT_NE(Deb(package), "") << package;
    // Headers and links have no debug symbols; every package with binaries has them apart.
    if (std::string(package) != "kavori-extensions-dev") {
      EXPECT_NE(Deb(std::string(package) + "-dbgsym"), "") << package << "-dbgsym";
    }
  }
  // ./kv package fails on lintian errors and warnings; its log is in the output.
  std::istringstream lines(s_build.output);
  std::string line;
  while (std::getline(lines, line)) EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
}

struct ElfCase {
  const char* package;
  const char* path;    // glob inside the unpacked packages
  const char* soname;  // expected SONAME, or nullptr for a program or module
};

const ElfCase kElfCases[] = {
    {"kavori-extensions", "usr/bin/kvhost", nullptr},
    {"kavori-extensions", "usr/bin/kvcrashsrv", nullptr},
    {"kavori-extensions", "usr/lib/*/kavori/modules/prometheus.kvx", nullptr},
    {"libkavori7", "usr/lib/*/libkavori.so.7.*", "libkavori.so.7"},
    {"libkavori7", "usr/lib/*/libkvagent.so.7.*", "libkvagent.so.7"},
    {"libkvnetconf7", "usr/lib/*/libkvnetconf.so.7.*", "libkvnetconf.so.7"},
    {"libkvmodbus1", "usr/lib/*/libkvmodbus.so.1.*", "libkvmodbus.so.1"},
};

// Binaries are stripped, their debug information is in the -dbgsym package under their build
// id, libraries carry versioned sonames, and the development files are in -dev only.
TEST_F(PackageTest, BinariesAreStrippedWithTheirDebugSymbolsApartAndLibrariesVersioned) {
  kvtest::TempDir tree("kv-package-tree");
  for (const ElfCase& c : kElfCases) {
    SCOPED_TRACE(c.path);
    const std::string dir = tree.path() + "/" + c.package;
    ASSERT_EQ(Shell("dpkg-deb -x '" + Deb(c.package) + "' '" + dir + "' && dpkg-deb -x '" +
                        Deb(std::string(c.package) + "-dbgsym") + "' '" + dir + "'",
                    120)
                  .exitCode,
              0);
    const std::string file = "$(echo " + dir + "/" + c.path + ")";
    kvtest::RunResult sections = Shell("readelf -S --wide " + file, 60);
    EXPECT_FALSE(Contains(sections.output, ".debug_info")) << "not stripped:\n" << sections.output;
    kvtest::RunResult notes = Shell("readelf -n " + file + " | sed -n 's/.*Build ID: *//p'", 60);
    std::string id = notes.output.substr(0, notes.output.find('\n'));
    ASSERT_GT(id.size(), 2u) << notes.output;
    const std::string debug = dir + "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    kvtest::RunResult debugSections = Shell("readelf -S --wide '" + debug + "'", 60);
    EXPECT_TRUE(Contains(debugSections.output, ".debug_info")) << debug << ":\n" << debugSections.output;
    if (c.soname != nullptr) {
      kvtest::RunResult dynamic = Shell("readelf -d " + file, 60);
      EXPECT_TRUE(Contains(dynamic.output, std::string("Library soname: [") + c.soname + "]")) << dynamic.output;
    }
  }
  kvtest::RunResult runtime = Shell("dpkg-deb -c '" + Deb("kavori-extensions") + "'", 60);
  kvtest::RunResult libs = Shell("dpkg-deb -c '" + Deb("libkvnetconf7") + "'", 60);
  kvtest::RunResult dev = Shell("dpkg-deb -c '" + Deb("kavori-extensions-dev") + "'", 60);
  EXPECT_FALSE(Contains(runtime.output, "/usr/include/")) << runtime.output;
  // The module guides name these examples.
  for (const char* f : {"agent.conf", "gps.conf", "netconf.conf", "weather.conf"})
    EXPECT_TRUE(Contains(runtime.output, std::string("/usr/share/doc/kavori-extensions/examples/") + f))
        << f << "\n" << runtime.output;
  EXPECT_FALSE(Contains(libs.output, "libkvnetconf.so ")) << libs.output;
  for (const char* f : {"/usr/include/kvnetconf/netconf.h", "/usr/include/kavori/kv_agent.h", "/usr/include/kvmodbus.h",
                        "/pkgconfig/kvnetconf.pc", "/pkgconfig/kvmodbus.pc", "/libkvnetconf.so -> libkvnetconf.so.7",
                        "/libkvmodbus.so -> libkvmodbus.so.1"})
    EXPECT_TRUE(Contains(dev.output, f)) << f << "\n" << dev.output;
}

TEST_F(PackageTest, InstallMakesTheServiceUserAndProtectsTheConfiguration) {
  kvtest::RunResult r = InRoot(R"sh(dpkg -i /tmp/debs/*.deb
echo "user: $(getent passwd kavori)"
echo "config: $(stat -c '%U:%G:%a' /etc/kavori/agent.conf)"
echo "conffiles: $(dpkg-query -W -f='${Conffiles}' kavori-extensions | awk '{print $1}' | tr '\n' ' ')"
echo "libraries: $(ldconfig -p | awk '/libk(avori|vagent|vnetconf|vmodbus)[.]so[.]/ {print $1}' | tr '\n' ' ')"
echo "enabled: $(readlink /etc/systemd/system/multi-user.target.wants/kavori.service)"
)sh");
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
  s_installed = true;

  // kavori:x:UID:GID:...:/var/lib/kavori:/usr/sbin/nologin, a system account.
  std::vector<std::string> user;
  std::istringstream fields(Field(r.output, "user"));
  for (std::string f; std::getline(fields, f, ':');) user.push_back(f);
  ASSERT_EQ(user.size(), 7u) << r.output;
  EXPECT_LT(std::stoi(user[2]), 1000) << r.output;
  EXPECT_EQ(user[5], "/var/lib/kavori");
  EXPECT_EQ(user[6], "/usr/sbin/nologin");
  // Passwords and tokens in the configuration are for root and the service only.
  EXPECT_EQ(Field(r.output, "config"), "root:kavori:640");
  EXPECT_EQ(Field(r.output, "conffiles"), "/etc/default/kavori /etc/kavori/agent.conf ");
  for (const char* lib : {"libkavori.so.7", "libkvagent.so.7", "libkvnetconf.so.7", "libkvmodbus.so.1"})
    EXPECT_TRUE(Contains(Field(r.output, "libraries"), lib)) << lib << "\n" << r.output;
  EXPECT_EQ(Field(r.output, "enabled"), "/lib/systemd/system/kavori.service");
}

TEST_F(PackageTest, TheUnitPassesSystemdAnalyze) {
  ASSERT_TRUE(s_installed);
  // verify exits 0 on settings it ignores, so anything it says is a finding.
  kvtest::RunResult verify = InRoot("systemd-analyze verify /lib/systemd/system/kavori.service");
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
  kvtest::RunResult security =
      InRoot("systemd-analyze security --offline=yes --no-pager /lib/systemd/system/kavori.service");
  const std::string overall = Field(security.output, "→ Overall exposure level for kavori.service");
  ASSERT_NE(overall, "") << security.output;
  for (const char* bad : {"MEDIUM", "EXPOSED", "UNSAFE"}) EXPECT_FALSE(Contains(overall, bad)) << overall;
}

// Runs in the booted copy, as a service after kavori.service: what an administrator would do
// with systemctl and journalctl, and what the service's process looks like.
const char* const kServiceCheck = R"sh(api() {
  tries=0
  until curl -sf http://127.0.0.1:7470/v1/modules >/kvtest/modules; do
    tries=$((tries + 1)); [ $tries -lt 300 ] || return 0; sleep 0.1
  done
}
pid() { systemctl show -p MainPID --value kavori; }
api
echo "active: $(systemctl is-active kavori)"
echo "modules: $(cat /kvtest/modules)"
echo "targets: $(curl -s 'http://127.0.0.1:7470/v1/list?name=Prometheus.Targets')"
first=$(pid)
echo "process: $(sed -n 's/^\(Uid\|Groups\|NoNewPrivs\|Seccomp\|CapEff\):\t*//p' /proc/$first/status | tr '\t\n' ' |')"
echo "expected: $(id -u kavori) $(getent group dialout | cut -d: -f3)"
echo "state: $(stat -c '%n %U %a' /var/lib/kavori /var/lib/kavori/weather /var/lib/kavori/dumps | tr '\n' '|')"
echo "journal: $(journalctl -u kavori -o cat --no-pager | tr '\n' '|')"
echo "reload: $(systemctl reload kavori 2>&1 && echo accepted)"
echo 'ARGS="-l /var/log/kavori/kvhost.log"' >>/etc/default/kavori
systemctl reload-or-restart kavori
api
echo "restarted: $(systemctl is-active kavori) $([ "$(pid)" != "$first" ] && echo by a new process)"
systemctl stop kavori
echo "stopped: $(systemctl is-active kavori) $(systemctl show -p ExecMainStatus --value kavori)"
echo "log: $(tr '\n' '|' </var/log/kavori/kvhost.log)"
)sh";

// The real unit under the real systemd, in a booted copy of this machine (systemd-nspawn).
TEST_F(PackageTest, TheServiceRunsAsItsUserUnderSystemd) {
  ASSERT_TRUE(s_installed);
  kvtest::RunResult r = InRoot(kServiceCheck, true, 240);
  ASSERT_EQ(Field(r.output, "check exit"), "0") << r.output;

  EXPECT_EQ(Field(r.output, "active"), "active") << r.output;
  kvtest::Json modules = kvtest::ParseJson(Field(r.output, "modules"));
  ASSERT_TRUE(modules) << r.output;
  json_t* list = json_object_get(modules.get(), "modules");
  ASSERT_EQ(json_array_size(list), 1u) << r.output;
  EXPECT_EQ(kvtest::JsonString(json_array_get(list, 0), "name"), "PROMETHEUS");
  kvtest::Json targets = kvtest::ParseJson(Field(r.output, "targets"));
  EXPECT_EQ(kvtest::JsonString(targets.get(), "result"), "Success") << r.output;

  // Its own user and the serial ports' group; no privileges, a system call filter (mode 2).
  std::istringstream expected(Field(r.output, "expected"));
  std::string uid, dialout;
  expected >> uid >> dialout;
  std::vector<std::string> process;  // Uid, Groups, CapEff, NoNewPrivs, Seccomp
  std::istringstream status(Field(r.output, "process"));
  for (std::string f; std::getline(status, f, '|');) process.push_back(f);
  ASSERT_EQ(process.size(), 5u) << r.output;
  EXPECT_EQ(process[0], uid + " " + uid + " " + uid + " " + uid);
  EXPECT_TRUE(Contains(" " + process[1], " " + dialout + " ")) << process[1];
  EXPECT_EQ(process[2], "0000000000000000");
  EXPECT_EQ(process[3], "1");
  EXPECT_EQ(process[4], "2");
  EXPECT_EQ(Field(r.output, "state"),
            "/var/lib/kavori kavori 750|/var/lib/kavori/weather kavori 750|/var/lib/kavori/dumps kavori 750|");
  const std::string journal = Field(r.output, "journal");
  EXPECT_TRUE(Contains(journal, "kvhost ready (1 modules)")) << journal;
  EXPECT_FALSE(Contains(journal, "*W*") || Contains(journal, "*E*")) << journal;

  // kvhost cannot reread its configuration: reload is refused, reload-or-restart restarts, and
  // the restart takes the options of /etc/default/kavori (here: the log into its own folder).
  EXPECT_TRUE(Contains(Field(r.output, "reload"), "not applicable")) << r.output;
  EXPECT_EQ(Field(r.output, "restarted"), "active by a new process") << r.output;
  EXPECT_EQ(Field(r.output, "stopped"), "inactive 0") << r.output;
  const std::string log = Field(r.output, "log");
  EXPECT_TRUE(Contains(log, "kvhost ready (1 modules)")) << log;
  EXPECT_TRUE(Contains(log, "kvhost stopped")) << log;
}

TEST_F(PackageTest, ProgramsBuildAgainstTheDevelopmentPackage) {
  ASSERT_TRUE(s_installed);
  for (const PkgConfigProgram& p : kPkgConfigPrograms) {
    SCOPED_TRACE(p.package);
    // No -L, -I or rpath of our own: only what pkg-config and the system's search paths give.
    std::string script = "cd /tmp && cat >main.cpp <<'EOF'\n" + std::string(p.program) +
                         "\nEOF\n"
                         "c++ -std=c++17 -o main main.cpp $(pkg-config --cflags --libs " +
                         p.package + ")\n./main\n";
    kvtest::RunResult r = InRoot(script, false, 180);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, p.expected)) << r.output;
  }
}

TEST_F(PackageTest, RemoveKeepsTheAdministratorsFilesAndPurgeLeavesNothing) {
  ASSERT_TRUE(s_installed);
  kvtest::RunResult r = InRoot(R"sh(echo "# the administrator's line" >> /etc/kavori/agent.conf
dpkg -i /tmp/debs/kavori-extensions_*.deb >/dev/null
echo "reinstalled: $(tail -n 1 /etc/kavori/agent.conf)"
dpkg --remove kavori-extensions-dbgsym kavori-extensions >/dev/null
echo "removed: $(dpkg-query -W -f='${db:Status-Abbrev}' kavori-extensions) $(getent passwd kavori | cut -d: -f1)"
echo "kept: $(ls /etc/kavori/agent.conf /etc/default/kavori /usr/bin/kvhost 2>/dev/null | tr '\n' ' ')"
dpkg --purge kavori-extensions
echo "purged user: $(getent passwd kavori) $(getent group kavori)"
echo "purged files: $(ls -d /etc/kavori /etc/default/kavori /var/lib/kavori /var/log/kavori \
  /etc/systemd/system/multi-user.target.wants/kavori.service 2>/dev/null | tr '\n' ' ')"
echo "purged override: $(dpkg-statoverride --list | grep kavori || true)"
dpkg --purge kavori-extensions-dev libkavori7 libkavori7-dbgsym libkvnetconf7 libkvnetconf7-dbgsym \
  libkvmodbus1 libkvmodbus1-dbgsym >/dev/null
echo "left: $(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' \
  | awk 'substr($1, 2, 1) != "n" && $2 ~ /^(kavori-extensions|libkavori7|libkvnetconf7|libkvmodbus1)/' | tr '\n' ' ')"
)sh");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // An edited conffile survives the package being installed again.
  EXPECT_EQ(Field(r.output, "reinstalled"), "# the administrator's line");
  // Removal: configuration files and the user stay, the programs go.
  EXPECT_EQ(Field(r.output, "removed"), "rc  kavori");
  EXPECT_EQ(Field(r.output, "kept"), "/etc/default/kavori /etc/kavori/agent.conf ");
  // Purge: user, group, configuration, state, logs, ownership override and enablement go.
  EXPECT_EQ(Field(r.output, "purged user"), " ") << r.output;
  EXPECT_EQ(Field(r.output, "purged files"), "") << r.output;
  EXPECT_EQ(Field(r.output, "purged override"), "") << r.output;
  EXPECT_EQ(Field(r.output, "left"), "") << r.output;

  // Whatever the packages changed outside dpkg's own records is back as the machine has it. The
  // account files are the exception: other tests on this machine may add accounts to them while
  // this one runs, so they are checked for the service's own entries only.
  kvtest::RunResult changed = Shell(
      "cd '" + s_root->path() +
          "/upper' && find . ! -type d ! -path './var/lib/dpkg/*' ! -path './var/log/*' ! -path './var/cache/*'"
          " ! -path './etc/ld.so.cache' ! -path './etc/*-' ! -path './etc/.pwd.lock'"
          " ! -path './etc/passwd' ! -path './etc/group' ! -path './etc/shadow' ! -path './etc/gshadow'"
          " | while read -r f; do cmp -s \"$f\" \"/$f\" || echo \"$f\"; done",
      120);
  EXPECT_EQ(changed.output, "") << "left behind or changed by the packages";
  kvtest::RunResult accounts = Shell("cd '" + s_root->path() +
                                         "/upper/etc' && for f in passwd group shadow gshadow; do"
                                         " [ ! -f \"$f\" ] || grep -H '^kavori:' \"$f\"; done; true",
                                     60);
  EXPECT_EQ(accounts.output, "") << "account entries left behind by the packages";
}

}  // namespace
