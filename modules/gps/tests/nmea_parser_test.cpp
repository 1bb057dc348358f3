// The NMEA parser: framing and checksums, type detection, the five parse rules, applying
// records and the per-talker satellite table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "nmea_parser.h"
#include "nmea_test_util.h"

namespace {

const std::string kGgaBody = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const std::string kGga = "$" + kGgaBody + "*47\r\n";

std::string Gga(const std::string& time) {
  return Nmea("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}

std::string Gsv(const std::string& talker, int index, int count, int inView) {
  // Only the first message of a group matters for the count; fill it with up to 4 satellites.
  std::string body =
      talker + "GSV," + std::to_string(count) + "," + std::to_string(index) + "," + std::to_string(inView);
  int carried = std::min(4, inView - 4 * (index - 1));
  for (int i = 0; i < carried; i++) body += "," + std::to_string(i + 1) + ",40,083,46";
  return Nmea(body);
}

TEST(NmeaParser, ExampleGgaSetsItsFields) {
  ASSERT_EQ(kGga, Nmea(kGgaBody));  // the helper agrees with the published checksum
  ParserFixture f;
  EXPECT_EQ(1, f.feed(kGga));
  EXPECT_DOUBLE_EQ(4807.038, f.info.latitude);
  EXPECT_DOUBLE_EQ(1131.0, f.info.longitude);
  EXPECT_EQ(1, f.info.quality);
  EXPECT_EQ(8, f.info.satellitesInUse);
  EXPECT_DOUBLE_EQ(0.9, f.info.hdop);
  EXPECT_DOUBLE_EQ(545.4, f.info.elevation);
  EXPECT_EQ(12, f.info.utc.hour);
  EXPECT_EQ(35, f.info.utc.minute);
  EXPECT_EQ(19, f.info.utc.second);
  EXPECT_EQ(SENTENCE_GGA, f.info.sentenceMask);
  EXPECT_TRUE(f.errors.empty());
}

TEST(NmeaParser, ResetState) {
  NmeaInfo info;
  memset(&info, 0x55, sizeof(info));
  ResetNmeaInfo(&info);
  EXPECT_EQ(0, info.sentenceMask);
  EXPECT_EQ(0, info.quality);
  EXPECT_EQ(1, info.fix);
  EXPECT_EQ(0.0, info.latitude);
  EXPECT_EQ(0, info.talkerCount);
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(utc.tm_year, info.utc.year);  // years since 1900
  EXPECT_EQ(utc.tm_mon, info.utc.month);  // 0-11
  EXPECT_GE(info.utc.hundredths, 0);
  EXPECT_LT(info.utc.hundredths, 100);
}

TEST(NmeaParser, Talkers) {
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", true},
      {"GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", true},
      {"BDGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", true},
      {"GLGSV,1,1,01,65,40,083,46", true},
      {"GAGSV,1,1,00", true},
      {"gpGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
      {"GpGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
      {"G1GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
      {"PXYZA,1,2,3", false},
      {"GPZDA,123519,12,12,2026,00,00", false},
      {"GPGGA123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
      {"GPGG", false},
  };
  for (const auto& c : cases) {
    ParserFixture f;
    EXPECT_EQ(c.accepted ? 1 : 0, f.feed(Nmea(c.body))) << c.body;
  }
}

TEST(NmeaParser, Checksums) {
  struct Case {
    std::string sentence;
    bool accepted;
  } cases[] = {
      {NmeaWithChecksum(kGgaBody, "47"), true},
      {NmeaWithChecksum("GPGSV,1,1,00", "79"), true},
      {NmeaWithChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", "6a"),
       true},  // lower-case hex
      {NmeaWithChecksum(kGgaBody, "48"), false},
      {NmeaWithChecksum(kGgaBody, "4G"), false},
      {NmeaWithChecksum(kGgaBody, "74"), false},
      {"$" + kGgaBody + "*47\n", false},  // LF only
      {"$" + kGgaBody + "*47\r", false},  // no LF (waits, never completes)
      {"$" + kGgaBody + "\r\n", false},   // no checksum at all
  };
  for (const auto& c : cases) {
    ParserFixture f;
    EXPECT_EQ(c.accepted ? 1 : 0, f.feed(c.sentence)) << c.sentence;
  }
}

TEST(NmeaParser, WrongChecksumSkipsOnlyThatSentence) {
  ParserFixture f;
  std::string bad = NmeaWithChecksum("GPGGA,123519,1111.111,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", "00");
  EXPECT_EQ(1, f.feed(bad + kGga));
  EXPECT_DOUBLE_EQ(4807.038, f.info.latitude);
}

// Receivers send digits; other characters are read as strtol reads each pair and the fraction
// (" 2" is 2, "ab" 0, " 5" 5, "x" 0).
TEST(NmeaParser, TimeFieldLengths) {
  struct Case {
    std::string time;
    bool accepted;
    int hundredths;
    bool lengthError;  // "Parse of time error (format error)!" precedes the GGA time error
  } cases[] = {
      {"123519", true, 0, false},     {"123519.5", true, 5, false},
      {"123519.50", true, 50, false}, {"123519.123", true, 123, false},
      {"", false, 0, true},           {"12351", false, 0, true},
      {"1235190", false, 0, true},    {"123519.1234", false, 0, true},
      {"12351912", false, 0, false},  {" 23519", true, 0, false},
      {"ab3519.7", true, 7, false},   {"123519. 5", true, 5, false},
      {"123519.x", true, 0, false},   {"12a519x1", false, 0, false},
  };
  for (const auto& c : cases) {
    ParserFixture f;
    EXPECT_EQ(c.accepted ? 1 : 0, f.feed(Gga(c.time))) << "time '" << c.time << "'";
    if (c.accepted) {
      EXPECT_EQ(c.hundredths, f.info.utc.hundredths) << c.time;
      EXPECT_EQ(35, f.info.utc.minute);
      continue;
    }
    std::vector<std::string> expected;
    if (c.lengthError) expected.push_back("Parse of time error (format error)!");
    expected.push_back("GGA time parse error!");
    EXPECT_EQ(expected, f.errors) << "time '" << c.time << "'";
    EXPECT_DOUBLE_EQ(0.0, f.info.latitude);  // nothing of a rejected sentence is applied
  }
}

TEST(NmeaParser, RmcStatusAndDate) {
  // Status V withdraws the fix whatever GGA and GSA said; A lifts only the "no fix" values.
  struct Case {
    int ggaQuality;
    int gsaFix;
    char status;
    int quality;
    int fix;
  } cases[] = {
      {1, 3, 'V', 0, 1}, {0, 1, 'A', 2, 2}, {1, 3, 'A', 1, 3}, {0, 3, 'A', 2, 3}, {1, 1, 'A', 1, 2}, {1, 3, 'X', 1, 3},
  };
  for (const auto& c : cases) {
    ParserFixture f;
    f.feed(Nmea("GPGGA,123519,4807.038,N,01131.000,E," + std::to_string(c.ggaQuality) + ",08,0.9,545.4,M,46.9,M,,"));
    f.feed(Nmea("GPGSA,A," + std::to_string(c.gsaFix) + ",04,05,,,,,,,,,,,2.5,1.3,2.1"));
    ASSERT_EQ(
        1, f.feed(Nmea(std::string("GPRMC,123520,") + c.status + ",4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W")))
        << c.status;
    EXPECT_EQ(c.quality, f.info.quality) << c.status << " after quality " << c.ggaQuality;
    EXPECT_EQ(c.fix, f.info.fix) << c.status << " after fix " << c.gsaFix;
    EXPECT_DOUBLE_EQ(-4807.038, f.info.latitude);
    EXPECT_DOUBLE_EQ(-1131.0, f.info.longitude);
    EXPECT_NEAR(22.4 * 1.852, f.info.speed, 1e-9);
    EXPECT_DOUBLE_EQ(84.4, f.info.direction);
  }

  struct DateCase {
    std::string date;
    int year, month, day;
  } dates[] = {
      {"230394", 94, 2, 23},   {"121226", 126, 11, 12}, {"010190", 90, 0, 1},
      {"311289", 189, 11, 31}, {"010100", 100, 0, 1},
  };
  for (const auto& d : dates) {
    ParserFixture f;
    ASSERT_EQ(1, f.feed(Nmea("GNRMC,235959.25,A,4807.038,N,01131.000,E,0.0,0.0," + d.date + ",,,A"))) << d.date;
    EXPECT_EQ(d.year, f.info.utc.year) << d.date;
    EXPECT_EQ(d.month, f.info.utc.month) << d.date;
    EXPECT_EQ(d.day, f.info.utc.day) << d.date;
    EXPECT_EQ(23, f.info.utc.hour);
    EXPECT_EQ(25, f.info.utc.hundredths);
  }
}

TEST(NmeaParser, RmcFieldCounts) {
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", true},      // 13 fields
      {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A", true},    // mode letter
      {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A,V", true},  // navigation status
      {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4", false},
      {"GPRMC,,V,,,,,,,,,,N", false},  // no time
  };
  for (const auto& c : cases) {
    ParserFixture f;
    EXPECT_EQ(c.accepted ? 1 : 0, f.feed(Nmea(c.body))) << c.body;
  }
}

TEST(NmeaParser, VtgUnits) {
  struct Case {
    std::string body;
    bool accepted;
    const char* error;
  } cases[] = {
      {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", true, nullptr},
      {"GNVTG,054.7,T,034.4,M,005.5,N,010.2,K,A", true, nullptr},
      {"GPVTG,054.7,T,,M,005.5,N,010.2,K", true, nullptr},
      {"GPVTG,054.7,T,,,005.5,N,010.2,K", false, "VTG parse error (format error)!"},
      {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,M", false, "VTG parse error (format error)!"},
      {"GPVTG,054.7,T,034.4,M,005.5,N", false, "VTG parse error!"},
  };
  for (const auto& c : cases) {
    ParserFixture f;
    EXPECT_EQ(c.accepted ? 1 : 0, f.feed(Nmea(c.body))) << c.body;
    if (c.accepted) {
      EXPECT_DOUBLE_EQ(54.7, f.info.direction);
      EXPECT_DOUBLE_EQ(10.2, f.info.speed);
      EXPECT_EQ(SENTENCE_VTG, f.info.sentenceMask);
    } else {
      EXPECT_EQ(std::vector<std::string>{c.error}, f.errors) << c.body;
    }
  }
  ParserFixture f;
  f.feed(Nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"));
  EXPECT_DOUBLE_EQ(34.4, f.info.declination);
}

TEST(NmeaParser, GsaSetsFixAndDop) {
  ParserFixture f;
  // The trailing system id of newer receivers is read into VDOP's field and ignored.
  EXPECT_EQ(1, f.feed(Nmea("GNGSA,A,3,04,05,09,12,24,,,,,,,,2.5,1.3,2.1,1")));
  EXPECT_EQ(3, f.info.fix);
  EXPECT_DOUBLE_EQ(2.5, f.info.pdop);
  EXPECT_DOUBLE_EQ(1.3, f.info.hdop);
  EXPECT_DOUBLE_EQ(2.1, f.info.vdop);
  EXPECT_EQ(0, f.feed(Nmea("GPGSA,A,3,04,05,09")));
  EXPECT_EQ(std::vector<std::string>{"GSA parse error!"}, f.errors);
  EXPECT_EQ(3, f.info.fix);
}

TEST(NmeaParser, GsvMinimumFields) {
  struct Case {
    std::string body;
    bool accepted;
    int inView;  // GP's count afterwards (first messages only)
  } cases[] = {
      {"GPGSV,1,1,00", true, 0},
      {"GPGSV,1,1,01,07,40,083,46", true, 1},
      {"GPGSV,1,1,01,07,40,083", false, 0},  // three of the satellite's four fields
      {"GPGSV,1,1,02,07,40,083,46", false, 0},
      {"GPGSV,1,1,04,01,40,083,46,02,40,083,46,03,40,083,46,04,40,083,", true, 4},  // empty last SNR
      {"GPGSV,3,1,10,01,40,083,46,02,40,083,46,03,40,083,46,04,40,083,46", true, 10},
      {"GPGSV,3,1,10,01,40,083,46,02,40,083,46,03,40,083,46", false, 0},
      {"GPGSV,3,3,10,09,40,083,46,10,40,083,46", true, 0},
      {"GPGSV,3,3,10,09,40,083,46", false, 0},
      {"GPGSV,1,1,-5", false, 0},
      {"GPGSV,1", false, 0},
  };
  for (const auto& c : cases) {
    ParserFixture f;
    EXPECT_EQ(c.accepted ? 1 : 0, f.feed(Nmea(c.body))) << c.body;
    EXPECT_EQ(c.inView, f.info.satellitesInView) << c.body;
    if (!c.accepted) {
      EXPECT_EQ(std::vector<std::string>{"GSV parse error!"}, f.errors) << c.body;
    }
  }
}

TEST(NmeaParser, GsvIndexBeyondCountIsIgnored) {
  ParserFixture f;
  EXPECT_EQ(1, f.feed(Nmea("GPGSV,1,2,01,07,40,083,46")));  // applied but without effect
  EXPECT_EQ(0, f.info.sentenceMask);
  EXPECT_EQ(0, f.info.talkerCount);
}

TEST(NmeaParser, TalkerAgeing) {
  ParserFixture f;
  f.feed(Gsv("GP", 1, 3, 10) + Gsv("GP", 2, 3, 10) + Gsv("GL", 1, 2, 7));
  EXPECT_EQ(17, f.info.satellitesInView);
  // GL falls silent; GP goes on once per cycle.
  int expected[] = {18, 19, 12, 12};
  int gp[] = {11, 12, 12, 12};
  for (int i = 0; i < 4; i++) {
    f.feed(Gsv("GP", 1, 3, gp[i]) + Gsv("GP", 2, 3, gp[i]));
    EXPECT_EQ(expected[i], f.info.satellitesInView) << "cycle " << i;
  }
  EXPECT_EQ(1, f.info.talkerCount);
  // GL comes back and is counted again.
  f.feed(Gsv("GL", 1, 1, 3));
  EXPECT_EQ(15, f.info.satellitesInView);
  EXPECT_EQ(SENTENCE_GSV, f.info.sentenceMask);
}

TEST(NmeaParser, TalkerTableHoldsEight) {
  ParserFixture f;
  const char* talkers[] = {"GP", "GL", "GA", "BD", "GB", "GQ", "GI", "QZ", "ZZ"};
  for (const char* t : talkers) f.feed(Gsv(t, 1, 1, 1));
  EXPECT_EQ(8, f.info.talkerCount);
  EXPECT_EQ(8, f.info.satellitesInView);
  // A new cycle of GP compacts the table: every entry was fresh, so all stay, and ZZ fits
  // no better than before.
  f.feed(Gsv("GP", 1, 1, 2) + Gsv("ZZ", 1, 1, 4));
  EXPECT_EQ(9, f.info.satellitesInView);
}

TEST(NmeaParser, SplitSentencesWaitForTheirRest) {
  ParserFixture f;
  std::string twice = kGga + Nmea("GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
  int applied = 0;
  for (char c : twice) {
    applied += f.feed(std::string(1, c));
  }
  EXPECT_EQ(2, applied);
  // Split at every point of one sentence: the first half alone applies nothing.
  for (size_t cut = 1; cut < kGga.size(); cut++) {
    ParserFixture g;
    EXPECT_EQ(0, g.feed(kGga.substr(0, cut))) << cut;
    EXPECT_EQ(1, g.feed(kGga.substr(cut))) << cut;
  }
}

TEST(NmeaParser, BrokenAndNoisyInputKeepsTheLastGoodValues) {
  ParserFixture f;
  ASSERT_EQ(1, f.feed(kGga));
  std::string noise;
  for (int i = 0; i < 3000; i++)
    noise += static_cast<char>((i * 7919) & 0xFF);  // binary garbage, with "$" and "*" in it
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"truncated then restarted", "$GPGGA,123519,1111.11" + Nmea("GPZDA,1,2,3")},
      {"lower-case talker", Nmea("gpGGA,123519,1111.111,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
      {"proprietary", Nmea("PGRME,15.0,M,45.0,M,25.0,M")},
      {"rejected format", Nmea("GPGGA,123519,1111.111,N")},
      {"overlong line", "$GPGGA," + std::string(5000, '1') + "*00\r\n"},
      {"binary", noise},
      {"bad tail", "$" + kGgaBody + "*47  \r\n"},
  };
  for (const auto& c : cases) {
    f.feed(c.data);
    EXPECT_DOUBLE_EQ(4807.038, f.info.latitude) << c.what;
    EXPECT_EQ(8, f.info.satellitesInUse) << c.what;
    // The parser recovers at the next sentence.
    EXPECT_EQ(1, f.feed(kGga)) << c.what;
  }
}

TEST(NmeaParser, TextWithoutStarIsDroppedUpToTheNextDollar) {
  ParserFixture f;
  EXPECT_EQ(1, f.feed("$GPGGA,123519,1111.111,N,0113" + kGga));
  EXPECT_DOUBLE_EQ(4807.038, f.info.latitude);
}

TEST(NmeaParser, MalformedTailDoesNotStallLaterSentences) {
  // A damaged end ("*47" followed by anything but CR LF) cannot be completed by more data;
  // the sentences behind it must be parsed at once, not after the buffer overflows.
  ParserFixture f;
  EXPECT_EQ(1, f.feed("$" + kGgaBody + "*47X\r\n" + kGga));
  EXPECT_EQ(1, f.feed("$GPGGA,1*4\n\n" + kGga));
}

TEST(NmeaParser, LargePushLosesNoSentence) {
  // More data than the buffer holds in one call: every sentence is still parsed, wherever
  // the internal chunks happen to cut.
  std::string data;
  for (int i = 0; i < 200; i++)
    data += kGga + Nmea("GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1") + Nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
  ParserFixture f;
  EXPECT_EQ(600, f.feed(data));
}

TEST(NmeaParser, MultiGnssLog) {
  std::ifstream in(std::string(GPS_TEST_CASES) + "/multi-gnss-epochs.nmea", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  ParserFixture f;
  EXPECT_EQ(36, f.feed(text.str()));  // three epochs of twelve sentences
  EXPECT_TRUE(f.errors.empty());
  EXPECT_EQ(22, f.info.satellitesInView);  // GP 10 + GL 7 + GA 5
  EXPECT_EQ(12, f.info.satellitesInUse);
  EXPECT_EQ(3, f.info.fix);
  EXPECT_EQ(31, f.info.sentenceMask);
  EXPECT_DOUBLE_EQ(10.2, f.info.speed);  // the VTG comes after the RMC
  EXPECT_DOUBLE_EQ(4807.040, f.info.latitude);
  EXPECT_EQ(126, f.info.utc.year);
}

}  // namespace

namespace {

TEST(NmeaParser, TraceHookSeesRecognisedSentencesOnly) {
  std::vector<std::string> traced;
  NmeaParser parser{};
  parser.traceHook = [](void* context, const char* sentence, int length) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(sentence, length);
  };
  parser.hookContext = &traced;
  ASSERT_TRUE(InitNmeaParser(&parser, 100));  // raised to the minimum
  EXPECT_EQ(NMEA_MIN_BUFFER_SIZE, parser.bufferSize);
  NmeaInfo info;
  ResetNmeaInfo(&info);
  std::string rejected = Nmea("GPGGA,1,2");
  std::string data = Nmea("GPZDA,1,2,3") + kGga + NmeaWithChecksum("GPGSV,1,1,00", "00") + rejected;
  EXPECT_EQ(1, ParseNmea(&parser, data.data(), static_cast<int>(data.size()), &info));
  // Recognised sentences are traced before parsing, so the rejected GGA is among them.
  EXPECT_EQ((std::vector<std::string>{kGga, rejected}), traced);
  DestroyNmeaParser(&parser);
  EXPECT_EQ(nullptr, parser.buffer);
  EXPECT_EQ(0, ParseNmea(&parser, data.data(), static_cast<int>(data.size()), &info));  // destroyed: no-op
}

}  // namespace
