// The sentence rules written with NmeaScan and their format strings, for comparison.
#pragma once

#include "nmea_internal.h"
#include "nmea_scan.h"

// ParseSentence's contract: `text` from the type letters on, `length` bytes.
bool ReferenceParseSentence(const NmeaParser* parser, SentenceType type, const char* talker, const char* text,
                            int length, NmeaSentenceRecord* record);
