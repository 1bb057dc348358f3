// gps.kvx in kvhost against gpsd as an independent NMEA decoder. The same sentences go to
// two pseudo-terminals: one read by gpsd (its reports collected with gpspipe -w), one by the
// module inside a kvhost process (values read through kvhost's HTTP API). For every epoch
// gpsd reports, position, altitude above mean sea level, speed, fix mode, satellites in view
// and dilution of precision must agree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jansson.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "gps_fixture.h"
#include "kvhost_json.h"
#include "kvhost_process.h"
#include "nmea_test_util.h"

using kvtest::KvhostProcess;

extern char** environ;

namespace {

// A pseudo-terminal pair; the test writes to the master, a reader opens the slave's path.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  bool open() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    struct termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    path = name;
    return true;
  }
  bool write(const std::string& data) const {
    return ::write(master, data.data(), data.size()) == (ssize_t)data.size();
  }
  ~Pty() {
    if (master != -1) close(master);
    if (slave != -1) close(slave);
  }
};

// A child process with its output in a file; stopped by its pid, every wait bounded.
class Child {
public:
  bool start(const std::vector<std::string>& args, const std::string& output) {
    m_pid = kvtest::Spawn(args, output, output + ".err");
    return m_pid > 0;
  }
  bool running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
  void stop() {
    if (m_pid > 0) kvtest::Stop(m_pid, SIGTERM, 5000);
    m_pid = -1;
  }
  ~Child() { stop(); }

private:
  pid_t m_pid = -1;
};

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

using kvtest::ReadFile;

struct Epoch {
  int second;
  bool fix;
  std::string latitude;   // ddmm.mmm, north
  std::string longitude;  // dddmm.mmm, east
  std::string altitude;
  double knots;
  std::string nmea;
  std::string kmh;  // the VTG's km/h field, as the module serves it: the epoch's marker
};

std::string FormatKmh(double knots) {
  char text[32];
  snprintf(text, sizeof(text), "%.3f", knots * 1.852);
  return text;
}

// A GPS + GLONASS receiver: combined (GN) GGA, GSA, RMC and VTG, separate GSV groups.
Epoch FixEpoch(int second, const std::string& lat, const std::string& lon, const std::string& alt, double knots) {
  char t[16];
  snprintf(t, sizeof(t), "1200%02d.00", second);
  char kn[16];
  snprintf(kn, sizeof(kn), "%.1f", knots);
  Epoch e{second, true, lat, lon, alt, knots, "", FormatKmh(knots)};
  e.nmea =
      Nmea(std::string("GNGGA,") + t + "," + lat + ",N," + lon + ",E,1,08,0.9," + alt + ",M,46.9,M,,") +
      Nmea("GNGSA,A,3,04,05,09,12,,,,,,,,,1.5,0.9,1.2,1") + Nmea("GNGSA,A,3,65,66,67,,,,,,,,,,1.5,0.9,1.2,2") +
      Nmea("GPGSV,3,1,10,01,40,083,46,02,40,083,46,03,40,083,46,04,40,083,46") +
      Nmea("GPGSV,3,2,10,05,40,083,46,06,40,083,46,07,40,083,46,08,40,083,46") +
      Nmea("GPGSV,3,3,10,09,40,083,46,10,40,083,46") +
      Nmea("GLGSV,2,1,07,65,40,083,46,66,40,083,46,67,40,083,46,68,40,083,46") +
      Nmea("GLGSV,2,2,07,69,40,083,46,70,40,083,46,71,40,083,46") +
      Nmea(std::string("GNRMC,") + t + ",A," + lat + ",N," + lon + ",E," + kn + ",084.4," + Today() + ",003.1,W,A") +
      Nmea(std::string("GNVTG,084.4,T,081.3,M,") + kn + ",N," + e.kmh + ",K,A");
  return e;
}

// No fix: empty position, status V; the receiver still sees satellites.
Epoch NoFixEpoch(int second) {
  char t[16];
  snprintf(t, sizeof(t), "1200%02d.00", second);
  Epoch e{second, false, "", "", "", 0, "", "0.0"};
  e.nmea = Nmea(std::string("GNGGA,") + t + ",,,,,0,00,99.99,,,,,,") +
           Nmea("GNGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99,1") +
           Nmea("GPGSV,3,1,10,01,40,083,,02,40,083,,03,40,083,,04,40,083,") +
           Nmea("GPGSV,3,2,10,05,40,083,,06,40,083,,07,40,083,,08,40,083,") +
           Nmea("GPGSV,3,3,10,09,40,083,,10,40,083,") + Nmea("GLGSV,1,1,02,65,40,083,,66,40,083,") +
           Nmea(std::string("GNRMC,") + t + ",V,,,,,,," + Today() + ",,,N") + Nmea("GNVTG,,T,,M,,N,,K,N");
  return e;
}

// What the module served after an epoch.
struct ModuleSample {
  double latitude, longitude, elevation, speedKmh, hdop, vdop;
  int fix, inView;
};

// What gpsd reported for one time: its last TPV and the SKY in force then.
struct GpsdReport {
  json_t* tpv = nullptr;
  json_t* sky = nullptr;
};

std::string TpvSecond(json_t* tpv) {
  const char* time = json_string_value(json_object_get(tpv, "time"));
  return time != nullptr ? std::string(time).substr(17, 2) : "";
}

double Number(json_t* object, const char* key) {
  json_t* v = json_object_get(object, key);
  return v != nullptr ? json_number_value(v) : NAN;
}

class GpsdInterop : public ::testing::Test {
protected:
  std::string metric(const std::string& name) {
    std::string body;
    if (kvhost.query("metric", name, &body, 5000) != 200) return "";
    kvtest::Json root = kvtest::ParseJson(body);
    if (kvtest::JsonString(root.get(), "result") != "Success") return "";
    return kvtest::JsonString(root.get(), "value");
  }

  bool startGpsd() {
    for (int attempt = 0; attempt < 3; attempt++) {
      gpsdPort = FreePort();
      gpsd.stop();
      if (!gpsd.start({"/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(gpsdPort), gpsdPty.path},
                      dir.path() + "/gpsd.out"))
        continue;
      if (WaitUntil([&] { return Accepts(gpsdPort) || !gpsd.running(); }, 10000) && gpsd.running()) return true;
    }
    return false;
  }

  TempDir dir;
  Pty gpsdPty, modulePty;
  Child gpsd, gpspipe;
  uint16_t gpsdPort = 0;
  KvhostProcess kvhost;
};

TEST_F(GpsdInterop, ModuleAgreesWithGpsd) {
  ASSERT_EQ(0, access("/usr/sbin/gpsd", X_OK)) << "gpsd is not installed (Debian package gpsd)";
  ASSERT_EQ(0, access("/usr/bin/gpspipe", X_OK)) << "gpspipe is not installed (Debian package gpsd-clients)";
  ASSERT_TRUE(gpsdPty.open());
  ASSERT_TRUE(modulePty.open());
  ASSERT_TRUE(startGpsd()) << ReadFile(dir.path() + "/gpsd.out.err");
  std::string pipeOut = dir.path() + "/gpspipe.json";
  ASSERT_TRUE(gpspipe.start({"/usr/bin/gpspipe", "-w", "127.0.0.1:" + std::to_string(gpsdPort)}, pipeOut));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(pipeOut).find("\"class\":\"WATCH\"") != std::string::npos; }, 10000))
      << ReadFile(pipeOut + ".err");

  ASSERT_TRUE(
      kvhost.start("[Agent]\nListenPort = 0\nModule = gps.kvx\n[GPS]\nDevice = " + modulePty.path + ",9600,8,N,1\n"))
      << kvhost.log();

  // Two epochs per position (gpsd sends partial reports first), then no fix.
  std::vector<Epoch> epochs = {
      FixEpoch(0, "4807.038", "01131.000", "545.4", 10.0),
      FixEpoch(1, "4807.038", "01131.000", "545.4", 10.5),
      FixEpoch(2, "4808.100", "01132.250", "600.0", 20.0),
      FixEpoch(3, "4808.100", "01132.250", "600.0", 20.5),
      FixEpoch(4, "4759.994", "00959.999", "12.3", 0.0),
      FixEpoch(5, "4759.994", "00959.999", "12.3", 0.1),
      NoFixEpoch(6),
      NoFixEpoch(7),
  };
  std::map<std::string, ModuleSample> samples;
  for (const Epoch& e : epochs) {
    ASSERT_TRUE(gpsdPty.write(e.nmea));
    ASSERT_TRUE(modulePty.write(e.nmea));
    // The VTG ends the epoch: once the module serves its speed, the epoch is in.
    std::string expectedSpeed = e.kmh;
    while (expectedSpeed.size() > 3 && expectedSpeed.back() == '0' && expectedSpeed[expectedSpeed.size() - 2] != '.')
      expectedSpeed.pop_back();
    ASSERT_TRUE(
        WaitUntil([&] { return metric("GPS.Speed") == expectedSpeed && (e.fix || metric("GPS.Fix") == "1"); }, 10000))
        << "epoch " << e.second << ": speed " << metric("GPS.Speed");
    ModuleSample s;
    s.latitude = atof(metric("GPS.Latitude").c_str());
    s.longitude = atof(metric("GPS.Longitude").c_str());
    s.elevation = atof(metric("GPS.Elevation").c_str());
    s.speedKmh = atof(metric("GPS.Speed").c_str());
    s.hdop = atof(metric("GPS.HDOP").c_str());
    s.vdop = atof(metric("GPS.VDOP").c_str());
    s.fix = atoi(metric("GPS.Fix").c_str());
    s.inView = atoi(metric("GPS.Satellites.InView").c_str());
    char second[4];
    snprintf(second, sizeof(second), "%02d", e.second);
    samples[second] = s;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // gpsd tells epochs apart by time
  }
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(pipeOut).find("T12:00:07") != std::string::npos; }, 10000))
      << ReadFile(pipeOut);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last SKY
  gpspipe.stop();
  gpsd.stop();

  // gpsd's reports per time: the last TPV of that time and the SKY in force when it was
  // sent (gpsd sends the SKY of an epoch after its GSV groups, before the epoch's TPV).
  std::vector<json_t*> objects;
  std::istringstream lines(ReadFile(pipeOut));
  std::string line;
  std::map<std::string, GpsdReport> reports;
  json_t* lastSky = nullptr;
  for (; std::getline(lines, line);) {
    json_t* o = json_loads(line.c_str(), 0, nullptr);
    if (o == nullptr) continue;
    objects.push_back(o);
    std::string cls =
        json_string_value(json_object_get(o, "class")) ? json_string_value(json_object_get(o, "class")) : "";
    if (cls == "TPV" && !TpvSecond(o).empty())
      reports[TpvSecond(o)] = {o, lastSky};
    else if (cls == "SKY")
      lastSky = o;
  }
  ASSERT_GE(reports.size(), 6u) << ReadFile(pipeOut);

  int compared = 0, skyCompared = 0;
  for (const auto& [second, report] : reports) {
    ASSERT_TRUE(samples.count(second)) << "gpsd reported a time never sent: " << second;
    const ModuleSample& s = samples[second];
    SCOPED_TRACE("12:00:" + second);
    int mode = static_cast<int>(Number(report.tpv, "mode"));
    EXPECT_EQ(mode, s.fix);
    if (mode >= 2) {
      EXPECT_NEAR(Number(report.tpv, "lat"), s.latitude, 1e-6);
      EXPECT_NEAR(Number(report.tpv, "lon"), s.longitude, 1e-6);
      EXPECT_NEAR(Number(report.tpv, "altMSL"), s.elevation, 1e-3);
      EXPECT_NEAR(Number(report.tpv, "speed"), s.speedKmh / 3.6, 0.002);  // gpsd: m/s, 3 decimals
    }
    if (report.sky != nullptr) {
      EXPECT_EQ(static_cast<int>(Number(report.sky, "nSat")), s.inView);
      EXPECT_NEAR(Number(report.sky, "hdop"), s.hdop, 0.005);
      EXPECT_NEAR(Number(report.sky, "vdop"), s.vdop, 0.005);
      skyCompared++;
    }
    compared++;
  }
  EXPECT_GE(compared, 6);
  // Satellites in view, HDOP and VDOP are compared only where gpsd had sent a SKY; it sends
  // one per epoch, so at most the very first report may lack it.
  EXPECT_GE(skyCompared, compared - 1);
  // Both sides went through a position change and a loss of fix.
  EXPECT_TRUE(reports.count("03") && reports.count("07"));
  for (json_t* o : objects) json_decref(o);
  EXPECT_EQ(0, kvhost.stop());
}

}  // namespace
