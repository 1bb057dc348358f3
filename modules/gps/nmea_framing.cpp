// Sentence framing and checksums: finds "$...*hh\r\n" sentences in the parser buffer, drops
// broken ones and keeps an incomplete tail for the next push.
#include <cstring>

#include "nmea_internal.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ChecksumMatches(const char* digits, unsigned char sum) {
  int high = HexDigit(digits[0]);
  int low = HexDigit(digits[1]);
  return high >= 0 && low >= 0 && ((high << 4) | low) == sum;
}

enum class Frame { kSentence, kBroken, kWait };

// Frames the sentence at buffer[p]. kSentence: *tail is the "*" position and *sum the
// exclusive-or of the bytes between p and it. kBroken: a "$" at *tail starts over before any
// "*". kWait: more data is needed.
Frame FrameAt(const char* buffer, int end, int p, int* tail, unsigned char* sum) {
  *sum = 0;
  if (end - p < 2) return Frame::kWait;
  if (buffer[p] == '*') {
    *tail = p;
    return Frame::kSentence;
  }
  unsigned char x = 0;
  for (int q = p + 1; q < end; q++) {
    char c = buffer[q];
    if (c == '$') {
      *tail = q;
      return Frame::kBroken;
    }
    if (c == '*') {
      *tail = q;
      *sum = x;
      return Frame::kSentence;
    }
    x ^= static_cast<unsigned char>(c);
  }
  return Frame::kWait;
}

}  // namespace

void PushNmeaChunk(NmeaParser* parser, const char* data, int length, NmeaSentenceSink sink, void* context) {
  if (parser->bytesInUse + length >= parser->bufferSize)
    parser->bytesInUse = 0;  // nothing in it could ever complete: start afresh
  memcpy(parser->buffer + parser->bytesInUse, data, length);
  parser->bytesInUse += length;

  char* buffer = parser->buffer;
  int end = parser->bytesInUse;
  int p = 0;
  while (p < end) {
    int tail = 0;
    unsigned char sum = 0;
    Frame frame = FrameAt(buffer, end, p, &tail, &sum);
    if (frame == Frame::kWait) break;
    if (frame == Frame::kBroken) {
      p = tail;
      continue;
    }
    if (end - tail < 5) break;  // "*hh\r\n" not complete yet
    if (buffer[tail + 3] != '\r' || buffer[tail + 4] != '\n') {
      // No amount of further data can repair this tail; waiting for it would stall every
      // following sentence until the buffer overflowed. Drop it and frame on from the "*".
      p = tail + 1;
      continue;
    }
    int sentenceLength = tail + 5 - p;
    bool keepGoing = true;
    if (ChecksumMatches(buffer + tail + 1, sum)) keepGoing = sink(parser, buffer + p, sentenceLength, context);
    p += sentenceLength;
    if (!keepGoing) break;
  }
  memmove(buffer, buffer + p, end - p);
  parser->bytesInUse = end - p;
}

void FeedNmea(NmeaParser* parser, const char* data, int length, NmeaSentenceSink sink, void* context) {
  // Hand over only as much as fits beside what is buffered, so that a large push never
  // discards a sentence that a chunk boundary happens to cut. The buffer is emptied only
  // when it is full of bytes that cannot become a sentence.
  int offset = 0;
  while (offset < length) {
    int room = parser->bufferSize - 1 - parser->bytesInUse;
    if (room <= 0) {
      parser->bytesInUse = 0;
      room = parser->bufferSize - 1;
    }
    int piece = length - offset < room ? length - offset : room;
    PushNmeaChunk(parser, data + offset, piece, sink, context);
    offset += piece;
  }
}

namespace {

bool CountSentence(NmeaParser*, const char*, int, void* context) {
  ++*static_cast<int*>(context);
  return true;
}

}  // namespace

int FrameNmeaOnly(NmeaParser* parser, const char* data, int length) {
  int count = 0;
  if (parser != nullptr && parser->buffer != nullptr && data != nullptr && length > 0)
    FeedNmea(parser, data, length, CountSentence, &count);
  return count;
}
