/*
 * Builds a minidump in two parts. The header, the directory and every stream's records are first
 * assembled in a memory Blob whose byte offsets are the file's RVAs, and the target's memory
 * ranges are then streamed after it. WriteMinidump reserves the directory up front, and the Add
 * functions append their streams and fill directory slots in call order. References into the
 * memory data are recorded in a MemoryLayout and patched by PlaceMemory once the blob's final size
 * is known. Only the memory contents are read from the target while the file is being written.
 */
#include "minidump_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace crashsrv {

namespace {

constexpr uint32_t kSignature = 0x504D444D;      // "MDMP"
constexpr uint32_t kVersion = 0xA793;            // readers check the low 16 bits
constexpr uint32_t kCvBreakpadElf = 0x4270454C;  // 'BpEL' followed by the ELF build id
// Six 32-bit fields plus the 64-bit dump flags; the directory follows immediately.
constexpr size_t kHeaderSize = 32;
// Each entry holds the stream type, the size and the RVA, each 32 bits.
constexpr size_t kDirEntrySize = 12;

// The file's leading part, built in memory; offsets in it are the file's RVAs.
class Blob {
public:
  size_t size() const { return m_data.size(); }
  const std::vector<uint8_t>& data() const { return m_data; }

  // Pads with zero bytes and does nothing when already aligned.
  void align(size_t a) {
    while (m_data.size() % a != 0) m_data.push_back(0);
  }
  // Returns the offset where the bytes begin, which is their RVA in the file.
  size_t raw(const void* p, size_t n) {
    const size_t at = m_data.size();
    const uint8_t* b = static_cast<const uint8_t*>(p);
    m_data.insert(m_data.end(), b, b + n);
    return at;
  }
  size_t u8(uint8_t v) { return raw(&v, 1); }
  size_t u16(uint16_t v) { return raw(&v, 2); }
  size_t u32(uint32_t v) { return raw(&v, 4); }
  size_t u64(uint64_t v) { return raw(&v, 8); }
  size_t zeros(size_t n) {
    const size_t at = m_data.size();
    m_data.resize(at + n, 0);
    return at;
  }
  // Overwrites bytes already in the blob, so `at` must lie inside it. Used for fields patched
  // later.
  void put32(size_t at, uint32_t v) { std::memcpy(&m_data[at], &v, 4); }
  void put64(size_t at, uint64_t v) { std::memcpy(&m_data[at], &v, 8); }

  // MINIDUMP_STRING: byte length, UTF-16 text, terminating zero. Returns its RVA.
  uint32_t string(const std::string& utf8) {
    align(4);
    const std::u16string text = Utf16(utf8);
    // The length excludes the terminator: "ab" stores 4, then 6 bytes of text and zero.
    const size_t at = u32(static_cast<uint32_t>(text.size() * 2));
    for (char16_t c : text) u16(static_cast<uint16_t>(c));
    u16(0);
    return static_cast<uint32_t>(at);
  }

private:
  static std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      uint32_t cp = c;
      size_t len = 1;
      // A lead byte whose continuation bytes would run past the end is taken as a single unit. For
      // example, 0xC3 0xA9 decodes to 0xE9.
      if (c >= 0xF0 && i + 3 < s.size()) {
        cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        len = 4;
      } else if (c >= 0xE0 && i + 2 < s.size()) {
        cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        len = 3;
      } else if (c >= 0xC0 && i + 1 < s.size()) {
        cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        len = 2;
      }
      i += len;
      // Code points above the BMP become surrogate pairs: U+1F600 minus 0x10000 is 0xF600, which
      // gives 0xD83D followed by 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(cp));
      }
    }
    return out;
  }

  std::vector<uint8_t> m_data;
};

struct Directory {
  Blob& blob;
  size_t next = kHeaderSize;
  // Slots fill in call order, so WriteMinidump must reserve exactly one slot per call.
  void add(uint32_t type, size_t rva, size_t size) {
    blob.put32(next, type);
    blob.put32(next + 4, static_cast<uint32_t>(size));
    blob.put32(next + 8, static_cast<uint32_t>(rva));
    next += kDirEntrySize;
  }
};

// Where the memory data will go, and the places in the blob that must point at it.
struct MemoryLayout {
  std::vector<uint64_t> rvas;               // one per range, filled once the blob is complete
  std::vector<size_t> descriptorRvaFields;  // MemoryList: the RVA field of each descriptor
  size_t baseRvaField = 0;                  // Memory64List: the shared base RVA
  struct StackRef {
    size_t field;  // LOCATION_DESCRIPTOR of the thread's stack (size, rva)
    MemoryRange range;
  };
  std::vector<StackRef> stacks;
};

size_t WriteContext(Blob& b, const X64Context& ctx) {
  b.align(16);
  return b.raw(&ctx, sizeof ctx);
}

void AddThreadList(Blob& b, Directory& dir, const MinidumpContent& c, MemoryLayout& layout) {
  std::vector<size_t> contextRvas;
  // Contexts go before the list so each thread record can hold its context's RVA.
  for (const MinidumpThread& t : c.threads) contextRvas.push_back(WriteContext(b, t.context));
  b.align(4);
  const size_t at = b.u32(static_cast<uint32_t>(c.threads.size()));
  for (size_t i = 0; i < c.threads.size(); ++i) {
    const MinidumpThread& t = c.threads[i];
    b.u32(t.id);
    b.u32(0);  // suspend count
    b.u32(0);  // priority class
    b.u32(0);  // priority
    b.u64(0);  // TEB
    b.u64(t.stack.start);
    // Records the offset of the stack's size field, followed by its RVA field, for PlaceMemory to
    // fill in.
    layout.stacks.push_back({b.size(), t.stack});
    b.u32(0);  // stack size and RVA, patched when the memory is placed
    b.u32(0);
    b.u32(sizeof(X64Context));
    b.u32(static_cast<uint32_t>(contextRvas[i]));
  }
  dir.add(kStreamThreadList, at, b.size() - at);
}

void AddModuleList(Blob& b, Directory& dir, const MinidumpContent& c) {
  std::vector<uint32_t> names, cvRvas, cvSizes;
  for (const MinidumpModule& m : c.modules) {
    // Names and CodeView records are written first so the module records can point at them.
    names.push_back(b.string(m.path));
    b.align(4);
    if (m.buildId.empty()) {
      cvRvas.push_back(0);
      cvSizes.push_back(0);
    } else {
      cvRvas.push_back(static_cast<uint32_t>(b.u32(kCvBreakpadElf)));
      b.raw(m.buildId.data(), m.buildId.size());
      // The record is the 4-byte signature plus the build id, so a 20-byte id gives 24.
      cvSizes.push_back(static_cast<uint32_t>(4 + m.buildId.size()));
    }
  }
  b.align(4);
  const size_t at = b.u32(static_cast<uint32_t>(c.modules.size()));
  for (size_t i = 0; i < c.modules.size(); ++i) {
    const MinidumpModule& m = c.modules[i];
    b.u64(m.base);
    b.u32(m.size);
    b.u32(0);  // checksum
    b.u32(0);  // time stamp
    b.u32(names[i]);
    b.zeros(52);  // VS_FIXEDFILEINFO: no version resource on ELF
    b.u32(cvSizes[i]);
    b.u32(cvRvas[i]);
    b.u32(0);  // misc record
    b.u32(0);
    b.u64(0);  // reserved
    b.u64(0);
  }
  dir.add(kStreamModuleList, at, b.size() - at);
}

void AddMemoryList(Blob& b, Directory& dir, const MinidumpContent& c, MemoryLayout& layout) {
  b.align(8);
  size_t at;
  if (c.memory64) {
    // Memory64List holds a count, a single base RVA and then (start, size) pairs. The data for all
    // ranges is stored back to back from the base, in range order.
    at = b.u64(c.memory.size());
    layout.baseRvaField = b.u64(0);
    for (const MemoryRange& r : c.memory) {
      b.u64(r.start);
      b.u64(r.size);
    }
  } else {
    // In MemoryList, each descriptor has its own RVA field, which is patched later.
    at = b.u32(static_cast<uint32_t>(c.memory.size()));
    for (const MemoryRange& r : c.memory) {
      b.u64(r.start);
      b.u32(static_cast<uint32_t>(r.size));
      layout.descriptorRvaFields.push_back(b.u32(0));
    }
  }
  dir.add(c.memory64 ? kStreamMemory64List : kStreamMemoryList, at, b.size() - at);
}

void AddException(Blob& b, Directory& dir, const MinidumpContent& c) {
  if (!c.hasException) {
    // The slot is filled even when there is no exception, because the directory always reserves
    // six fixed streams.
    dir.add(0, 0, 0);  // unused entry: readers skip it
    return;
  }
  const size_t ctx = WriteContext(b, c.exceptionContext);
  b.align(8);
  // The record is the thread id, a padding word, the exception record, and then the context's size
  // and RVA.
  const size_t at = b.u32(c.exceptionThread);
  b.u32(0);
  b.raw(&c.exception, sizeof c.exception);
  b.u32(sizeof(X64Context));
  b.u32(static_cast<uint32_t>(ctx));
  dir.add(kStreamException, at, b.size() - at);
}

void AddSystemInfo(Blob& b, Directory& dir, const MinidumpContent& c) {
  const MinidumpSystemInfo& s = c.system;
  const uint32_t csd = b.string(s.csdVersion);
  b.align(4);
  const size_t at = b.u16(s.architecture);
  b.u16(s.level);
  b.u16(s.revision);
  b.u8(s.processors);
  b.u8(1);  // product type: workstation
  b.u32(s.major);
  b.u32(s.minor);
  b.u32(s.build);
  b.u32(s.platformId);
  b.u32(csd);
  b.u16(0);  // suite mask
  b.u16(0);
  b.raw(s.vendor, 12);
  b.zeros(12);  // version, feature and extended feature words
  dir.add(kStreamSystemInfo, at, b.size() - at);
}

void AddHandles(Blob& b, Directory& dir, const MinidumpContent& c) {
  std::vector<uint32_t> types, names;
  for (const MinidumpHandle& h : c.handles) {
    types.push_back(b.string(h.typeName));
    names.push_back(b.string(h.objectName));
  }
  b.align(8);
  // A 16-byte header followed by 32-byte descriptors: the handle (8), type and name RVAs (4 each),
  // and 16 zero bytes.
  const size_t at = b.u32(16);  // header size
  b.u32(32);                    // descriptor size
  b.u32(static_cast<uint32_t>(c.handles.size()));
  b.u32(0);
  for (size_t i = 0; i < c.handles.size(); ++i) {
    b.u64(c.handles[i].handle);
    b.u32(types[i]);
    b.u32(names[i]);
    b.zeros(16);  // attributes, access, handle and pointer counts
  }
  dir.add(kStreamHandleData, at, b.size() - at);
}

void AddBytes(Blob& b, Directory& dir, uint32_t type, const void* data, size_t size) {
  b.align(4);
  const size_t at = b.raw(data, size);
  dir.add(type, at, size);
}

// Puts the memory data after the blob and patches every reference to it.
uint64_t PlaceMemory(Blob& b, const MinidumpContent& c, MemoryLayout& layout) {
  b.align(16);
  // Memory data starts at the blob's end rounded up to 16, with RVAs assigned cumulatively. A blob
  // of 0x1234 bytes with ranges of 0x1000 and 0x2000 bytes gives RVAs 0x1240 and 0x2240.
  uint64_t rva = b.size();
  const uint64_t base = rva;
  for (const MemoryRange& r : c.memory) {
    layout.rvas.push_back(rva);
    rva += r.size;
  }
  if (c.memory64) {
    b.put64(layout.baseRvaField, base);
  } else {
    for (size_t i = 0; i < layout.descriptorRvaFields.size(); ++i) {
      b.put32(layout.descriptorRvaFields[i], static_cast<uint32_t>(layout.rvas[i]));
    }
  }
  for (const MemoryLayout::StackRef& s : layout.stacks) {
    for (size_t i = 0; i < c.memory.size(); ++i) {
      const MemoryRange& r = c.memory[i];
      // The stack must lie wholly inside one range, and the first such range wins. If none
      // contains it, the thread's stack descriptor stays zero.
      if (s.range.start < r.start || s.range.start + s.range.size > r.start + r.size) continue;
      const uint64_t stackRva = layout.rvas[i] + (s.range.start - r.start);
      // The descriptor holds 32-bit values, so a stack whose data would end past 4 GiB is left
      // zero.
      if (stackRva + s.range.size <= 0xFFFFFFFFull) {  // 32-bit locations only
        b.put32(s.field, static_cast<uint32_t>(s.range.size));
        b.put32(s.field + 4, static_cast<uint32_t>(stackRva));
      }
      break;
    }
  }
  return base;
}

bool WriteAll(int fd, const uint8_t* p, size_t n, uint32_t* error) {
  while (n > 0) {
    // Partial writes advance the pointer and continue, and EINTR is retried.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *error = static_cast<uint32_t>(errno);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::vector<MemoryRange> NormalizeRanges(std::vector<MemoryRange> ranges) {
  // Drops empty ranges, sorts by start and merges. Ranges {0x1000,0x100} and {0x1100,0x50} touch
  // and become {0x1000,0x150}. A range lying inside {0x1000,0x200} leaves it unchanged.
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const MemoryRange& r) { return r.size == 0; }),
               ranges.end());
  std::sort(ranges.begin(), ranges.end(), [](const MemoryRange& a, const MemoryRange& b) { return a.start < b.start; });
  std::vector<MemoryRange> out;
  for (const MemoryRange& r : ranges) {
    if (!out.empty() && r.start <= out.back().start + out.back().size) {
      const uint64_t end = std::max(out.back().start + out.back().size, r.start + r.size);
      out.back().size = end - out.back().start;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

bool WriteMinidump(int fd, const MinidumpContent& c, const MemoryReader& read, uint32_t* error) {
  // The six fixed streams, plus one for each raw stream, plus one for a non-empty comment. This
  // count must match the number of Directory::add calls below.
  const uint32_t streams = 6 + static_cast<uint32_t>(c.rawStreams.size()) + (c.comment.empty() ? 0 : 1);
  Blob b;
  b.u32(kSignature);
  b.u32(kVersion);
  b.u32(streams);
  b.u32(kHeaderSize);
  b.u32(0);  // checksum
  b.u32(c.timeStamp);
  b.u64(c.dumpType);
  // Reserves the directory as zero bytes; each Add call fills the next slot.
  b.zeros(streams * kDirEntrySize);

  Directory dir{b};
  MemoryLayout layout;
  AddSystemInfo(b, dir, c);
  AddThreadList(b, dir, c, layout);
  AddModuleList(b, dir, c);
  AddException(b, dir, c);
  AddHandles(b, dir, c);
  AddMemoryList(b, dir, c, layout);
  if (!c.comment.empty()) AddBytes(b, dir, kStreamCommentA, c.comment.c_str(), c.comment.size() + 1);
  for (const MinidumpContent::Raw& r : c.rawStreams) {
    AddBytes(b, dir, r.type, r.bytes.data(), r.bytes.size());
  }
  // Must run after every stream has been added, because the blob's final size fixes where the
  // memory data begins.
  PlaceMemory(b, c, layout);

  if (!WriteAll(fd, b.data().data(), b.size(), error)) return false;
  std::vector<uint8_t> chunk(1 << 20);
  for (const MemoryRange& r : c.memory) {
    for (uint64_t done = 0; done < r.size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), r.size - done));
      // The reader zero-fills unreadable bytes, so exactly r.size bytes are written per range and
      // the RVAs computed by PlaceMemory stay correct.
      read(r.start + done, chunk.data(), n);
      if (!WriteAll(fd, chunk.data(), n, error)) return false;
      done += n;
    }
  }
  return true;
}

}  // namespace crashsrv
