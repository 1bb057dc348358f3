// ParseNmea over arbitrary bytes cut into random pieces. Besides memory safety it checks
// that the result does not depend on how the stream was cut: the same bytes in one call
// must give the same state and the same number of applied sentences.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "nmea_parser.h"

namespace {

// Compares bit patterns, unlike ==: a NaN equals the same NaN, and 0.0 differs from -0.0.
bool SameDouble(double a, double b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// The doubles go through SameDouble, so a NaN both parses leave in a field does not count as a
// difference.
bool SameState(const NmeaInfo& a, const NmeaInfo& b) {
  if (a.sentenceMask != b.sentenceMask || a.quality != b.quality || a.fix != b.fix ||
      a.satellitesInUse != b.satellitesInUse || a.satellitesInView != b.satellitesInView ||
      a.talkerCount != b.talkerCount || memcmp(&a.utc, &b.utc, sizeof(a.utc)) != 0)
    return false;
  const double da[] = {a.pdop,      a.hdop,  a.vdop,      a.latitude,   a.longitude,
                       a.elevation, a.speed, a.direction, a.declination};
  const double db[] = {b.pdop,      b.hdop,  b.vdop,      b.latitude,   b.longitude,
                       b.elevation, b.speed, b.direction, b.declination};
  for (size_t i = 0; i < sizeof(da) / sizeof(da[0]); i++) {
    if (!SameDouble(da[i], db[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  // The range includes 0 and other tiny sizes; both parsers get the same size, so only the cutting
  // differs.
  int bufferSize = provider.ConsumeIntegralInRange<int>(0, 2048);
  std::vector<size_t> cuts;
  // Up to 64 cut lengths of 1 to 300, each drawn while bytes remain and a consumed bool is true;
  // the rest is the stream.
  for (int i = 0; i < 64 && provider.remaining_bytes() > 0 && provider.ConsumeBool(); i++)
    cuts.push_back(provider.ConsumeIntegralInRange<size_t>(1, 300));
  std::vector<char> stream = provider.ConsumeRemainingBytes<char>();

  NmeaParser whole{}, pieces{};
  if (!InitNmeaParser(&whole, bufferSize) || !InitNmeaParser(&pieces, bufferSize)) abort();
  NmeaInfo a, b;
  ResetNmeaInfo(&a);
  // b is a copy of the reset a, so both parses begin from identical state.
  b = a;

  int appliedWhole = ParseNmea(&whole, stream.data(), static_cast<int>(stream.size()), &a);
  int appliedPieces = 0;
  size_t pos = 0;
  for (size_t i = 0; pos < stream.size(); i++) {
    // Cuts repeat cyclically, and with none the stream goes in one byte at a time. Example: cuts
    // {3,5} on 10 bytes feed 3, 5, then 2, the last clipped to what remains.
    size_t n = cuts.empty() ? 1 : cuts[i % cuts.size()];
    n = n > stream.size() - pos ? stream.size() - pos : n;
    appliedPieces += ParseNmea(&pieces, stream.data() + pos, static_cast<int>(n), &b);
    pos += n;
  }
  if (appliedWhole != appliedPieces || !SameState(a, b)) abort();
  // Beyond agreement, the whole-stream parser must leave its buffer fill below bufferSize and its
  // counts within range.
  if (whole.bytesInUse < 0 || whole.bytesInUse >= whole.bufferSize || a.talkerCount < 0 ||
      a.talkerCount > NMEA_MAX_TALKERS || a.satellitesInView < 0)
    abort();
  DestroyNmeaParser(&whole);
  DestroyNmeaParser(&pieces);
  return 0;
}
