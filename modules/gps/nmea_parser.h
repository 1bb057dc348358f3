// NMEA 0183 parser: turns the byte stream of a satellite navigation receiver into one
// cumulative state record (NmeaInfo).
//
// Understood sentences: GGA, GSA, GSV, RMC and VTG from any talker (two upper-case letters
// after "$"). Every sentence must end in "*", two hexadecimal checksum digits, CR and LF, and
// its checksum must match; anything else is skipped without touching the state. The parser
// depends on nothing but the C library (strtod, strtol), so it can be used and tested apart
// from the agent.
//
// Threading: a parser and the NmeaInfo it fills belong to one caller at a time; the caller
// serialises access (the GPS module holds its state lock around ParseNmea).
#pragma once

#include <cstddef>

enum SentenceType : int {
  SENTENCE_NONE = 0,
  SENTENCE_GGA = 1,
  SENTENCE_GSA = 2,
  SENTENCE_GSV = 4,
  SENTENCE_RMC = 8,
  SENTENCE_VTG = 16,
};

struct NmeaTime {
  int year;   // years since 1900
  int month;  // 0-11
  int day;    // 1-31
  int hour;
  int minute;
  int second;
  int hundredths;  // the digits after the decimal point of the time field, as sent
};

constexpr int NMEA_MAX_TALKERS = 8;

struct TalkerSatellites {
  char talker[2];
  int count;  // satellites in view last reported
  int fresh;  // reported since the last compaction of the table
  int age;    // compactions survived without a report
};

struct NmeaInfo {
  int sentenceMask;  // SentenceType bits applied so far
  NmeaTime utc;      // time of the last GGA (time of day) or RMC (date and time)
  int quality;       // GGA fix quality; RMC may change it
  int fix;           // GSA fix mode: 1 none, 2 2D, 3 3D
  double pdop;
  double hdop;
  double vdop;
  double latitude;     // NMEA form +-ddmm.mmmm, negative for south
  double longitude;    // NMEA form +-dddmm.mmmm, negative for west
  double elevation;    // antenna altitude from GGA, metres
  double speed;        // km/h
  double direction;    // course over ground, degrees true
  double declination;  // magnetic track from VTG, degrees
  int satellitesInUse;
  int satellitesInView;  // sum of talkers[].count
  int talkerCount;
  TalkerSatellites talkers[NMEA_MAX_TALKERS];
};

// Error and trace hooks: errors are short texts ("GGA parse error!"); the trace hook sees
// every recognised sentence (text and length, not terminated) before it is parsed. Both are
// optional; `context` is handed back unchanged.
using NmeaErrorHook = void (*)(void* context, const char* message);
using NmeaTraceHook = void (*)(void* context, const char* sentence, int length);

struct NmeaParser {
  char* buffer;
  int bufferSize;
  int bytesInUse;
  NmeaErrorHook errorHook;
  NmeaTraceHook traceHook;
  void* hookContext;
};

constexpr int NMEA_MIN_BUFFER_SIZE = 256;
constexpr int NMEA_DEFAULT_BUFFER_SIZE = 1024;

// Allocates the buffer (bufferSize, at least NMEA_MIN_BUFFER_SIZE) and empties the parser.
// The hooks are kept: zero-initialise the parser and set them (or not) before the call.
// False when memory is short ("Insufficient memory!" goes to the error hook).
bool InitNmeaParser(NmeaParser* parser, int bufferSize = NMEA_DEFAULT_BUFFER_SIZE);
// Frees the buffer; the parser may be initialised again.
void DestroyNmeaParser(NmeaParser* parser);
// Every field zero, except utc = the current UTC time and fix = 1.
void ResetNmeaInfo(NmeaInfo* info);

// Appends `length` bytes of `data`, parses every complete sentence and applies the parsed
// records to `info` in arrival order. Returns the number applied (0 when none). Incomplete
// sentences wait for more data; when the buffer would overflow it is emptied first.
int ParseNmea(NmeaParser* parser, const char* data, int length, NmeaInfo* info);
