// The sentence parser's field reader against the same rules written with NmeaScan and their
// format strings: for any text and any sentence type, the same decision, the same error
// texts and the same record. The text is taken as it comes (any last byte) or framed the way
// the parser hands sentences over ("*hh\r\n" at the end), which takes the reader's fast paths.
// Besides, NmeaScan's numeric fields against strtol and strtod on a terminated copy.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nmea_internal.h"
#include "nmea_sentence_reference.h"

namespace {

void Collect(void* context, const char* message) { static_cast<std::vector<std::string>*>(context)->push_back(message); }

bool Same(double a, double b) { return memcmp(&a, &b, sizeof(a)) == 0; }
bool Same(const NmeaTime& a, const NmeaTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.hundredths == b.hundredths;
}

bool Same(const GgaSentence& a, const GgaSentence& b) {
  return Same(a.utc, b.utc) && Same(a.latitude, b.latitude) && a.ns == b.ns && Same(a.longitude, b.longitude) &&
         a.ew == b.ew && a.quality == b.quality && a.satellitesInUse == b.satellitesInUse && Same(a.hdop, b.hdop) &&
         Same(a.altitude, b.altitude) && a.altitudeUnit == b.altitudeUnit && Same(a.separation, b.separation) &&
         a.separationUnit == b.separationUnit && Same(a.dgpsAge, b.dgpsAge) && a.dgpsStation == b.dgpsStation;
}

bool Same(const GsaSentence& a, const GsaSentence& b) {
  return a.mode == b.mode && a.fixType == b.fixType && memcmp(a.satellites, b.satellites, sizeof(a.satellites)) == 0 &&
         Same(a.pdop, b.pdop) && Same(a.hdop, b.hdop) && Same(a.vdop, b.vdop);
}

bool Same(const GsvSentence& a, const GsvSentence& b) {
  return memcmp(a.talker, b.talker, 2) == 0 && a.messageCount == b.messageCount &&
         a.messageIndex == b.messageIndex && a.satellitesInView == b.satellitesInView &&
         memcmp(a.satellites, b.satellites, sizeof(a.satellites)) == 0;
}

bool Same(const RmcSentence& a, const RmcSentence& b) {
  return Same(a.utc, b.utc) && a.status == b.status && Same(a.latitude, b.latitude) && a.ns == b.ns &&
         Same(a.longitude, b.longitude) && a.ew == b.ew && Same(a.speedKnots, b.speedKnots) &&
         Same(a.course, b.course) && Same(a.variation, b.variation) && a.variationEw == b.variationEw &&
         a.mode == b.mode;
}

bool Same(const VtgSentence& a, const VtgSentence& b) {
  return Same(a.trueTrack, b.trueTrack) && a.trueUnit == b.trueUnit && Same(a.magneticTrack, b.magneticTrack) &&
         a.magneticUnit == b.magneticUnit && Same(a.speedKnots, b.speedKnots) && a.knotsUnit == b.knotsUnit &&
         Same(a.speedKmh, b.speedKmh) && a.kmhUnit == b.kmhUnit;
}

bool Same(const NmeaSentenceRecord& a, const NmeaSentenceRecord& b) {
  switch (a.type) {
    case SENTENCE_GGA: return Same(a.gga, b.gga);
    case SENTENCE_GSA: return Same(a.gsa, b.gsa);
    case SENTENCE_GSV: return Same(a.gsv, b.gsv);
    case SENTENCE_RMC: return Same(a.rmc, b.rmc);
    case SENTENCE_VTG: return Same(a.vtg, b.vtg);
    default: return true;
  }
}

void CompareSentence(SentenceType type, const char* talker, const std::string& text) {
  std::vector<std::string> errorsA, errorsB;
  NmeaParser a{}, b{};
  a.errorHook = b.errorHook = Collect;
  a.hookContext = &errorsA;
  b.hookContext = &errorsB;
  NmeaSentenceRecord recordA, recordB;
  memset(&recordA, 0xA5, sizeof(recordA));  // whatever the caller's stack holds
  bool acceptedA = ParseSentence(&a, type, talker, text.data(), static_cast<int>(text.size()), &recordA);
  bool acceptedB = ReferenceParseSentence(&b, type, talker, text.data(), static_cast<int>(text.size()), &recordB);
  if (acceptedA != acceptedB || errorsA != errorsB) abort();
  if (acceptedA && (recordA.type != recordB.type || !Same(recordA, recordB))) abort();
}

// NmeaScan reads a numeric field as strtol and strtod read a terminated copy of it.
void CompareNumbers(const std::string& source) {
  std::string field = source.substr(0, source.find(','));
  std::string copy = field;
  const bool tooLong = field.size() > 255;
  int integer = 7;
  double real = 7.5;
  NmeaScan(source.data(), static_cast<int>(source.size()), "%d,", &integer);
  NmeaScan(source.data(), static_cast<int>(source.size()), "%f,", &real);
  if (field.empty()) {
    if (integer != 7 || !Same(real, 7.5)) abort();
    return;
  }
  char* end = nullptr;
  long expectedLong = strtol(copy.c_str(), &end, 10);
  int expectedInt = tooLong || end == copy.c_str() ? 0 : static_cast<int>(expectedLong);
  double expectedReal = strtod(copy.c_str(), &end);
  if (tooLong || end == copy.c_str()) expectedReal = 0.0;
  if (integer != expectedInt || !Same(real, expectedReal)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SentenceType kTypes[] = {SENTENCE_GGA, SENTENCE_GSA, SENTENCE_GSV, SENTENCE_RMC, SENTENCE_VTG};
  static const char* const kNames[] = {"GGA,", "GSA,", "GSV,", "RMC,", "VTG,"};
  FuzzedDataProvider provider(data, size);
  const size_t kind = provider.ConsumeIntegralInRange<size_t>(0, 4);
  const bool framed = provider.ConsumeBool();
  std::string fields = provider.ConsumeRemainingBytesAsString();

  // The rules see the text from the type letters on, "XXX," being there.
  std::string text = std::string(kNames[kind]) + fields;
  if (framed) text += "*00\r\n";
  CompareSentence(kTypes[kind], "GP", text);
  CompareNumbers(fields);
  return 0;
}
