// Remote-write request bodies: snappy block decompression, then the check, the dump and the
// in-place walk of the encoded request (write_request_check.cpp, dump.cpp,
// write_request_stream.cpp).
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <snappy.h>

#include "prometheus.h"
#include "write_request_wire.h"

static_assert(MAX_UNCOMPRESSED_SIZE <= INT_MAX, "counts of fields in a request are kept and written as int");

static std::atomic<bool> s_abandoned{false};

void AbandonWriteRequests(bool abandon) { s_abandoned.store(abandon, std::memory_order_relaxed); }
bool WriteRequestsAbandoned() { return s_abandoned.load(std::memory_order_relaxed); }

bool HandleWriteRequestBody(const char* body, size_t length) {
  size_t uncompressedLength;
  if (!snappy::GetUncompressedLength(body, length, &uncompressedLength)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Failed to get uncompressed length");
    return false;
  }
  // The header is sender data: refuse a huge announcement before allocating anything.
  if (uncompressedLength > MAX_UNCOMPRESSED_SIZE) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Uncompressed length %I64u exceeds limit of %d MB",
                    static_cast<uint64_t>(uncompressedLength), static_cast<int>(MAX_UNCOMPRESSED_SIZE / (1024 * 1024)));
    return false;
  }
  // One byte more than needed, so that an empty block still gets a valid buffer.
  char* buffer = static_cast<char*>(malloc(uncompressedLength + 1));
  if (buffer == nullptr) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Memory allocation failed");
    return false;
  }
  if (!snappy::RawUncompress(body, length, buffer)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Snappy decompression failed");
    free(buffer);
    return false;
  }
  // The bytes are checked as a whole first, so that nothing is pushed for a body that is bad
  // further on, and then walked in place: decoding into message objects would take many times
  // the size of the bytes.
  if (!IsWellFormedWriteRequest(buffer, uncompressedLength)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Protobuf parsing failed");
    free(buffer);
    return false;
  }
  if (kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 9) DumpWriteRequest(buffer, uncompressedLength);
  ProcessEncodedWriteRequest(buffer, uncompressedLength);
  free(buffer);
  return true;
}
