// Checks an encoded WriteRequest without decoding it into objects, with libprotobuf's rules:
// the schema below says which field numbers and wire types are read as what; everything else
// is an unknown field and only has to be well formed.
#include "wire_cursor.h"
#include "write_request_wire.h"

namespace {

enum class Kind : uint8_t {
  Unknown,
  Varint,   // integers, enums, bools
  Fixed64,  // double
  String,   // UTF-8 checked
  Message,
  RepeatedVarint,   // packed or one value per field
  RepeatedFixed64,  // packed or one value per field
};

struct Field {
  Kind kind;
  const struct Schema* message;
};

// Fields 1..count of one message type; a gap in the numbering is Kind::Unknown.
struct Schema {
  const Field* fields;
  uint32_t count;
  Field at(uint32_t number) const {
    return number >= 1 && number <= count ? fields[number - 1] : Field{Kind::Unknown, nullptr};
  }
};

template <size_t N>
constexpr Schema MakeSchema(const Field (&fields)[N]) {
  return Schema{fields, static_cast<uint32_t>(N)};
}

// The remote-write schema (remote.proto, types.proto) as far as a WriteRequest reaches.
extern const Schema kLabel, kSample, kExemplar, kBucketSpan, kHistogram, kTimeSeries, kMetadata, kWriteRequest;

constexpr Field kLabelFields[] = {{Kind::String, nullptr}, {Kind::String, nullptr}};
constexpr Field kSampleFields[] = {{Kind::Fixed64, nullptr}, {Kind::Varint, nullptr}};
constexpr Field kExemplarFields[] = {{Kind::Message, &kLabel}, {Kind::Fixed64, nullptr}, {Kind::Varint, nullptr}};
constexpr Field kBucketSpanFields[] = {{Kind::Varint, nullptr}, {Kind::Varint, nullptr}};
constexpr Field kHistogramFields[] = {
    {Kind::Varint, nullptr},           // 1 count_int
    {Kind::Fixed64, nullptr},          // 2 count_float
    {Kind::Fixed64, nullptr},          // 3 sum
    {Kind::Varint, nullptr},           // 4 schema
    {Kind::Fixed64, nullptr},          // 5 zero_threshold
    {Kind::Varint, nullptr},           // 6 zero_count_int
    {Kind::Fixed64, nullptr},          // 7 zero_count_float
    {Kind::Message, &kBucketSpan},     // 8 negative_spans
    {Kind::RepeatedVarint, nullptr},   // 9 negative_deltas
    {Kind::RepeatedFixed64, nullptr},  // 10 negative_counts
    {Kind::Message, &kBucketSpan},     // 11 positive_spans
    {Kind::RepeatedVarint, nullptr},   // 12 positive_deltas
    {Kind::RepeatedFixed64, nullptr},  // 13 positive_counts
    {Kind::Varint, nullptr},           // 14 reset_hint
    {Kind::Varint, nullptr},           // 15 timestamp
    {Kind::RepeatedFixed64, nullptr},  // 16 custom_values
};
constexpr Field kTimeSeriesFields[] = {
    {Kind::Message, &kLabel}, {Kind::Message, &kSample}, {Kind::Message, &kExemplar}, {Kind::Message, &kHistogram}};
constexpr Field kMetadataFields[] = {{Kind::Varint, nullptr},
                                     {Kind::String, nullptr},
                                     {Kind::Unknown, nullptr},
                                     {Kind::String, nullptr},
                                     {Kind::String, nullptr}};
constexpr Field kWriteRequestFields[] = {
    {Kind::Message, &kTimeSeries}, {Kind::Unknown, nullptr}, {Kind::Message, &kMetadata}};

const Schema kLabel = MakeSchema(kLabelFields);
const Schema kSample = MakeSchema(kSampleFields);
const Schema kExemplar = MakeSchema(kExemplarFields);
const Schema kBucketSpan = MakeSchema(kBucketSpanFields);
const Schema kHistogram = MakeSchema(kHistogramFields);
const Schema kTimeSeries = MakeSchema(kTimeSeriesFields);
const Schema kMetadata = MakeSchema(kMetadataFields);
const Schema kWriteRequest = MakeSchema(kWriteRequestFields);

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8Sequence(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    uint8_t c = *p;
    if (c < 0x80) {
      p++;
      continue;
    }
    size_t n;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n || p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i < n; i++)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n;
  }
  return true;
}

// Label names and values are nearly always short and ASCII: the high bits of all bytes are
// gathered first, eight at a time.
bool IsAscii(const uint8_t* p, const uint8_t* end) {
  size_t n = static_cast<size_t>(end - p);
  uint64_t high = 0;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t block;
      memcpy(&block, p + i, 8);
      high |= block;
    }
    uint64_t last;  // the rest, read as the last eight bytes (overlapping)
    memcpy(&last, end - 8, 8);
    high |= last;
  } else {
    for (size_t i = 0; i < n; i++) high |= p[i];
  }
  return (high & 0x8080808080808080ull) == 0;
}

bool IsValidUtf8(const uint8_t* p, const uint8_t* end) { return IsAscii(p, end) || IsValidUtf8Sequence(p, end); }

bool PackedVarintsFill(wire::Cursor packed) {
  while (!packed.atEnd())
    if (!packed.skipVarint()) return false;
  return true;
}

bool CheckNested(wire::Cursor c, const Schema& schema, int depth);

// A field whose number the schema knows, arriving with the given wire type. A wire type
// that does not fit the field's type makes it an unknown field, as in libprotobuf.
bool CheckKnownField(wire::Cursor& c, uint32_t tag, const Field& field, int depth) {
  uint32_t wireType = tag & 7;
  wire::Cursor inner(nullptr, nullptr);
  switch (field.kind) {
    case Kind::Varint:
      if (wireType == wire::Varint) return c.skipVarint();
      break;
    case Kind::Fixed64:
      if (wireType == wire::Fixed64) return c.skip(8);
      break;
    case Kind::String:
      if (wireType == wire::LengthDelimited) return c.readDelimited(&inner) && IsValidUtf8(inner.p, inner.end);
      break;
    case Kind::Message:
      if (wireType == wire::LengthDelimited)
        return c.readDelimited(&inner) && depth > 0 && CheckNested(inner, *field.message, depth - 1);
      break;
    case Kind::RepeatedVarint:
      if (wireType == wire::Varint) return c.skipVarint();
      if (wireType == wire::LengthDelimited) return c.readDelimited(&inner) && PackedVarintsFill(inner);
      break;
    case Kind::RepeatedFixed64:
      if (wireType == wire::Fixed64) return c.skip(8);
      if (wireType == wire::LengthDelimited) return c.readDelimited(&inner) && inner.remaining() % 8 == 0;
      break;
    case Kind::Unknown: break;
  }
  return wire::SkipField(c, tag, depth);
}

// One field of any message, by the schema.
bool CheckField(wire::Cursor& c, const Schema& schema, int depth) {
  uint32_t tag;
  if (!c.readTag(&tag)) return false;
  // Tag 0 and an end-group tag end a message early, which libprotobuf counts as an error
  // unless the message is the contents of a group (and ours never are).
  if (tag == 0 || (tag & 7) == wire::EndGroup) return false;
  return CheckKnownField(c, tag, schema.at(tag >> 3), depth);
}

bool CheckMessage(wire::Cursor c, const Schema& schema, int depth) {
  while (!c.atEnd())
    if (!CheckField(c, schema, depth)) return false;
  return true;
}

// Labels, samples and series make up nearly all of a request: their usual fields are checked
// by direct code, anything else by the schema.
constexpr uint8_t kTagField1Delimited = (1 << 3) | wire::LengthDelimited;
constexpr uint8_t kTagField2Delimited = (2 << 3) | wire::LengthDelimited;
constexpr uint8_t kTagField1Fixed64 = (1 << 3) | wire::Fixed64;
constexpr uint8_t kTagField2Varint = (2 << 3) | wire::Varint;

// A label whose bytes are all ASCII holds two ASCII strings (tags and short lengths are
// ASCII too), which need no further UTF-8 check.
bool IsAscii(const uint8_t* p, const uint8_t* end);

bool CheckLabel(wire::Cursor c, int depth) {
  bool ascii = IsAscii(c.p, c.end);
  while (!c.atEnd()) {
    if (*c.p == kTagField1Delimited || *c.p == kTagField2Delimited) {
      c.p++;
      wire::Cursor text(nullptr, nullptr);
      if (!c.readDelimited(&text) || (!ascii && !IsValidUtf8(text.p, text.end))) return false;
    } else if (!CheckField(c, kLabel, depth)) {
      return false;
    }
  }
  return true;
}

bool CheckSample(wire::Cursor c, int depth) {
  while (!c.atEnd()) {
    bool ok;
    if (*c.p == kTagField1Fixed64)
      ok = c.skip(9);
    else if (*c.p == kTagField2Varint)
      ok = c.skip(1) && c.skipVarint();
    else
      ok = CheckField(c, kSample, depth);
    if (!ok) return false;
  }
  return true;
}

// Samples of the series checked on this thread, for the receiver's count of samples received:
// the check visits every sample anyway, the walk only those of mapped series. Added once per
// series, so the thread-local is touched once per series, not per sample. Initial-exec: one
// load relative to the thread pointer instead of a call to __tls_get_addr per series (eight
// bytes of the static TLS reserve that glibc keeps for modules loaded later).
__attribute__((tls_model("initial-exec"))) thread_local uint64_t t_samplesChecked = 0;

bool CheckTimeSeries(wire::Cursor c, int depth) {
  uint64_t samples = 0;
  while (!c.atEnd()) {
    bool ok;
    wire::Cursor inner(nullptr, nullptr);
    if (*c.p == kTagField1Delimited) {
      ok = c.skip(1) && c.readDelimited(&inner) && depth > 0 && CheckLabel(inner, depth - 1);
    } else if (*c.p == kTagField2Delimited) {
      ok = c.skip(1) && c.readDelimited(&inner) && depth > 0 && CheckSample(inner, depth - 1);
      samples++;
    } else {
      ok = CheckField(c, kTimeSeries, depth);
    }
    if (!ok) return false;
  }
  t_samplesChecked += samples;
  return true;
}

bool CheckNested(wire::Cursor c, const Schema& schema, int depth) {
  if (&schema == &kLabel) return CheckLabel(c, depth);
  if (&schema == &kSample) return CheckSample(c, depth);
  if (&schema == &kTimeSeries) return CheckTimeSeries(c, depth);
  return CheckMessage(c, schema, depth);
}

}  // namespace

uint64_t SamplesCheckedOnThisThread() { return t_samplesChecked; }

bool IsWellFormedWriteRequest(const char* data, size_t size) {
  return CheckMessage(wire::Cursor(data, size), kWriteRequest, wire::kMaxDepth);
}

// Sample, Histogram and the rules for strings are the same in remote write 2.0.
namespace wire_check {
bool IsValidUtf8(const uint8_t* p, const uint8_t* end) { return ::IsValidUtf8(p, end); }
bool CheckSample(wire::Cursor c, int depth) { return ::CheckSample(c, depth); }
bool CheckHistogram(wire::Cursor c, int depth) { return CheckMessage(c, kHistogram, depth); }
}  // namespace wire_check
