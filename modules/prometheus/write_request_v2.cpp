// Remote write 2.0 request bodies: the same decompression as 1.0, then the check of the whole
// request, the symbol table, the dump and the walk (write_request_v2_check.cpp, dump_v2.cpp,
// write_request_v2_stream.cpp).
#include <cstdlib>

#include "prometheus_module.h"
#include "receiver_stats.h"
#include "write_request_v2.h"
#include "write_request_wire.h"

// Checks the whole request before building the symbol table, since collect relies on the count and
// on a well-formed body; nothing is pushed for a refused request.
WriteRequestV2Result HandleUncompressedWriteRequestV2(const char* data, size_t size) {
  WriteRequestV2Result result;
  uint32_t count;
  CheckWriteRequestV2(data, size, &result, &count);
  if (!result.accepted) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"%hs", result.reason.c_str());
    return result;
  }
  SymbolTable symbols;
  if (!symbols.collect(data, size, count)) {
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"Memory allocation failed");
    // Resetting drops accepted and the counts the check set, so a request whose table cannot be
    // built is refused as a whole.
    result = WriteRequestV2Result();
    result.reason = "Memory allocation failed";
    return result;
  }
  if (kvlog_get_debug_level_tag(PROMETHEUS_DEBUG_TAG) >= 9) DumpWriteRequestV2(data, size, symbols);
  // Received counts every sample the check found; pushed counts only those the walk sent through a
  // mapping.
  ReceiverStats::add(g_receiverStats.samplesReceived, result.samples);
  ReceiverStats::add(g_receiverStats.samplesPushed, ProcessEncodedWriteRequestV2(data, size, symbols));
  return result;
}

WriteRequestV2Result HandleWriteRequestV2Body(const char* body, size_t length) {
  WriteRequestV2Result result;
  size_t size;
  char* buffer = DecompressWriteRequest(body, length, &size, &result.reason);
  if (buffer == nullptr) return result;
  result = HandleUncompressedWriteRequestV2(buffer, size);
  // Freed only after the walk, because the symbol table and the walk read these decompressed bytes
  // in place.
  free(buffer);
  return result;
}
