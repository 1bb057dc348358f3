// Checks an encoded 2.0 request as a whole before anything of it is used: first the wire
// format, with libprotobuf's rules as for 1.0 (unknown fields and known numbers with another
// wire type skipped, truncation, malformed tags and invalid UTF-8 in a symbol refused), then
// what the schema alone cannot say: label references come in name/value pairs, the first
// symbol is the empty string (the value of every reference left at 0), and every reference
// points into the symbol table. The symbols may stand anywhere in the request, after the series
// that use them too, so the references are measured while the bytes are read and judged at the
// end; only a refused request is read a second time, to name the series at fault.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "wire_cursor.h"
#include "write_request_v2.h"
#include "write_request_wire.h"

namespace {

using namespace v2field;

constexpr uint32_t Tag(uint32_t number, uint32_t wireType) { return (number << 3) | wireType; }

// The references of one message (or of several): how many, and the largest.
struct References {
  uint64_t count = 0;
  uint32_t largest = 0;
  void note(uint32_t reference) {
    if (count++ == 0 || reference > largest) largest = reference;
  }
  void add(const References& more) {
    if (more.count == 0) return;
    if (count == 0 || more.largest > largest) largest = more.largest;
    count += more.count;
  }
};

// What the check learns of one series.
struct SeriesFacts {
  References labels;    // of the series itself
  References all;       // of the series, its exemplars and its metadata
  int exemplars = 0;
  int oddExemplar = 0;  // number (from 1) of the first exemplar with an odd count, 0 when none
  uint64_t oddExemplarCount = 0;
  uint64_t samples = 0;
  uint64_t histograms = 0;
};

// A tag that may start a field of an embedded message: tag 0 and an end-group tag would end
// the message early, which libprotobuf counts as an error outside a group.
bool ReadFieldTag(wire::Cursor& c, uint32_t* tag) {
  return c.readTag(tag) && *tag != 0 && (*tag & 7) != wire::EndGroup;
}

// The references of a packed field. Nearly every reference of a request fits in one or two
// bytes (a table of fewer than 16384 symbols): those are decoded here directly.
bool ReadPackedReferences(wire::Cursor packed, References* found) {
  const uint8_t* p = packed.p;
  uint32_t largest = 0;
  uint64_t count = 0;
  while (p < packed.end) {
    uint32_t value = p[0];
    if (value < 0x80) {
      p++;
    } else if (p + 1 < packed.end && p[1] < 0x80) {
      value = (value & 0x7F) | (static_cast<uint32_t>(p[1]) << 7);
      p += 2;
    } else {
      wire::Cursor rest(p, packed.end);
      uint64_t wide;
      if (!rest.readVarint(&wide)) return false;
      value = static_cast<uint32_t>(wide);
      p = rest.p;
    }
    largest = value > largest ? value : largest;
    count++;
  }
  if (count > 0) {
    found->count = count;
    found->largest = largest;
  }
  return true;
}

// One element of a repeated uint32 field (unpacked) or all of them (packed).
bool ReadReferences(wire::Cursor& c, uint32_t wireType, References* refs, References* all) {
  References found;
  if (wireType == wire::Varint) {
    uint64_t value;
    if (!c.readVarint(&value)) return false;
    found.note(static_cast<uint32_t>(value));
  } else {
    wire::Cursor packed(nullptr, nullptr);
    if (!c.readDelimited(&packed) || !ReadPackedReferences(packed, &found)) return false;
  }
  refs->add(found);
  all->add(found);
  return true;
}

bool IsReferencesField(uint32_t tag, uint32_t number) {
  return tag == Tag(number, wire::Varint) || tag == Tag(number, wire::LengthDelimited);
}

bool CheckExemplar(wire::Cursor c, int depth, References* refs, References* all) {
  uint32_t tag;
  while (!c.atEnd()) {
    if (!ReadFieldTag(c, &tag)) return false;
    bool ok;
    if (IsReferencesField(tag, kExemplarLabelsRefs))
      ok = ReadReferences(c, tag & 7, refs, all);
    else if (tag == Tag(kExemplarValue, wire::Fixed64))
      ok = c.skip(8);
    else
      ok = wire::SkipField(c, tag, depth);  // the timestamp (a varint) and unknown fields
    if (!ok) return false;
  }
  return true;
}

// A metadata field given twice is merged into one, as libprotobuf parses a singular message:
// the last value of each field is the one that counts.
struct Metadata {
  bool present = false;
  uint32_t helpRef = 0;
  uint32_t unitRef = 0;
};

bool CheckMetadata(wire::Cursor c, int depth, Metadata* metadata) {
  metadata->present = true;
  uint32_t tag;
  while (!c.atEnd()) {
    if (!ReadFieldTag(c, &tag)) return false;
    uint64_t value = 0;
    bool ok;
    if (tag == Tag(kHelpRef, wire::Varint) || tag == Tag(kUnitRef, wire::Varint)) {
      ok = c.readVarint(&value);
      (tag >> 3 == kHelpRef ? metadata->helpRef : metadata->unitRef) = static_cast<uint32_t>(value);
    } else {
      ok = wire::SkipField(c, tag, depth);  // the type (a varint) and unknown fields
    }
    if (!ok) return false;
  }
  return true;
}

// An embedded message field of a series: a sample, a histogram, an exemplar or the metadata.
bool CheckSeriesMessage(uint32_t number, wire::Cursor inner, int depth, SeriesFacts* facts, Metadata* metadata) {
  switch (number) {
    case kSamples: facts->samples++; return wire_check::CheckSample(inner, depth);
    case kHistograms: facts->histograms++; return wire_check::CheckHistogram(inner, depth);
    case kExemplars: {
      References refs;
      facts->exemplars++;
      if (!CheckExemplar(inner, depth, &refs, &facts->all)) return false;
      if (refs.count % 2 != 0 && facts->oddExemplar == 0) {
        facts->oddExemplar = facts->exemplars;
        facts->oddExemplarCount = refs.count;
      }
      return true;
    }
    default: return CheckMetadata(inner, depth, metadata);
  }
}

bool CheckTimeSeries(wire::Cursor c, int depth, SeriesFacts* facts) {
  Metadata metadata;
  uint32_t tag;
  while (!c.atEnd()) {
    if (!ReadFieldTag(c, &tag)) return false;
    uint32_t number = tag >> 3;
    bool ok;
    if (IsReferencesField(tag, kLabelsRefs)) {
      ok = ReadReferences(c, tag & 7, &facts->labels, &facts->all);
    } else if ((tag & 7) == wire::LengthDelimited && number >= kSamples && number <= kMetadata) {
      wire::Cursor inner(nullptr, nullptr);
      ok = c.readDelimited(&inner) && depth > 0 && CheckSeriesMessage(number, inner, depth - 1, facts, &metadata);
    } else {
      ok = wire::SkipField(c, tag, depth);  // the created timestamp (a varint) and unknown fields
    }
    if (!ok) return false;
  }
  if (metadata.present) {
    facts->all.note(metadata.helpRef);
    facts->all.note(metadata.unitRef);
  }
  return true;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// What the check learns of the whole request.
struct RequestFacts {
  uint32_t symbols = 0;
  bool firstSymbolEmpty = false;
  int series = 0;
  References refs;
  std::string pairing;  // the first series or exemplar with an odd number of references
  uint64_t samples = 0, histograms = 0, exemplars = 0;
};

void NoteSeries(const SeriesFacts& facts, RequestFacts* r) {
  r->samples += facts.samples;
  r->histograms += facts.histograms;
  r->exemplars += facts.exemplars;
  if (facts.all.count > 0) r->refs.note(facts.all.largest);
  if (!r->pairing.empty()) return;
  if (facts.labels.count % 2 != 0)
    r->pairing = Format("Odd number of label references (%" PRIu64 ") in series %d", facts.labels.count, r->series);
  else if (facts.oddExemplar != 0)
    r->pairing = Format("Odd number of label references (%" PRIu64 ") in exemplar %d of series %d",
                        facts.oddExemplarCount, facts.oddExemplar, r->series);
}

bool ReadRequest(wire::Cursor c, RequestFacts* r) {
  uint32_t tag;
  while (!c.atEnd()) {
    if (!ReadFieldTag(c, &tag)) return false;
    wire::Cursor inner(nullptr, nullptr);
    if (tag == Tag(kSymbols, wire::LengthDelimited)) {
      if (!c.readDelimited(&inner) || !wire_check::IsValidUtf8(inner.p, inner.end)) return false;
      if (r->symbols++ == 0) r->firstSymbolEmpty = inner.atEnd();
    } else if (tag == Tag(kTimeSeries, wire::LengthDelimited)) {
      SeriesFacts facts;
      if (!c.readDelimited(&inner) || !CheckTimeSeries(inner, wire::kMaxDepth - 1, &facts)) return false;
      r->series++;
      NoteSeries(facts, r);
    } else if (!wire::SkipField(c, tag, wire::kMaxDepth)) {
      return false;
    }
  }
  return true;
}

// Names the first series with a reference past the table, and its largest reference (the
// request is known to be well formed).
std::string DescribeReferenceOutOfRange(wire::Cursor c, uint32_t symbols) {
  int number = 0;
  uint32_t tag;
  while (c.readTag(&tag)) {
    if (tag != Tag(kTimeSeries, wire::LengthDelimited)) {
      wire::SkipField(c, tag, wire::kMaxDepth);
      continue;
    }
    wire::Cursor inner(nullptr, nullptr);
    SeriesFacts facts;
    c.readDelimited(&inner);
    CheckTimeSeries(inner, wire::kMaxDepth - 1, &facts);
    number++;
    if (facts.all.count > 0 && facts.all.largest >= symbols)
      return Format("Symbol reference %" PRIu32 " out of range in series %d (%" PRIu32 " symbols)", facts.all.largest,
                    number, symbols);
  }
  return "Symbol reference out of range";  // not reached: the first pass found one
}

}  // namespace

void CheckWriteRequestV2(const char* data, size_t size, WriteRequestV2Result* result, uint32_t* symbols) {
  RequestFacts r;
  *result = WriteRequestV2Result();
  *symbols = 0;
  if (!ReadRequest(wire::Cursor(data, size), &r)) {
    result->reason = "Protobuf parsing failed";
    return;
  }
  *symbols = r.symbols;
  if (r.symbols > MAX_SYMBOLS) {
    result->reason = Format("Too many symbols (%" PRIu32 ", at most %" PRIu32 ")", r.symbols, MAX_SYMBOLS);
  } else if (!r.pairing.empty()) {
    result->reason = r.pairing;
  } else if (r.symbols > 0 && !r.firstSymbolEmpty) {
    result->reason = "First symbol is not the empty string";
  } else if (r.refs.count > 0 && r.refs.largest >= r.symbols) {
    result->reason = DescribeReferenceOutOfRange(wire::Cursor(data, size), r.symbols);
  } else {
    result->accepted = true;
    result->samples = r.samples;
    result->histograms = r.histograms;
    result->exemplars = r.exemplars;
  }
}

bool SymbolTable::collect(const char* data, size_t size, uint32_t count) {
  m_base = reinterpret_cast<const uint8_t*>(data);
  m_end = m_base + size;
  m_offsets.clear();
  try {
    m_offsets.reserve(count);  // exactly: the table costs 4 bytes per symbol and no more
  } catch (const std::bad_alloc&) {
    return false;
  }
  wire::Cursor c(data, size);
  uint32_t tag;
  while (c.readTag(&tag)) {
    if (tag == Tag(kSymbols, wire::LengthDelimited)) m_offsets.push_back(static_cast<uint32_t>(c.p - m_base));
    if (!wire::SkipField(c, tag, wire::kMaxDepth)) return false;
  }
  return m_offsets.size() == count;
}
