// Remote-write request bodies: snappy block decompression, then the check and the in-place
// walk of the encoded request (write_request_check.cpp, write_request_stream.cpp). The walk
// over decoded message objects below is the reference that walk is held to by the tests and
// the differential fuzz target.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <snappy.h>

#include "prometheus.h"
#include "remote.pb.h"
#include "write_request_wire.h"

static_assert(MAX_UNCOMPRESSED_SIZE <= INT_MAX, "the decoder takes the length as int");

// The diagnostic dump reads the generated message classes; only troubleshooting pays for them.
static void DumpDecodedWriteRequest(const char* buffer, size_t length) {
  prometheus::WriteRequest request;
  if (request.ParseFromArray(buffer, static_cast<int>(length))) DumpWriteRequest(request);
}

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
  if (kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 9) DumpDecodedWriteRequest(buffer, uncompressedLength);
  ProcessEncodedWriteRequest(buffer, uncompressedLength);
  free(buffer);
  return true;
}

// Value of the first label with this name, or null.
static const char* FindLabel(const prometheus::TimeSeries& series, const char* name) {
  for (const prometheus::Label& label : series.labels()) {
    if (label.name() == name) return label.value().c_str();
  }
  return nullptr;
}

void ProcessWriteRequest(const prometheus::WriteRequest& request) {
  if (g_mappings.isEmpty()) return;
  UnmappedNameLog unmapped;
  for (const prometheus::TimeSeries& series : request.timeseries()) {
    const char* name = FindLabel(series, "__name__");
    if (name == nullptr) {
      kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"Timeseries without __name__ label");
      continue;
    }
    auto lookup = [&series](const char* labelName) { return FindLabel(series, labelName); };
    for (const prometheus::Sample& sample : series.samples())
      ApplyMetricMapping(name, sample.value(), lookup, &unmapped);
  }
}
