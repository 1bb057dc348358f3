/*
 * Builds NMEA sentences for the GPS tests and sets up a parser fixture. Nmea computes the checksum
 * and passes it to NmeaWithChecksum. The fixture's constructor installs its error hook and context
 * before it initialises the parser, so every message reported through the hook is appended to
 * errors.
 */
#include "nmea_test_util.h"

#include <cstdio>
#include <ctime>

std::string Nmea(const std::string& body) {
  // The checksum is the XOR of every byte of body. For example, "AB" gives 0x41 ^ 0x42 = 0x03,
  // which is written as "03".
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  // Two hex digits plus the terminator; %02X keeps the leading zero of small sums.
  char hex[3];
  snprintf(hex, sizeof(hex), "%02X", sum);
  return NmeaWithChecksum(body, hex);
}

std::string NmeaWithChecksum(const std::string& body, const std::string& checksum) {
  return "$" + body + "*" + checksum + "\r\n";
}

ParserFixture::ParserFixture() {
  parser.errorHook = [](void* context, const char* message) {
    // The context is this fixture's address, which must stay valid for as long as the parser can
    // call the hook.
    static_cast<ParserFixture*>(context)->errors.push_back(message);
  };
  parser.hookContext = this;
  InitNmeaParser(&parser, 1024);
  ResetNmeaInfo(&info);
}

ParserFixture::~ParserFixture() { DestroyNmeaParser(&parser); }

int ParserFixture::feed(const std::string& data) {
  return ParseNmea(&parser, data.data(), static_cast<int>(data.size()), &info);
}

std::string Today() {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  // "ddmmyy" is six characters plus the terminator, so 8 bytes is enough.
  char text[8];
  strftime(text, sizeof(text), "%d%m%y", &utc);
  return text;
}
