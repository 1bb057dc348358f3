// Remote-write request bodies: snappy block decompression, protobuf decoding, and the walk
// over the time series that feeds the metric mappings.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <snappy.h>

#include "prometheus.h"
#include "remote.pb.h"

static_assert(MAX_UNCOMPRESSED_SIZE <= INT_MAX, "the decoder takes the length as int");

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
  prometheus::WriteRequest request;
  if (!request.ParseFromArray(buffer, static_cast<int>(uncompressedLength))) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Protobuf parsing failed");
    free(buffer);
    return false;
  }
  free(buffer);
  if (kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 9)
    DumpWriteRequest(request);
  ProcessWriteRequest(request);
  return true;
}

// Value of the first label with this name, or null.
static const char* FindLabel(const prometheus::TimeSeries& series, const char* name) {
  for (const prometheus::Label& label : series.labels()) {
    if (label.name() == name)
      return label.value().c_str();
  }
  return nullptr;
}

void ProcessWriteRequest(const prometheus::WriteRequest& request) {
  if (g_mappings.isEmpty())
    return;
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
