// Type detection and the parse rule of each sentence type. A sentence is accepted only when
// its reader processed the number of fields its type needs; anything else is rejected whole
// so that the state never takes half of a damaged sentence.
#include <cstring>

#include "nmea_fields.h"
#include "nmea_internal.h"

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

bool IsDigits(const char* text, int count) {
  for (int i = 0; i < count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int TwoDigits(const char* text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// Reads "hhmmss" or "hhmmss.d" to "hhmmss.ddd" into hour, minute, second, hundredths.
// Receivers send digits, read here directly. Anything else of those lengths is read by the
// field reader: each pair as strtol reads it (" 5" is 5, "ab" 0), and a fraction after a
// point; a time of 8 to 10 characters without the point is refused.
bool ParseTimeField(const NmeaParser* parser, const char* text, int length, NmeaTime* utc) {
  if (length == 6 || (length >= 8 && length <= 10 && text[6] == '.')) {
    if (IsDigits(text, 6) && (length == 6 || IsDigits(text + 7, length - 7))) {
      utc->hour = TwoDigits(text);
      utc->minute = TwoDigits(text + 2);
      utc->second = TwoDigits(text + 4);
      if (length > 6) {
        int fraction = 0;
        for (int i = 7; i < length; i++) fraction = fraction * 10 + (text[i] - '0');
        utc->hundredths = fraction;
      }
      return true;
    }
  }
  if (length == 6 || (length >= 8 && length <= 10)) {
    NmeaFieldReader f(text, length);
    bool clock = f.fixedInteger(2, &utc->hour) && f.fixedInteger(2, &utc->minute) && f.fixedInteger(2, &utc->second);
    return length == 6 ? clock : clock && f.literal('.') && f.fixedInteger(length - 7, &utc->hundredths);
  }
  ReportNmeaError(parser, "Parse of time error (format error)!");
  return false;
}

bool Reject(const NmeaParser* parser, const char* message) {
  ReportNmeaError(parser, message);
  return false;
}

// The fields after "XXX,": the type letters and their comma are known to be there
// (DetectSentenceType), so the format's leading literals would match.
NmeaFieldReader FieldsAfterType(const char* text, int length) { return NmeaFieldReader(text + 4, length - 4); }

// Each rule reads its fields in the order of the sentence, as its comment lists them: %s a
// text, %f a decimal number, %C one character, %d an integer, %2d two characters read as an
// integer, each with the separator after it; reading stops at the first field that is not
// there.

// GGA,%s,%f,%C,%f,%C,%d,%d,%f,%f,%C,%f,%C,%f,%d*
bool ParseGga(const NmeaParser* parser, const char* text, int length, GgaSentence* g) {
  const char* time = nullptr;
  int timeLength = 0;  // an empty field stores nothing
  NmeaFieldReader f = FieldsAfterType(text, length);
  f.text(',', &time, &timeLength) && f.real(',', &g->latitude) && f.letter(',', &g->ns) && f.real(',', &g->longitude) &&
      f.letter(',', &g->ew) && f.integer(',', &g->quality) && f.integer(',', &g->satellitesInUse) &&
      f.real(',', &g->hdop) && f.real(',', &g->altitude) && f.letter(',', &g->altitudeUnit) &&
      f.real(',', &g->separation) && f.letter(',', &g->separationUnit) && f.real(',', &g->dgpsAge) &&
      f.integer('*', &g->dgpsStation);
  if (f.processed() != 14) return Reject(parser, "GGA parse error!");
  if (!ParseTimeField(parser, time, timeLength, &g->utc)) return Reject(parser, "GGA time parse error!");
  return true;
}

// GSA,%C,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f*
bool ParseGsa(const NmeaParser* parser, const char* text, int length, GsaSentence* g) {
  NmeaFieldReader f = FieldsAfterType(text, length);
  int* s = g->satellites;
  f.letter(',', &g->mode) && f.integer(',', &g->fixType) && f.integer(',', &s[0]) && f.integer(',', &s[1]) &&
      f.integer(',', &s[2]) && f.integer(',', &s[3]) && f.integer(',', &s[4]) && f.integer(',', &s[5]) &&
      f.integer(',', &s[6]) && f.integer(',', &s[7]) && f.integer(',', &s[8]) && f.integer(',', &s[9]) &&
      f.integer(',', &s[10]) && f.integer(',', &s[11]) && f.real(',', &g->pdop) && f.real(',', &g->hdop) &&
      f.real('*', &g->vdop);
  if (f.processed() != 17) return Reject(parser, "GSA parse error!");
  return true;
}

// Fields a GSV message must carry: three header fields plus four per satellite in it.
long long GsvMinimumFields(const GsvSentence* g) {
  long long index = g->messageIndex;
  long long inView = g->satellitesInView;
  if (inView < 4 * index) return 4 * (inView - 4 * (index - 1)) + 3;
  return 19;
}

// One satellite of a GSV message: %d,%d,%d,%d then `last`.
[[gnu::always_inline]] inline bool ReadGsvSatellite(NmeaFieldReader& f, GsvSatellite* s, char last) {
  return f.integer(',', &s->id) && f.integer(',', &s->elevation) && f.integer(',', &s->azimuth) &&
         (last == '*' ? f.integer('*', &s->snr) : f.integer(',', &s->snr));
}

// GSV,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d*
bool ParseGsv(const NmeaParser* parser, const char* talker, const char* text, int length, GsvSentence* g) {
  NmeaFieldReader f = FieldsAfterType(text, length);
  GsvSatellite* s = g->satellites;
  f.integer(',', &g->messageCount) && f.integer(',', &g->messageIndex) && f.integer(',', &g->satellitesInView) &&
      ReadGsvSatellite(f, &s[0], ',') && ReadGsvSatellite(f, &s[1], ',') && ReadGsvSatellite(f, &s[2], ',') &&
      ReadGsvSatellite(f, &s[3], '*');
  int n = f.processed();
  // A negative count would be summed into the satellites in view: no receiver sends one.
  if (n > 19 || n < GsvMinimumFields(g) || g->satellitesInView < 0 || g->messageIndex < 0 || g->messageCount < 0)
    return Reject(parser, "GSV parse error!");
  g->talker[0] = talker[0];
  g->talker[1] = talker[1];
  return true;
}

// RMC,%s,%C,%f,%C,%f,%C,%f,%f,%2d%2d%2d,%f,%C,%C*
bool ParseRmc(const NmeaParser* parser, const char* text, int length, RmcSentence* r) {
  const char* time = nullptr;
  int timeLength = 0;  // an empty field stores nothing
  int day = 0, month = 0, year = 0;
  NmeaFieldReader f = FieldsAfterType(text, length);
  f.text(',', &time, &timeLength) && f.letter(',', &r->status) && f.real(',', &r->latitude) && f.letter(',', &r->ns) &&
      f.real(',', &r->longitude) && f.letter(',', &r->ew) && f.real(',', &r->speedKnots) && f.real(',', &r->course) &&
      f.fixedInteger(2, &day) && f.fixedInteger(2, &month) && f.fixedInteger(2, &year) && f.literal(',') &&
      f.real(',', &r->variation) && f.letter(',', &r->variationEw) && f.letter('*', &r->mode);
  int n = f.processed();
  if (n != 13 && n != 14) return Reject(parser, "RMC parse error!");
  if (!ParseTimeField(parser, time, timeLength, &r->utc)) return Reject(parser, "RMC time parse error!");
  // Two-digit years: 90-99 are the 1990s, 00-89 this century.
  r->utc.day = day;
  r->utc.month = month - 1;
  r->utc.year = year <= 89 ? year + 100 : year;
  return true;
}

// VTG,%f,%C,%f,%C,%f,%C,%f,%C*
bool ParseVtg(const NmeaParser* parser, const char* text, int length, VtgSentence* v) {
  NmeaFieldReader f = FieldsAfterType(text, length);
  f.real(',', &v->trueTrack) && f.letter(',', &v->trueUnit) && f.real(',', &v->magneticTrack) &&
      f.letter(',', &v->magneticUnit) && f.real(',', &v->speedKnots) && f.letter(',', &v->knotsUnit) &&
      f.real(',', &v->speedKmh) && f.letter('*', &v->kmhUnit);
  if (f.processed() != 8) return Reject(parser, "VTG parse error!");
  if (v->trueUnit != 'T' || v->magneticUnit != 'M' || v->knotsUnit != 'N' || v->kmhUnit != 'K')
    return Reject(parser, "VTG parse error (format error)!");
  return true;
}

}  // namespace

void ReportNmeaError(const NmeaParser* parser, const char* message) {
  if (parser != nullptr && parser->errorHook != nullptr) parser->errorHook(parser->hookContext, message);
}

SentenceType DetectSentenceType(const char* s, int length) {
  if (length < 6 || !IsUpper(s[0]) || !IsUpper(s[1]) || s[5] != ',') return SENTENCE_NONE;
  const char* t = s + 2;
  switch (t[0]) {
    case 'G':
      if (t[1] == 'G' && t[2] == 'A') return SENTENCE_GGA;
      if (t[1] == 'S' && t[2] == 'A') return SENTENCE_GSA;
      if (t[1] == 'S' && t[2] == 'V') return SENTENCE_GSV;
      return SENTENCE_NONE;
    case 'R': return t[1] == 'M' && t[2] == 'C' ? SENTENCE_RMC : SENTENCE_NONE;
    case 'V': return t[1] == 'T' && t[2] == 'G' ? SENTENCE_VTG : SENTENCE_NONE;
    default: return SENTENCE_NONE;
  }
}

bool ParseSentence(const NmeaParser* parser, SentenceType type, const char* talker, const char* text, int length,
                   NmeaSentenceRecord* record) {
  // Only the member of the type starts at zero (fields the sentence leaves empty read as
  // zero), copied from a zero record: GCC clears blocks of this size with "rep stos", whose
  // start-up costs as much as parsing a short sentence.
  static const NmeaSentenceRecord kZero = {};
  record->type = type;
  switch (type) {
    case SENTENCE_GGA: record->gga = kZero.gga; return ParseGga(parser, text, length, &record->gga);
    case SENTENCE_GSA: record->gsa = kZero.gsa; return ParseGsa(parser, text, length, &record->gsa);
    case SENTENCE_GSV: record->gsv = kZero.gsv; return ParseGsv(parser, talker, text, length, &record->gsv);
    case SENTENCE_RMC: record->rmc = kZero.rmc; return ParseRmc(parser, text, length, &record->rmc);
    case SENTENCE_VTG: record->vtg = kZero.vtg; return ParseVtg(parser, text, length, &record->vtg);
    default: return false;
  }
}
