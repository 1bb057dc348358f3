// Parser lifecycle and ParseNmea.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "nmea_internal.h"

namespace {

struct ApplyContext {
  NmeaInfo* info;
  int applied;
};

// Sink of the framing step: recognises, parses and applies one checksum-valid sentence. The
// record lives on the stack and is applied at once: nothing reads the state between two
// sentences of one call, so this gives what parsing every sentence first and applying the
// records afterwards would give, without a heap block per sentence.
bool ApplySentence(NmeaParser* parser, const char* sentence, int length, void* context) {
  if (sentence[0] != '$') return true;
  SentenceType type = DetectSentenceType(sentence + 1, length - 1);
  if (type == SENTENCE_NONE) return true;
  if (parser->traceHook != nullptr) parser->traceHook(parser->hookContext, sentence, length);
  NmeaSentenceRecord record;
  if (!ParseSentence(parser, type, sentence + 1, sentence + 3, length - 3, &record)) return true;
  auto* apply = static_cast<ApplyContext*>(context);
  ApplyRecord(&record, apply->info);
  apply->applied++;
  return true;
}

}  // namespace

bool InitNmeaParser(NmeaParser* parser, int bufferSize) {
  // The hooks are the caller's choice (zero when unused); everything else starts empty.
  NmeaErrorHook errorHook = parser->errorHook;
  NmeaTraceHook traceHook = parser->traceHook;
  void* context = parser->hookContext;
  memset(parser, 0, sizeof(*parser));
  parser->errorHook = errorHook;
  parser->traceHook = traceHook;
  parser->hookContext = context;
  parser->bufferSize = bufferSize < NMEA_MIN_BUFFER_SIZE ? NMEA_MIN_BUFFER_SIZE : bufferSize;
  parser->buffer = static_cast<char*>(malloc(parser->bufferSize));
  if (parser->buffer == nullptr) {
    ReportNmeaError(parser, "Insufficient memory!");
    return false;
  }
  return true;
}

void DestroyNmeaParser(NmeaParser* parser) {
  free(parser->buffer);
  parser->buffer = nullptr;
  parser->bytesInUse = 0;
}

void ResetNmeaInfo(NmeaInfo* info) {
  memset(info, 0, sizeof(*info));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc;
  gmtime_r(&now.tv_sec, &utc);
  info->utc.year = utc.tm_year;
  info->utc.month = utc.tm_mon;
  info->utc.day = utc.tm_mday;
  info->utc.hour = utc.tm_hour;
  info->utc.minute = utc.tm_min;
  info->utc.second = utc.tm_sec;
  info->utc.hundredths = static_cast<int>(now.tv_nsec / 10000000);
  info->fix = 1;
}

int ParseNmea(NmeaParser* parser, const char* data, int length, NmeaInfo* info) {
  if (parser == nullptr || parser->buffer == nullptr || info == nullptr) return 0;
  ApplyContext apply{info, 0};
  if (data != nullptr && length > 0) FeedNmea(parser, data, length, ApplySentence, &apply);
  return apply.applied;
}
