// Bounded reads of the protobuf wire format, for walking a decoded remote-write body in place
// instead of materialising it as message objects. Every read checks the end of its range and
// reports false instead of reading past it. The integer forms follow libprotobuf's parser
// exactly (tags of at most 5 bytes, values of at most 10, lengths below 2 GiB), because the
// walk must accept and refuse precisely what libprotobuf accepts and refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wire {

enum WireType : uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// A read position and the end of the range it may read.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;

  Cursor(const void* data, size_t size)
      : p(static_cast<const uint8_t*>(data)), end(static_cast<const uint8_t*>(data) + size) {}
  Cursor(const uint8_t* from, const uint8_t* to) : p(from), end(to) {}

  bool atEnd() const { return p >= end; }
  size_t remaining() const { return static_cast<size_t>(end - p); }

  // A field tag: at most 5 bytes; bits beyond 32 are dropped, as libprotobuf does.
  bool readTag(uint32_t* tag) {
    if (p < end && *p < 0x80) {
      *tag = *p++;
      return true;
    }
    uint32_t value = 0;
    for (int i = 0; i < 5; i++) {
      if (p >= end) return false;
      uint32_t byte = *p++;
      value += (byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        *tag = value;
        return true;
      }
    }
    return false;
  }

  // A varint value: at most 10 bytes; bits beyond 64 are dropped.
  bool readVarint(uint64_t* out) {
    uint64_t value = 0;
    for (int i = 0; i < 10; i++) {
      if (p >= end) return false;
      uint64_t byte = *p++;
      value += (byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        *out = value;
        return true;
      }
    }
    return false;
  }

  bool skipVarint() {
    uint64_t ignored;
    return readVarint(&ignored);
  }

  // The length of a length-delimited field, which must fit in the rest of the range.
  bool readLength(size_t* length) {
    uint32_t value = 0;
    for (int i = 0; i < 5; i++) {
      if (p >= end) return false;
      uint32_t byte = *p++;
      if (i == 4 && byte >= 8) return false;  // 2 GiB or more
      value += (byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        *length = value;
        return value <= remaining();
      }
    }
    return false;
  }

  // A length-delimited field's contents as a range of their own; the cursor moves past them.
  bool readDelimited(Cursor* inner) {
    size_t length;
    if (!readLength(&length)) return false;
    *inner = Cursor(p, p + length);
    p += length;
    return true;
  }

  bool readFixed64(uint64_t* out) {
    if (remaining() < 8) return false;
    memcpy(out, p, 8);  // little-endian on every platform we build for
    p += 8;
    return true;
  }

  bool skip(size_t n) {
    if (remaining() < n) return false;
    p += n;
    return true;
  }
};

// libprotobuf's default recursion limit; nested messages and groups each take one level.
constexpr int kMaxDepth = 100;

inline bool SkipField(Cursor& c, uint32_t tag, int depth);

// The contents of an unknown group, up to its end tag, which must carry the same number.
inline bool SkipGroup(Cursor& c, uint32_t number, int depth) {
  if (--depth < 0) return false;
  while (!c.atEnd()) {
    uint32_t tag;
    if (!c.readTag(&tag) || tag == 0) return false;
    if ((tag & 7) == EndGroup) return (tag >> 3) == number;
    if (!SkipField(c, tag, depth)) return false;
  }
  return false;  // the range ended inside the group
}

// A field that is not read: only its wire form is checked. depth is the nesting left.
inline bool SkipField(Cursor& c, uint32_t tag, int depth) {
  uint32_t number = tag >> 3;
  if (number == 0) return false;
  size_t length;
  switch (tag & 7) {
    case Varint: return c.skipVarint();
    case Fixed64: return c.skip(8);
    case LengthDelimited: return c.readLength(&length) && c.skip(length);
    case StartGroup: return SkipGroup(c, number, depth);
    case Fixed32: return c.skip(4);
    default: return false;  // 6 and 7 do not exist; an end tag here has no group to end
  }
}

inline double DoubleFromBits(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace wire
