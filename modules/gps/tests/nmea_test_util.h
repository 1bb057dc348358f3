// Helpers shared by the GPS tests: building NMEA sentences with correct checksums and a
// parser that records what its error hook reports.
#pragma once

#include <string>
#include <vector>

#include "nmea_parser.h"

// "$" + body + "*" + checksum + "\r\n".
std::string Nmea(const std::string& body);
// Same with a given checksum text (to build wrong ones).
std::string NmeaWithChecksum(const std::string& body, const std::string& checksum);

// Today's UTC date as RMC carries it ("ddmmyy").
std::string Today();

// A parser with a 1024-byte buffer, a reset NmeaInfo and the error texts it reported.
class ParserFixture {
public:
  ParserFixture();
  ~ParserFixture();
  ParserFixture(const ParserFixture&) = delete;
  ParserFixture& operator=(const ParserFixture&) = delete;

  int feed(const std::string& data);

  NmeaParser parser{};
  NmeaInfo info{};
  std::vector<std::string> errors;
};
