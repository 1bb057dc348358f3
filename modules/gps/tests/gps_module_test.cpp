// gps.kvx end to end: a pseudo-terminal plays the receiver (bursts about once a second,
// sentences split across writes, line noise, silence, unplugging), the module is loaded in
// process as kvhost loads it (kvtest::InProcessModule) and its handlers are called through
// kvhost's dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "gps_fixture.h"
#include "nmea_test_util.h"

namespace {

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

// Each char becomes one wchar_t of the same value.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// One epoch of a GPS + GLONASS receiver at the given latitude minutes (48 degrees N).
std::string Epoch(int second, const std::string& latitude, const std::string& hdop = "0.9") {
  // The time is written as "1200SS.00", so second 5 becomes "120005.00".
  char time[16];
  snprintf(time, sizeof(time), "1200%02d.00", second);
  std::string t = time;
  // GGA gives 8 satellites in use and the HDOP. The GP and GL GSV groups report 10 and 7 in view,
  // 17 in all. RMC gives the course 084.4, and VTG gives the speed 041.5 km/h.
  return Nmea("GPGGA," + t + "," + latitude + ",N,01131.000,E,1,08," + hdop + ",545.4,M,46.9,M,,") +
         Nmea("GNGSA,A,3,04,05,09,12,24,,,,,,,,1.5," + hdop + ",1.2") +
         Nmea("GPGSV,3,1,10,01,40,083,46,02,40,083,46,03,40,083,46,04,40,083,46") +
         Nmea("GPGSV,3,2,10,05,40,083,46,06,40,083,46,07,40,083,46,08,40,083,46") +
         Nmea("GPGSV,3,3,10,09,40,083,46,10,40,083,46") +
         Nmea("GLGSV,2,1,07,65,40,083,46,66,40,083,46,67,40,083,46,68,40,083,46") +
         Nmea("GLGSV,2,2,07,69,40,083,46,70,40,083,46,71,40,083,46") +
         Nmea("GPRMC," + t + ",A," + latitude + ",N,01131.000,E,022.4,084.4," + Today() + ",003.1,W,A") +
         Nmea("GPVTG,084.4,T,081.3,M,022.4,N,041.5,K,A");
}

// Writes like a receiver on a slow line: every sentence in three pieces, so that sentences
// are split across reads, with line noise before every third one (binary bytes, stray text,
// a sentence cut off by the next "$", an empty line).
void SendBurst(PtyReceiver& rx, const std::string& burst) {
  // Noise is picked in turn: with i % 3 == 1, i = 1, 4, 7, 10 gives entries 0, 1, 2, 3, then the
  // cycle repeats.
  static const char* noise[] = {"\xff\xfe\x01 garbage\r\n", "%%", "$GPGGA,1200", "\r\n"};
  size_t start = 0;
  for (int i = 0; start < burst.size(); i++) {
    // The burst must be made of CR LF-ended sentences: end falls one past the line end, so s is
    // one whole sentence.
    size_t end = burst.find("\r\n", start) + 2;
    std::string s = burst.substr(start, end - start);
    if (i % 3 == 1) {
      // A failed ASSERT in a void helper returns only from SendBurst, so the calling test keeps
      // running and fails later on its own waits.
      ASSERT_TRUE(rx.write(noise[(i / 3) % 4]));
    }
    // The first cut moves by i % 5 so the split point differs between sentences. For a 60-byte
    // sentence at i = 7, cut1 = 22 and cut2 = 40, giving pieces of 22, 18 and 20 bytes.
    size_t cut1 = s.size() / 3 + i % 5;
    size_t cut2 = 2 * s.size() / 3;
    ASSERT_TRUE(rx.write(s.substr(0, cut1)));
    // The short pauses make it likely that the module's reads return between pieces, so it must
    // join partial sentences.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(rx.write(s.substr(cut1, cut2 - cut1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(rx.write(s.substr(cut2)));
    start = end;
  }
}

class GpsModuleTest : public ::testing::Test {
protected:
  // The link path depends on the temporary directory, so the receiver is made here. Members are
  // destroyed in reverse order: rx unplugs, then the module stops, then the directory goes.
  void SetUp() override { rx = std::make_unique<PtyReceiver>(dir.path() + "/ttyGPS"); }

  bool startWithReceiver(const Values& extra = {}) {
    // The receiver is plugged in first so the link exists when the module opens the port during
    // initialisation.
    if (!rx->plugIn()) return false;
    Values values = {{L"/GPS/Device", Wide(rx->linkPath()) + L",9600,8,N,1"}};
    // Extra values come after Device, so a test's own Device entry would be the second one and
    // would not be used.
    values.insert(values.end(), extra.begin(), extra.end());
    return module.start(values);
  }

  bool waitForLatitude(const std::wstring& expected) {
    // value() returns empty text unless the handler succeeds, so a failing metric keeps the wait
    // going until the 10-second bound.
    return WaitUntil([&] { return module.value(L"GPS.Latitude") == expected; }, 10000);
  }

  TempDir dir;
  GpsModule module;
  std::unique_ptr<PtyReceiver> rx;
};

TEST_F(GpsModuleTest, BurstsServeEveryMetric) {
  ASSERT_TRUE(startWithReceiver());
  time_t before = time(nullptr);
  SendBurst(*rx, Epoch(0, "4807.038"));
  // 4807.038 gives 48 + 7.038 / 60 = 48.1173.
  ASSERT_TRUE(waitForLatitude(L"48.1173")) << "latitude is " << module.value(L"GPS.Latitude").c_str();
  // Spaces the bursts about a second apart, as a receiver sends them.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  SendBurst(*rx, Epoch(1, "4807.098"));
  // 4807.098 gives 48 + 7.098 / 60 = 48.1183.
  ASSERT_TRUE(waitForLatitude(L"48.1183"));
  // The VTG is the last sentence of the epoch: once it is in, everything is.
  ASSERT_TRUE(WaitUntil([&] { return module.value(L"GPS.Speed") == L"41.5"; }, 10000));
  // The times taken before the first burst and here bracket the timestamp in LocationData.
  time_t after = time(nullptr);

  struct {
    const wchar_t* name;
    const wchar_t* value;
  } expected[] = {
      {L"GPS.Direction", L"84.4"},
      {L"GPS.Elevation", L"545.4"},
      {L"GPS.Fix", L"3"},
      {L"GPS.HDOP", L"0.9"},
      {L"GPS.Latitude", L"48.1183"},
      {L"GPS.LatitudeText", L"N 48\u00B0 07' 05.880\""},
      {L"GPS.Location", L"N 48\u00B0 07' 05.880\" E 011\u00B0 31' 00.000\""},
      {L"GPS.Longitude", L"11.516667"},
      {L"GPS.LongitudeText", L"E 011\u00B0 31' 00.000\""},
      {L"GPS.QualityIndicator", L"1"},
      {L"GPS.Satellites.InUse", L"8"},
      {L"GPS.Satellites.InView", L"17"},
      {L"GPS.Speed", L"41.5"},
      {L"GPS.VDOP", L"1.2"},
  };
  // The texts split minutes into seconds: 7.098 minutes is 7' and 0.098 x 60 = 05.880". Longitude
  // 11 + 31 / 60 is served as 11.516667. InView is 10 GP plus 7 GL, and InUse comes from the GGA
  // field, not from the GSA list.
  for (const auto& e : expected)
    EXPECT_EQ(std::wstring(e.value), module.value(e.name)) << std::string(e.name, e.name + wcslen(e.name));

  // quality, fix, degrees, accuracy (32 x 0.9 = 28.8, truncated), elevation, speed, course,
  // HDOP and the time of the last applied sentence.
  std::wstring data = module.value(L"GPS.LocationData");
  std::wstring prefix = L"1,3,48.118300,11.516667,28,545.400000,41.500000,84.400000,0.900000,";
  ASSERT_EQ(prefix, data.substr(0, prefix.size()));
  // After the prefix only the Unix time in seconds remains.
  long long stamp = std::stoll(data.substr(prefix.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(GpsModuleTest, SilenceRestartsThePortAndKeepsTheValues) {
  ASSERT_TRUE(startWithReceiver({{L"/GPS/UERE", L"10"}}));
  SendBurst(*rx, Epoch(0, "4807.038", "2.5"));
  ASSERT_TRUE(waitForLatitude(L"48.1173"));
  // Failures are counted first so that only those caused by the coming silence count.
  int failuresBefore = module.countLog(L"GPS receiver serial port read failure");
  // Longer than the 2-second read time-out.
  ASSERT_TRUE(
      WaitUntil([&] { return module.countLog(L"GPS receiver serial port read failure") > failuresBefore; }, 10000));
  // The read failure is logged at debug level 8.
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 8, L"GPS receiver serial port read failure"));
  // Restarting the port keeps the last latitude, HDOP and the accuracy derived from them.
  EXPECT_EQ(L"48.1173", module.value(L"GPS.Latitude"));
  EXPECT_EQ(L"2.5", module.value(L"GPS.HDOP"));
  EXPECT_EQ(0, module.value(L"GPS.LocationData").find(L"1,3,48.117300,11.516667,25,"));  // 10 x 2.5
  // The reopened port goes on reading.
  SendBurst(*rx, Epoch(3, "4808.038"));
  // 4808.038 gives 48 + 8.038 / 60 = 48.133967.
  EXPECT_TRUE(waitForLatitude(L"48.133967"));
}

TEST_F(GpsModuleTest, UnpluggedReceiverIsReopened) {
  ASSERT_TRUE(startWithReceiver());
  SendBurst(*rx, Epoch(0, "4807.038"));
  ASSERT_TRUE(waitForLatitude(L"48.1173"));
  rx->unplug();
  // With the link removed, every reopen attempt fails; three failures show that the thread keeps
  // retrying.
  ASSERT_TRUE(WaitUntil([&] { return module.countLog(L"Cannot open GPS receiver serial port") >= 3; }, 10000));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 7, L"Cannot open GPS receiver serial port"));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 8, L"GPS receiver serial port read failure"));
  EXPECT_EQ(L"48.1173", module.value(L"GPS.Latitude"));  // nothing expires
  ASSERT_TRUE(rx->plugIn());
  SendBurst(*rx, Epoch(5, "4809.000"));
  // 4809.000 gives 48 + 9 / 60 = 48.15.
  EXPECT_TRUE(waitForLatitude(L"48.15"));
}

TEST_F(GpsModuleTest, InitialisationLogAndLateReceiver) {
  // The receiver is not plugged in yet, so the link does not exist when the module starts. The
  // lowercase parity letter is logged as EVEN.
  std::wstring device = Wide(rx->linkPath()) + L",4800,7,e,2";
  // An unopenable port still lets initialisation succeed.
  ASSERT_TRUE(module.start({{L"/GPS/Device", device}}));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 1, L"Using serial port configuration \"" + device + L"\" for GPS receiver"));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 1,
                            L"Initialize serial communications for GPS receiver: port=\"" + Wide(rx->linkPath()) +
                                L"\", speed=4800, data=7, parity=EVEN, stop=2"));
  // The message as log watchers know it, then the port and the cause on a line of their own.
  std::vector<std::wstring> warnings;
  for (const LogLine& l : module.logs())
    if (l.severity == KVLOG_WARNING) warnings.push_back(l.text);
  // Exactly two warnings, in this order.
  EXPECT_EQ(warnings, (std::vector<std::wstring>{
                          L"Unable to open GPS receiver serial port",
                          L"GPS receiver serial port " + Wide(rx->linkPath()) + L": No such file or directory"}));
  EXPECT_EQ(device, module.value(L"GPS.SerialConfig"));
  // At least two failed attempts before the receiver appears, so the pickup comes from the
  // retrying thread.
  ASSERT_TRUE(WaitUntil([&] { return module.countLog(L"Cannot open GPS receiver serial port") >= 2; }, 10000));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 3, L"GPS poller thread started"));

  // The receiver appears later: the thread picks it up.
  ASSERT_TRUE(rx->plugIn());
  SendBurst(*rx, Epoch(0, "4807.038"));
  EXPECT_TRUE(waitForLatitude(L"48.1173"));
  // Exactly one reopen message, however many attempts failed before.
  EXPECT_EQ(1, module.countLog(L"GPS receiver serial port " + Wide(rx->linkPath()) + L" reopened"));
  module.stop();
  // The thread logs its end when the module is stopped.
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 3, L"GPS poller thread stopped"));
}

// Two Device values (for example in two [GPS] sections) and a misspelt key: the first Device is
// used and the log says so.
TEST_F(GpsModuleTest, DeviceGivenTwiceAndUnknownKeysAreReported) {
  std::wstring device = Wide(rx->linkPath()) + L",4800";
  // The first Device is the link and the second is a path that is never opened. UER is the
  // misspelt key.
  ASSERT_TRUE(module.start({{L"/GPS/Device", device}, {L"/GPS/Device", L"/dev/ttyS9"}, {L"/GPS/UER", L"5"}}));
  EXPECT_EQ(device, module.value(L"GPS.SerialConfig"));
  EXPECT_TRUE(module.hasLog(KVLOG_WARNING, 0,
                            L"GPS/Device is given 2 times; the value at line 0 is used: \"" + device + L"\""));
  EXPECT_TRUE(module.hasLog(KVLOG_WARNING, 0, L"Unknown key \"UER\" in [GPS] at line 0; did you mean \"UERE\"?"));
}

TEST_F(GpsModuleTest, PortOpenedAtInitialisation) {
  ASSERT_TRUE(startWithReceiver());
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 5, L"GPS receiver serial port opened"));
  EXPECT_TRUE(module.hasLog(KVLOG_INFO, 0, L"GPS receiver serial port initialized"));
  // Opening succeeded at initialisation, so neither a settings failure nor any Unable to open text
  // appears.
  EXPECT_EQ(0, module.countLog(L"Cannot set serial port parameters for GPS receiver"));
  for (const LogLine& l : module.logs())
    EXPECT_EQ(l.text.find(L"Unable to open"), std::wstring::npos) << String(l.text.c_str()).toUtf8();
}

// Settings the port cannot take are reported once; the module goes on with the port as it is.
TEST_F(GpsModuleTest, RejectedPortSettingsAreLoggedAndThePortStillRead) {
  ASSERT_TRUE(rx->plugIn());
  ASSERT_TRUE(module.start({{L"/GPS/Device", Wide(rx->linkPath()) + L",12345,8,N,1"}}));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 1,
                            L"Initialize serial communications for GPS receiver: port=\"" + Wide(rx->linkPath()) +
                                L"\", speed=12345, data=8, parity=NONE, stop=1"));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 5, L"GPS receiver serial port opened"));
  // The port refuses speed 12345. This is logged at debug level 5, and initialisation still
  // reports the port initialized.
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 5, L"Cannot set serial port parameters for GPS receiver"));
  EXPECT_TRUE(module.hasLog(KVLOG_INFO, 0, L"GPS receiver serial port initialized"));
  SendBurst(*rx, Epoch(0, "4807.038"));
  // The port as it was left still carries the raw receiver bytes.
  EXPECT_TRUE(waitForLatitude(L"48.1173"));
}

TEST(GpsModuleConfig, MissingDeviceFailsInitialisation) {
  GpsModule module;
  // Without a Device value initialisation fails and start returns false.
  EXPECT_FALSE(module.start({{L"/GPS/UERE", L"10"}}));
  EXPECT_TRUE(module.hasLog(KVLOG_ERROR, 0, L"GPS receiver device not specified"));
}

TEST(GpsModuleConfig, ResetStateAndEmptyDevice) {
  GpsModule module;
  // An empty Device is accepted. The port falls back to COM1: with 4800, 8, NONE, 1, while
  // SerialConfig serves the empty text as given.
  ASSERT_TRUE(module.start({{L"/GPS/Device", L""}}));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 1, L"Using serial port configuration \"COM1:\" for GPS receiver"));
  EXPECT_TRUE(module.hasLog(KVLOG_DEBUG, 1,
                            L"Initialize serial communications for GPS receiver: port=\"COM1:\", speed=4800, data=8, "
                            L"parity=NONE, stop=1"));
  EXPECT_EQ(L"", module.value(L"GPS.SerialConfig"));
  EXPECT_EQ(L"0", module.value(L"GPS.QualityIndicator"));
  EXPECT_EQ(L"1", module.value(L"GPS.Fix"));
  EXPECT_EQ(L"0.0", module.value(L"GPS.Latitude"));
  EXPECT_EQ(L"0", module.value(L"GPS.Satellites.InView"));
  // Before any sentence, every LocationData field is at its reset value, down to a timestamp of 0.
  EXPECT_EQ(L"0,1,0.000000,0.000000,0,0.000000,0.000000,0.000000,0.000000,0", module.value(L"GPS.LocationData"));
}

TEST(GpsModuleConfig, RegistrationRecordAndArguments) {
  GpsModule module;
  // Registration does not depend on the port opening.
  ASSERT_TRUE(module.start({{L"/GPS/Device", L"/nonexistent/ttyGPS"}}));
  const ModuleRegistration* r = module.record();
  EXPECT_EQ(KV_MODULE_MAGIC, r->magic);
  EXPECT_STREQ(L"GPS", r->name);
  EXPECT_STREQ(KV_AGENT_VERSION_STRING, r->version);
  EXPECT_EQ(nullptr, r->commandHandler);
  EXPECT_EQ(0u, r->numLists);
  EXPECT_EQ(0u, r->numTables);
  struct {
    const wchar_t* name;
    MetricDataType type;
    const wchar_t* description;
  } expected[] = {
      {L"GPS.Direction", MetricDataType::Float, L"GPS: direction"},
      {L"GPS.Elevation", MetricDataType::Float, L"GPS: elevation"},
      {L"GPS.Fix", MetricDataType::Int32, L"GPS: fix (operating mode)"},
      {L"GPS.HDOP", MetricDataType::Float, L"GPS: horizontal delusion of precision"},
      {L"GPS.Latitude", MetricDataType::Float, L"GPS: latitude"},
      {L"GPS.LatitudeText", MetricDataType::String, L"GPS: latitude (as text)"},
      {L"GPS.Location", MetricDataType::String, L"GPS: location"},
      {L"GPS.LocationData", MetricDataType::String, L"GPS: full location data"},
      {L"GPS.Longitude", MetricDataType::Float, L"GPS: longitude"},
      {L"GPS.LongitudeText", MetricDataType::String, L"GPS: longitude (as text)"},
      {L"GPS.QualityIndicator", MetricDataType::Int32, L"GPS: position quality indicator"},
      {L"GPS.Satellites.InUse", MetricDataType::Int32, L"GPS: satellites in use"},
      {L"GPS.Satellites.InView", MetricDataType::Int32, L"GPS: satellites in view"},
      {L"GPS.Speed", MetricDataType::Float, L"GPS: ground speed"},
      {L"GPS.SerialConfig", MetricDataType::String, L"GPS: serial port configuration"},
      {L"GPS.VDOP", MetricDataType::Float, L"GPS: vertical delusion of precision"},
      {L"GPS.LastSentenceAge", MetricDataType::UInt64, L"GPS: seconds since the last valid sentence"},
      {L"GPS.Sentences.Accepted", MetricDataType::UInt64, L"GPS: sentences accepted"},
      {L"GPS.Sentences.Rejected", MetricDataType::UInt64,
       L"GPS: lines rejected (bad checksum, malformed or not a sentence the module reads)"},
      {L"GPS.PortOpen", MetricDataType::Int32, L"GPS: serial port open (1) or not (0)"},
  };
  // The table must match the registration in both count and order, since each row is compared with
  // the metric at the same index.
  const size_t count = sizeof(expected) / sizeof(expected[0]);
  ASSERT_EQ(count, r->numMetrics);
  for (size_t i = 0; i < count; i++) {
    EXPECT_STREQ(expected[i].name, r->metrics[i].name);
    EXPECT_EQ(expected[i].type, r->metrics[i].dataType) << i;
    EXPECT_STREQ(expected[i].description, r->metrics[i].description);
  }
  // The shared handler selects by its letter, case-sensitively; other letters are refused.
  MetricHandler handler = r->metrics[0].handler;
  wchar_t out[MAX_RESULT_LENGTH];
  // Letter a gives the numeric latitude, and A gives a different text. Each call writes its result
  // into out, sized MAX_RESULT_LENGTH.
  EXPECT_EQ(MetricResult::Success, handler(L"GPS.Latitude", L"a", out, nullptr));
  EXPECT_STREQ(L"0.0", out);
  EXPECT_EQ(MetricResult::Success, handler(L"GPS.LatitudeText", L"A", out, nullptr));
  EXPECT_NE(std::wstring(L"0.0"), out);
  EXPECT_EQ(MetricResult::Unsupported, handler(L"GPS.Nothing", L"Z", out, nullptr));
  // An empty argument or no argument at all is refused like an unknown letter.
  EXPECT_EQ(MetricResult::Unsupported, handler(L"GPS.Nothing", L"", out, nullptr));
  EXPECT_EQ(MetricResult::Unsupported, handler(L"GPS.Nothing", nullptr, out, nullptr));
}

// A receiver that sends nothing looks different from one that sends: no sentence age before the
// first sentence, the port shown open while attached and closed once unplugged, and lines
// that give no sentence (bad checksum, noise) counted apart from accepted ones.
TEST_F(GpsModuleTest, HealthTellsWhetherSentencesArrive) {
  ASSERT_TRUE(startWithReceiver());
  std::wstring v;
  // No sentence has arrived yet, so the age has no value and the handler returns Error.
  EXPECT_EQ(MetricResult::Error, module.get(L"GPS.LastSentenceAge", &v));
  EXPECT_EQ(L"1", module.value(L"GPS.PortOpen"));
  EXPECT_EQ(L"0", module.value(L"GPS.Sentences.Accepted"));

  std::string bad = Nmea("GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  // bad ends with the two checksum digits and CR LF, so size - 3 is the last digit. A '0' becomes
  // '1' and anything else becomes '0', so the digit always changes.
  bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';  // wrong checksum
  ASSERT_TRUE(rx->write(bad + "\x01\x02 noise\r\n\r\n" + Nmea("GPGSA,A,3,04,05,09,12,24,,,,,,,,1.5,0.9,1.2") +
                        Nmea("GPVTG,084.4,T,081.3,M,022.4,N,041.5,K,A")));
  ASSERT_TRUE(WaitUntil([&] { return module.value(L"GPS.Sentences.Accepted") == L"2"; }, 10000));
  // Two lines are rejected: the bad checksum and the noise line. The blank line that follows is
  // not counted. GSA and VTG are the two accepted.
  EXPECT_EQ(L"2", module.value(L"GPS.Sentences.Rejected"));
  ASSERT_EQ(MetricResult::Success, module.get(L"GPS.LastSentenceAge", &v));
  // The age is in seconds since the last accepted sentence, so a fresh one stays well under a
  // minute.
  EXPECT_LT(std::stoul(v), 60u);

  rx->unplug();
  // PortOpen drops to 0 once reads fail on the removed pair.
  EXPECT_TRUE(WaitUntil([&] { return module.value(L"GPS.PortOpen") == L"0"; }, 10000));
  EXPECT_EQ(MetricResult::Success, module.get(L"GPS.LastSentenceAge", &v));  // the last one stays known
}

TEST(GpsModuleConfig, NoPortNoSentences) {
  GpsModule module;
  ASSERT_TRUE(module.start({{L"/GPS/Device", L"/nonexistent/ttyGPS"}}));
  std::wstring v;
  // No port and no sentences: the age has no value and both counters stay 0.
  EXPECT_EQ(MetricResult::Error, module.get(L"GPS.LastSentenceAge", &v));
  EXPECT_EQ(L"0", module.value(L"GPS.PortOpen"));
  EXPECT_EQ(L"0", module.value(L"GPS.Sentences.Accepted"));
  EXPECT_EQ(L"0", module.value(L"GPS.Sentences.Rejected"));
}

// Agent threads read while the reader parses; run under ThreadSanitizer as well.
TEST_F(GpsModuleTest, HandlersWhileStreaming) {
  ASSERT_TRUE(startWithReceiver());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  auto reader = [&] {
    while (!done) {
      // Each reader queries every registered metric again and again, counting successful answers,
      // so the handlers run while the reader thread parses.
      for (uint64_t i = 0; i < module.record()->numMetrics; i++) {
        std::wstring v;
        if (module.get(module.record()->metrics[i].name, &v) == MetricResult::Success) reads++;
      }
    }
  };
  std::thread a(reader), b(reader);
  // Twenty bursts alternate between two latitudes, then a last one at 4810.000 gives 48 + 10 / 60
  // = 48.166667.
  for (int i = 0; i < 20; i++) SendBurst(*rx, Epoch(i, i % 2 ? "4807.098" : "4807.038"));
  SendBurst(*rx, Epoch(30, "4810.000"));
  bool arrived = waitForLatitude(L"48.166667");
  // done is set before joining even when the wait failed, so the readers always end before the
  // checks below.
  done = true;
  a.join();
  b.join();
  EXPECT_TRUE(arrived);
  EXPECT_GT(reads.load(), 0);
  // 10 GP plus 7 GL satellites in view, unchanged by the concurrent reads.
  EXPECT_EQ(L"17", module.value(L"GPS.Satellites.InView"));
}

}  // namespace
