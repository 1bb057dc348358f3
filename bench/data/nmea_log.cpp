// The NMEA log: a receiver standing still but for a slow drift north, one epoch per second.
#include <cstdio>

#include "generators.h"

namespace {

// "$" + body + "*" + checksum (XOR of the body's bytes) + CR LF.
void AppendSentence(std::string* log, const std::string& body) {
  unsigned checksum = 0;
  for (unsigned char c : body) checksum ^= c;
  char tail[8];
  snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
  *log += "$" + body + tail;
}

// A GSV group of `count` satellites numbered 1..count, four to a message.
void AppendGsvGroup(std::string* log, const char* talker, int count) {
  int messages = (count + 3) / 4;
  for (int m = 1; m <= messages; m++) {
    std::string body = std::string(talker) + "GSV," + std::to_string(messages) + "," + std::to_string(m) + ",";
    body += (count < 10 ? "0" : "") + std::to_string(count);
    for (int s = (m - 1) * 4 + 1; s <= count && s <= m * 4; s++) {
      char satellite[24];
      snprintf(satellite, sizeof(satellite), ",%02d,40,083,46", s);
      body += satellite;
    }
    AppendSentence(log, body);
  }
}

void AppendEpoch(std::string* log, int second) {
  char time[16], latitude[16];
  snprintf(time, sizeof(time), "%02d%02d%02d.00", 12 + second / 3600, second / 60 % 60, second % 60);
  snprintf(latitude, sizeof(latitude), "4807.%03d", 38 + second % 100);
  AppendSentence(log, std::string("GNGGA,") + time + "," + latitude + ",N,01131.000,E,1,12,0.9,545.4,M,46.9,M,,");
  AppendSentence(log, "GNGSA,A,3,04,05,09,12,24,,,,,,,,2.5,1.3,2.1,1");
  AppendSentence(log, "GNGSA,A,3,65,66,67,,,,,,,,,,2.5,1.3,2.1,2");
  AppendGsvGroup(log, "GP", 10);
  AppendGsvGroup(log, "GL", 7);
  AppendGsvGroup(log, "GA", 5);
  AppendSentence(log, std::string("GNRMC,") + time + ",A," + latitude + ",N,01131.000,E,022.4,084.4,121226,003.1,W,A");
  AppendSentence(log, "GNVTG,054.7,T,034.4,M,005.5,N,010.2,K,A");
}

}  // namespace

std::string MultiGnssNmeaLog() {
  std::string log;
  log.reserve(1400000);
  for (int second = 0; second < 2000; second++) AppendEpoch(&log, second);
  return log;
}
