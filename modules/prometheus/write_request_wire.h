// Remote-write requests read straight from their encoded bytes. A decoded WriteRequest as
// message objects takes many times the size of its bytes (tens of bytes per empty series),
// so a body is first checked as a whole and then walked series by series in place: memory
// stays at the decompressed buffer plus what one lookup needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wire_cursor.h"

// Decompresses a request body (snappy block format, at most MAX_UNCOMPRESSED_SIZE) into a new
// buffer of *size bytes and one more (free() it). Null when it cannot: the reason is logged at
// debug level 7 and handed back. Any thread.
char* DecompressWriteRequest(const char* body, size_t length, size_t* size, std::string* reason);

// True when the bytes are a WriteRequest that libprotobuf's generated class would decode:
// unknown fields (and known field numbers with another wire type) are skipped, truncated
// fields, malformed tags and invalid UTF-8 in any string field are refused, nested groups
// and messages are bounded by the same depth limit. Allocates nothing; any thread.
bool IsWellFormedWriteRequest(const char* data, size_t size);
// Samples (TimeSeries.samples) in the series that IsWellFormedWriteRequest checked on the
// calling thread so far: the difference around one check is that request's count.
uint64_t SamplesCheckedOnThisThread();

// Walks a well-formed request (checked with IsWellFormedWriteRequest first) and feeds every
// sample of every series with a "__name__" label to ApplyMetricMapping, in message order,
// exactly as the walk over the decoded message objects does. Returns the number of samples
// pushed. Any thread.
uint64_t ProcessEncodedWriteRequest(const char* data, size_t size);

// Writes every series and metadata entry of a well-formed request to the debug log at level 9
// (the diagnostic dump). Any thread.
void DumpWriteRequest(const char* data, size_t size);

// The parts of the check that remote write 2.0 shares with 1.0 (same message types, same
// rules); depth is the nesting left, as libprotobuf counts it.
namespace wire_check {
bool IsValidUtf8(const uint8_t* p, const uint8_t* end);
bool CheckSample(wire::Cursor contents, int depth);
bool CheckHistogram(wire::Cursor contents, int depth);
}  // namespace wire_check
