// Remote-write request bodies: snappy block decompression, then the check, the dump and the
// in-place walk of the encoded request (write_request_check.cpp, dump.cpp,
// write_request_stream.cpp; for 2.0 write_request_v2.cpp).
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <snappy.h>

#include "prometheus_module.h"
#include "receiver_stats.h"
#include "write_request_wire.h"

static_assert(MAX_UNCOMPRESSED_SIZE <= INT_MAX, "counts of fields in a request are kept and written as int");

static std::atomic<bool> s_abandoned{false};

void AbandonWriteRequests(bool abandon) { s_abandoned.store(abandon, std::memory_order_relaxed); }
bool WriteRequestsAbandoned() { return s_abandoned.load(std::memory_order_relaxed); }

// Every refusal is logged at level 7 and its reason handed back for a 2.0 answer's body.
static char* RefuseBody(std::string* reason, const char* text) {
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"%hs", text);
  *reason = text;
  return nullptr;
}

char* DecompressWriteRequest(const char* body, size_t length, size_t* size, std::string* reason) {
  size_t uncompressedLength;
  if (!snappy::GetUncompressedLength(body, length, &uncompressedLength))
    return RefuseBody(reason, "Failed to get uncompressed length");
  // The header is sender data: refuse a huge announcement before allocating anything.
  if (uncompressedLength > MAX_UNCOMPRESSED_SIZE) {
    char text[128];
    snprintf(text, sizeof(text), "Uncompressed length %llu exceeds limit of %d MB",
             static_cast<unsigned long long>(uncompressedLength), static_cast<int>(MAX_UNCOMPRESSED_SIZE / (1024 * 1024)));
    return RefuseBody(reason, text);
  }
  // One byte more than needed, so that an empty block still gets a valid buffer.
  char* buffer = static_cast<char*>(malloc(uncompressedLength + 1));
  if (buffer == nullptr) return RefuseBody(reason, "Memory allocation failed");
  if (!snappy::RawUncompress(body, length, buffer)) {
    free(buffer);
    return RefuseBody(reason, "Snappy decompression failed");
  }
  *size = uncompressedLength;
  return buffer;
}

bool HandleWriteRequestBody(const char* body, size_t length) {
  size_t uncompressedLength;
  std::string reason;
  char* buffer = DecompressWriteRequest(body, length, &uncompressedLength, &reason);
  if (buffer == nullptr) return false;
  // The bytes are checked as a whole first, so that nothing is pushed for a body that is bad
  // further on, and then walked in place: decoding into message objects would take many times
  // the size of the bytes.
  const uint64_t checkedBefore = SamplesCheckedOnThisThread();
  if (!IsWellFormedWriteRequest(buffer, uncompressedLength)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Protobuf parsing failed");
    free(buffer);
    return false;
  }
  if (kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 9) DumpWriteRequest(buffer, uncompressedLength);
  ReceiverStats::add(g_receiverStats.samplesReceived, SamplesCheckedOnThisThread() - checkedBefore);
  ReceiverStats::add(g_receiverStats.samplesPushed, ProcessEncodedWriteRequest(buffer, uncompressedLength));
  free(buffer);
  return true;
}
