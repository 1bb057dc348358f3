// NmeaScan with formats built from its directives and literals and an arbitrary source.
// Every directive gets an output big enough for its type, so any overrun is the scanner's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nmea_scan.h"

namespace {

constexpr int kSlots = 20;

union Slot {
  char text[NMEA_SCAN_STRING_SIZE];
  double number;
  int integer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* pieces[] = {"%d", "%f",  "%C",  "%c",  "%s",   "%x", "%o", "%i", "%u", "%e",
                                 "%G", "%2d", "%3f", "%1C", "%10s", "%q", ",",  "*",  ".",  "%"};
  FuzzedDataProvider provider(data, size);
  std::string format;
  int directives = 0;
  while (directives < kSlots && provider.remaining_bytes() > 0 && provider.ConsumeBool()) {
    const char* piece = pieces[provider.ConsumeIntegralInRange<size_t>(0, sizeof(pieces) / sizeof(pieces[0]) - 1)];
    format += piece;
    directives += piece[0] == '%' ? 1 : 0;
  }
  std::string source = provider.ConsumeRemainingBytesAsString();

  // Each directive reads one pointer; a trailing bare "%" reads none.
  std::vector<Slot> slots(kSlots);
  void* p[kSlots];
  for (int i = 0; i < kSlots; i++) p[i] = &slots[i];
  int processed =
      NmeaScan(source.data(), static_cast<int>(source.size()), format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6],
               p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19]);
  if (processed < 0 || processed > directives) abort();
  return 0;
}
