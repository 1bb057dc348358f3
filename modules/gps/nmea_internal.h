// Pieces of the NMEA parser shared by its source files, its tests and its benchmark: the
// parsed sentence records, sentence framing, the per-type parse rules and applying records.
#pragma once

#include "nmea_parser.h"

struct GgaSentence {
  NmeaTime utc;  // hour, minute, second, hundredths
  double latitude;
  char ns;
  double longitude;
  char ew;
  int quality;
  int satellitesInUse;
  double hdop;
  double altitude;
  char altitudeUnit;
  double separation;
  char separationUnit;
  double dgpsAge;
  int dgpsStation;
};

struct GsaSentence {
  char mode;
  int fixType;
  int satellites[12];
  double pdop;
  double hdop;
  double vdop;
};

struct GsvSatellite {
  int id;
  int elevation;
  int azimuth;
  int snr;
};

struct GsvSentence {
  char talker[2];
  int messageCount;
  int messageIndex;
  int satellitesInView;
  GsvSatellite satellites[4];
};

struct RmcSentence {
  NmeaTime utc;  // full date and time
  char status;
  double latitude;
  char ns;
  double longitude;
  char ew;
  double speedKnots;
  double course;
  double variation;
  char variationEw;
  char mode;
};

struct VtgSentence {
  double trueTrack;
  char trueUnit;
  double magneticTrack;
  char magneticUnit;
  double speedKnots;
  char knotsUnit;
  double speedKmh;
  char kmhUnit;
};

struct NmeaSentenceRecord {
  SentenceType type;
  union {
    GgaSentence gga;
    GsaSentence gsa;
    GsvSentence gsv;
    RmcSentence rmc;
    VtgSentence vtg;
  };
};

// Type of a sentence given from just after "$": two upper-case talker letters, a known
// three-letter type and a comma in the sixth place. SENTENCE_NONE otherwise.
SentenceType DetectSentenceType(const char* sentence, int length);

// Parses the sentence from its type letters on (`length` bytes, "*hh\r\n" included) into
// `record` (its member for the type starts at zero). False (with the reason sent to the error hook) when
// the sentence does not follow its format. `talker` is the two letters after "$".
bool ParseSentence(const NmeaParser* parser, SentenceType type, const char* talker, const char* text, int length,
                   NmeaSentenceRecord* record);

// Applies one parsed record to the cumulative state.
void ApplyRecord(const NmeaSentenceRecord* record, NmeaInfo* info);

// Called for every framed sentence whose checksum matches: `sentence` points at its first
// byte ("$" for real sentences), `length` runs to just after its LF. Returning false ends the
// framing pass (memory exhausted).
using NmeaSentenceSink = bool (*)(NmeaParser* parser, const char* sentence, int length, void* context);

// The push step without its sentence handling: appends `data` (at most bufferSize bytes) to
// the buffer, emptying it first when it would overflow, hands every checksum-valid sentence
// to `sink` and keeps the unconsumed tail for the next call.
void PushNmeaChunk(NmeaParser* parser, const char* data, int length, NmeaSentenceSink sink, void* context);

// Feeds any amount of data through PushNmeaChunk in pieces that fit the buffer.
void FeedNmea(NmeaParser* parser, const char* data, int length, NmeaSentenceSink sink, void* context);

// Frames and checksums only, counting the valid sentences. The benchmark's baseline.
int FrameNmeaOnly(NmeaParser* parser, const char* data, int length);

void ReportNmeaError(const NmeaParser* parser, const char* message);
