// The sentence rules as the format strings say them, read with NmeaScan (the time field spelled
// out on its own): what the sentence parser's field reader must reproduce exactly. The
// differential fuzz target compares them.
#include "nmea_sentence_reference.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Report(const NmeaParser* parser, const char* message) {
  if (parser != nullptr && parser->errorHook != nullptr) parser->errorHook(parser->hookContext, message);
}

// A numeric field as the scanner stores it: strtol on a terminated copy, narrowed to int.
int IntegerOf(const char* field, size_t size) {
  std::string copy(field, size);
  return static_cast<int>(strtol(copy.c_str(), nullptr, 10));
}

// Reads "hhmmss" or "hhmmss.d" to "hhmmss.ddd" into hour, minute, second, hundredths, spelled
// out rather than through the scanner (which the parser falls back on for odd time fields):
// "%2d%2d%2d" takes exactly two characters each, whatever they are, and so always counts three
// fields; ".%d" then needs the point, and "%d" takes the rest, which the lengths allowed here
// never leave empty.
bool ParseTimeField(const NmeaParser* parser, const char* text, NmeaTime* utc) {
  size_t length = strlen(text);
  if (length != 6 && (length < 8 || length > 10)) {
    Report(parser, "Parse of time error (format error)!");
    return false;
  }
  utc->hour = IntegerOf(text, 2);
  utc->minute = IntegerOf(text + 2, 2);
  utc->second = IntegerOf(text + 4, 2);
  if (length == 6) return true;
  if (text[6] != '.') return false;
  utc->hundredths = IntegerOf(text + 7, length - 7);
  return true;
}

bool Reject(const NmeaParser* parser, const char* message) {
  Report(parser, message);
  return false;
}

bool ParseGga(const NmeaParser* parser, const char* text, int length, GgaSentence* g) {
  char time[NMEA_SCAN_STRING_SIZE];
  time[0] = 0;  // an empty field stores nothing
  int n = NmeaScan(text, length, "GGA,%s,%f,%C,%f,%C,%d,%d,%f,%f,%C,%f,%C,%f,%d*", time, &g->latitude, &g->ns,
                   &g->longitude, &g->ew, &g->quality, &g->satellitesInUse, &g->hdop, &g->altitude, &g->altitudeUnit,
                   &g->separation, &g->separationUnit, &g->dgpsAge, &g->dgpsStation);
  if (n != 14) return Reject(parser, "GGA parse error!");
  if (!ParseTimeField(parser, time, &g->utc)) return Reject(parser, "GGA time parse error!");
  return true;
}

bool ParseGsa(const NmeaParser* parser, const char* text, int length, GsaSentence* g) {
  int* s = g->satellites;
  int n = NmeaScan(text, length, "GSA,%C,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f*", &g->mode, &g->fixType,
                   &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10], &s[11], &g->pdop,
                   &g->hdop, &g->vdop);
  if (n != 17) return Reject(parser, "GSA parse error!");
  return true;
}

// Fields a GSV message must carry: three header fields plus four per satellite in it.
long long GsvMinimumFields(const GsvSentence* g) {
  long long index = g->messageIndex;
  long long inView = g->satellitesInView;
  if (inView < 4 * index) return 4 * (inView - 4 * (index - 1)) + 3;
  return 19;
}

bool ParseGsv(const NmeaParser* parser, const char* talker, const char* text, int length, GsvSentence* g) {
  GsvSatellite* s = g->satellites;
  int n = NmeaScan(text, length, "GSV,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d*", &g->messageCount,
                   &g->messageIndex, &g->satellitesInView, &s[0].id, &s[0].elevation, &s[0].azimuth, &s[0].snr,
                   &s[1].id, &s[1].elevation, &s[1].azimuth, &s[1].snr, &s[2].id, &s[2].elevation, &s[2].azimuth,
                   &s[2].snr, &s[3].id, &s[3].elevation, &s[3].azimuth, &s[3].snr);
  // A negative count would be summed into the satellites in view: no receiver sends one.
  if (n > 19 || n < GsvMinimumFields(g) || g->satellitesInView < 0 || g->messageIndex < 0 || g->messageCount < 0)
    return Reject(parser, "GSV parse error!");
  g->talker[0] = talker[0];
  g->talker[1] = talker[1];
  return true;
}

bool ParseRmc(const NmeaParser* parser, const char* text, int length, RmcSentence* r) {
  char time[NMEA_SCAN_STRING_SIZE];
  time[0] = 0;  // an empty field stores nothing
  int day = 0, month = 0, year = 0;
  int n = NmeaScan(text, length, "RMC,%s,%C,%f,%C,%f,%C,%f,%f,%2d%2d%2d,%f,%C,%C*", time, &r->status, &r->latitude,
                   &r->ns, &r->longitude, &r->ew, &r->speedKnots, &r->course, &day, &month, &year, &r->variation,
                   &r->variationEw, &r->mode);
  if (n != 13 && n != 14) return Reject(parser, "RMC parse error!");
  if (!ParseTimeField(parser, time, &r->utc)) return Reject(parser, "RMC time parse error!");
  // Two-digit years: 90-99 are the 1990s, 00-89 this century.
  r->utc.day = day;
  r->utc.month = month - 1;
  r->utc.year = year <= 89 ? year + 100 : year;
  return true;
}

bool ParseVtg(const NmeaParser* parser, const char* text, int length, VtgSentence* v) {
  int n = NmeaScan(text, length, "VTG,%f,%C,%f,%C,%f,%C,%f,%C*", &v->trueTrack, &v->trueUnit, &v->magneticTrack,
                   &v->magneticUnit, &v->speedKnots, &v->knotsUnit, &v->speedKmh, &v->kmhUnit);
  if (n != 8) return Reject(parser, "VTG parse error!");
  if (v->trueUnit != 'T' || v->magneticUnit != 'M' || v->knotsUnit != 'N' || v->kmhUnit != 'K')
    return Reject(parser, "VTG parse error (format error)!");
  return true;
}

}  // namespace

bool ReferenceParseSentence(const NmeaParser* parser, SentenceType type, const char* talker, const char* text,
                            int length, NmeaSentenceRecord* record) {
  memset(record, 0, sizeof(*record));
  record->type = type;
  switch (type) {
    case SENTENCE_GGA: return ParseGga(parser, text, length, &record->gga);
    case SENTENCE_GSA: return ParseGsa(parser, text, length, &record->gsa);
    case SENTENCE_GSV: return ParseGsv(parser, talker, text, length, &record->gsv);
    case SENTENCE_RMC: return ParseRmc(parser, text, length, &record->rmc);
    case SENTENCE_VTG: return ParseVtg(parser, text, length, &record->vtg);
    default: return false;
  }
}
