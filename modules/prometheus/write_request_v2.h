// Remote write 2.0 (message io.prometheus.write.v2.Request) beside 1.0 on the same endpoint:
// which version a request speaks, and how a 2.0 body is checked, walked and dumped. A 2.0
// request interns its strings: every label name and value, help and unit text is an index into
// the request's symbol table. Like 1.0 it is read in place from the decompressed bytes; the
// symbol table is a list of offsets into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire_cursor.h"

// ---- content negotiation ----------------------------------------------------------------
enum class RemoteWriteVersion : uint8_t { V1, V2 };

// Chooses the version from the Content-Type and Content-Encoding headers (null when absent).
// Returns null and sets *version, or the text of a 415 answer: an encoding other than snappy,
// a `proto` parameter naming another message, a Content-Type that cannot be parsed. A request
// without either header, and one of another media type, is 1.0 as it always was.
const char* ChooseRemoteWriteVersion(const char* contentType, const char* contentEncoding,
                                     RemoteWriteVersion* version);

// ---- request handling -------------------------------------------------------------------
// Most symbols a request may have: its table takes 4 bytes per symbol beside the decompressed
// bytes, and a request of nothing but empty symbols would make that twice their size. Senders
// intern their strings, so real requests hold thousands; this bounds the table at 64 MiB.
constexpr uint32_t MAX_SYMBOLS = 16 * 1024 * 1024;

// What became of a 2.0 request: accepted, or refused with a reason for the answer's body; and
// what it carried (everything of an accepted request counts as written, nothing of a refused
// one, since a request is checked whole before anything is pushed).
struct WriteRequestV2Result {
  bool accepted = false;
  std::string reason;
  uint64_t samples = 0;
  uint64_t histograms = 0;
  uint64_t exemplars = 0;
};

// Decompresses (snappy block format), checks, dumps at debug level 9 and walks one request
// body, pushing its samples through the mappings as 1.0 samples are. Any thread.
WriteRequestV2Result HandleWriteRequestV2Body(const char* body, size_t length);
// The same for the decompressed bytes.
WriteRequestV2Result HandleUncompressedWriteRequestV2(const char* data, size_t size);

// The request's strings, in order: offsets of their length prefixes in the decompressed
// buffer. Nothing is copied.
class SymbolTable {
public:
  // Collects the symbols of a request that CheckWriteRequestV2 accepted.
  bool collect(const char* data, size_t size, uint32_t count);
  uint32_t size() const { return static_cast<uint32_t>(m_offsets.size()); }
  // The symbol at a checked index.
  void at(uint32_t index, const char** text, size_t* length) const {
    const uint8_t* p = m_base + m_offsets[index];
    if (*p < 0x80) {  // nearly every symbol is shorter than 128 bytes
      *length = *p;
      *text = reinterpret_cast<const char*>(p + 1);
      return;
    }
    wire::Cursor c(p, m_end);
    if (!c.readLength(length)) *length = 0;  // cannot happen: the table holds checked symbols
    *text = reinterpret_cast<const char*>(c.p);
  }

private:
  const uint8_t* m_base = nullptr;
  const uint8_t* m_end = nullptr;
  std::vector<uint32_t> m_offsets;
};

// Checks the whole request before anything of it is used: the wire format with libprotobuf's
// rules (as for 1.0), then the references: an even number of label references in every series
// and exemplar, a first symbol that is the empty string, every reference inside the table, at
// most MAX_SYMBOLS symbols.
// Sets result->accepted, the reason and, for an accepted request, the counts; *symbols is the
// number of symbols. Allocates nothing.
void CheckWriteRequestV2(const char* data, size_t size, WriteRequestV2Result* result, uint32_t* symbols);

// Feeds every sample of every series with a "__name__" label to the mappings, in message
// order, as the 1.0 walk does. The request must have been accepted by the check.
uint64_t ProcessEncodedWriteRequestV2(const char* data, size_t size, const SymbolTable& symbols);

// Writes the request to the debug log at level 9, strings resolved (the diagnostic dump).
void DumpWriteRequestV2(const char* data, size_t size, const SymbolTable& symbols);

// Field numbers of the 2.0 schema.
namespace v2field {
constexpr uint32_t kSymbols = 4, kTimeSeries = 5;                                          // Request
constexpr uint32_t kLabelsRefs = 1, kSamples = 2, kHistograms = 3, kExemplars = 4, kMetadata = 5;  // TimeSeries
constexpr uint32_t kCreatedTimestamp = 6;
constexpr uint32_t kExemplarLabelsRefs = 1, kExemplarValue = 2, kExemplarTimestamp = 3;  // Exemplar
constexpr uint32_t kMetricType = 1, kHelpRef = 3, kUnitRef = 4;                           // Metadata
}  // namespace v2field

// Calls visit(reference) for every element of a repeated uint32 field of a message, packed or
// not, in order, until visit returns false: a reference is a varint cut to 32 bits, as
// libprotobuf reads a uint32.
template <typename Visit>
void ForEachReference(wire::Cursor message, uint32_t number, Visit visit) {
  uint32_t tag;
  while (message.readTag(&tag)) {
    uint64_t value;
    if (tag == ((number << 3) | wire::Varint)) {
      if (!message.readVarint(&value) || !visit(static_cast<uint32_t>(value))) return;
    } else if (tag == ((number << 3) | wire::LengthDelimited)) {
      wire::Cursor packed(nullptr, nullptr);
      if (!message.readDelimited(&packed)) return;
      while (!packed.atEnd() && packed.readVarint(&value))
        if (!visit(static_cast<uint32_t>(value))) return;
    } else if (!wire::SkipField(message, tag, wire::kMaxDepth)) {
      return;
    }
  }
}
