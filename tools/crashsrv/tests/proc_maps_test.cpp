// The POSIX layer's pure parts: maps parsing, image grouping, memory ranges, the MDMP layout.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "temp_dir.h"
#include "platform/posix/minidump_writer.h"
#include "platform/posix/proc_maps.h"

namespace crashsrv {

// Twelve lines, one of them garbage, parse to eleven entries, so indexes after the garbage line
// shift by one: maps[9] is the stack.
TEST(ProcMaps, ParsesLinesAndGroupsImages) {
  const std::string text =
      "55d0a0000000-55d0a0001000 r--p 00000000 08:01 1234   /usr/bin/app\n"
      "55d0a0001000-55d0a0005000 r-xp 00001000 08:01 1234   /usr/bin/app\n"
      "55d0a0005000-55d0a0006000 rw-p 00005000 08:01 1234   /usr/bin/app\n"
      "55d0a0006000-55d0a0008000 rw-p 00000000 00:00 0 \n"
      "55d0a1000000-55d0a1021000 rw-p 00000000 00:00 0      [heap]\n"
      "7f0000000000-7f0000001000 r--p 00000000 08:01 99     /lib/libx.so (deleted)\n"
      "7f0000001000-7f0000003000 r-xp 00001000 08:01 99     /lib/libx.so (deleted)\n"
      "7f0000010000-7f0000011000 rw-s 00000000 00:1a 7      /dev/shm/Kavori-Crash-Share-1\n"
      "7f0000020000-7f0000021000 r--p 00004000 08:01 55     /lib/tail-only.so\n"
      "garbage line\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n"
      "7ffd00100000-7ffd00102000 r-xp 00000000 00:00 0      [vdso]\n";
  const std::vector<MapEntry> maps = ParseProcMaps(text);
  ASSERT_EQ(11u, maps.size());
  EXPECT_EQ(0x55d0a0001000u, maps[1].start);
  // Permissions come from the four flag characters: r-xp means readable, executable, not writable
  // and private.
  EXPECT_TRUE(maps[1].read && maps[1].exec && !maps[1].write && !maps[1].shared);
  EXPECT_EQ(0x1000u, maps[1].offset);
  EXPECT_EQ("/usr/bin/app", maps[1].path);
  // A line with no path gives an empty path, even with a trailing space.
  EXPECT_EQ("", maps[3].path);
  EXPECT_TRUE(maps[7].shared);
  EXPECT_EQ("[stack]", maps[9].path);

  // Only file-backed mappings form images. The app's three mappings give one image from
  // 0x55d0a0000000 to 0x55d0a0006000, and the anonymous mapping right after it is not added. The "
  // (deleted)" suffix stays in the path. /lib/tail-only.so, mapped only from file offset 0x4000,
  // is not among the three.
  const std::vector<MappedImage> images = MappedImages(maps);
  ASSERT_EQ(3u, images.size());
  EXPECT_EQ(0x55d0a0000000u, images[0].base);
  EXPECT_EQ(0x55d0a0006000u, images[0].end);
  EXPECT_EQ("/lib/libx.so (deleted)", images[1].path);
  EXPECT_EQ(0x7f0000003000u, images[1].end);
  EXPECT_EQ("/dev/shm/Kavori-Crash-Share-1", images[2].path);

  // Ranges are half-open: 0x7ffd00020fff is the stack's last byte, and its end 0x7ffd00021000
  // belongs to no mapping.
  ASSERT_NE(nullptr, FindMapping(maps, 0x7ffd00020fff));
  EXPECT_EQ("[stack]", FindMapping(maps, 0x7ffd00020fff)->path);
  EXPECT_EQ(nullptr, FindMapping(maps, 0x7ffd00021000));
}

// A same-file mapping below the image's base must not give the image a negative size; the end
// stays that of the two in-order mappings, 0x55d0a0002000.
TEST(ProcMaps, OutOfOrderLinesNeverGiveNegativeImages) {
  // The fuzzer's find: a later mapping of the same file that lies below the image's start.
  const std::vector<MappedImage> images =
      MappedImages(ParseProcMaps("55d0a0000000-55d0a0001000 r--p 00000000 08:01 1234 /usr/bin/app\n"
                                 "55d0a0001000-55d0a0002000 r-xp 00001000 08:01 1234 /usr/bin/app\n"
                                 "550da0001000-550da0005000 r-xp 00002000 08:01 1234 /usr/bin/app\n"));
  ASSERT_EQ(1u, images.size());
  EXPECT_EQ(0x55d0a0002000u, images[0].end);
}

// Ranges are sorted, overlapping or touching ones merged and empty ones dropped. 0x1000+0x1000,
// 0x1800+0x1000 and 0x2800+0x10 join into one range of size 0x1810, 0x4000+0x1000 and 0x5000+0x100
// into one of size 0x1100, and 0x9000 with size 0 disappears.
TEST(MinidumpWriter, NormalizeRanges) {
  EXPECT_TRUE(NormalizeRanges({}).empty());
  const std::vector<MemoryRange> out = NormalizeRanges(
      {{0x5000, 0x100}, {0x1000, 0x1000}, {0x1800, 0x1000}, {0x2800, 0x10}, {0x9000, 0}, {0x4000, 0x1000}});
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(0x1000u, out[0].start);
  EXPECT_EQ(0x1810u, out[0].size);
  EXPECT_EQ(0x4000u, out[1].start);
  EXPECT_EQ(0x1100u, out[1].size);
}

namespace {

// Reads a value at a byte offset and returns zero when it would run past the end, so a short or
// empty dump fails the checks instead of being read out of bounds.
template <typename T>
T At(const std::string& d, size_t off) {
  T v{};
  if (off + sizeof v <= d.size()) std::memcpy(&v, d.data() + off, sizeof v);
  return v;
}

// One directory entry; count tallies how often its type occurs, so duplicates show up.
struct Stream {
  uint32_t size = 0, rva = 0;
  int count = 0;
};

// The header keeps the stream count at offset 8 and the directory's offset at 12; each 12-byte
// entry holds the stream type, size and offset.
std::map<uint32_t, Stream> Directory(const std::string& d) {
  std::map<uint32_t, Stream> out;
  const uint32_t n = At<uint32_t>(d, 8), rva = At<uint32_t>(d, 12);
  for (uint32_t i = 0; i < n; ++i) {
    Stream& s = out[At<uint32_t>(d, rva + 12 * i)];
    s.size = At<uint32_t>(d, rva + 12 * i + 4);
    s.rva = At<uint32_t>(d, rva + 12 * i + 8);
    ++s.count;
  }
  return out;
}

// Builds one thread with a stack, two modules (one with a four-byte build id, one with a non-ASCII
// name and none), a handle, an exception on that thread, two memory ranges, a comment and two raw
// streams. memory64 picks which memory list is written.
MinidumpContent SampleContent(bool memory64) {
  MinidumpContent c;
  c.dumpType = memory64 ? 0x106 : 0x104;
  c.memory64 = memory64;
  MinidumpThread t;
  t.id = 101;
  t.context.contextFlags = kContextFull;
  t.context.rip = 0x401000;
  t.context.rsp = 0x7000;
  t.stack = {0x7000, 0x100};
  c.threads.push_back(t);
  c.modules.push_back({0x400000, 0x2000, "/usr/bin/app", {0xde, 0xad, 0xbe, 0xef}});
  c.modules.push_back({0x500000, 0x1000, "/lib/libn\xc3\xa9.so", {}});
  c.handles.push_back({3, "File", "/tmp/x"});
  c.hasException = true;
  c.exceptionThread = 101;
  c.exception.exceptionCode = 11;
  c.exceptionContext = t.context;
  c.memory = {{0x6f00, 0x300}, {0x401000, 0x20}};
  c.comment = "Version=7.0.5; BuildTag=7.0-1155-gd1faffc9fd";
  c.rawStreams = {{kStreamLinuxMaps, "maps text"}, {kStreamLinuxCmdLine, std::string("a\0b", 3)}};
  return c;
}

// The reader fills each byte with the low byte of its own address, so copied memory can be checked
// against where it came from. A failed write gives an empty string, which the size check then
// rejects.
std::string WriteToString(const MinidumpContent& c) {
  kvtest::TempDir dir;
  const std::string path = dir.file("t.mdmp");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  uint32_t error = 0;
  const bool ok = WriteMinidump(
      fd, c,
      [](uint64_t a, uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((a + i) & 0xFF);
      },
      &error);
  close(fd);
  return ok ? kvtest::ReadFile(path) : "";
}

}  // namespace

TEST(MinidumpWriter, LayoutReadersRelyOn) {
  for (bool memory64 : {false, true}) {
    SCOPED_TRACE(memory64 ? "Memory64List" : "MemoryList");
    const MinidumpContent c = SampleContent(memory64);
    const std::string d = WriteToString(c);
    ASSERT_GT(d.size(), 32u);
    EXPECT_EQ(0x504D444Du, At<uint32_t>(d, 0));
    EXPECT_EQ(0xA793u, At<uint32_t>(d, 4) & 0xFFFF);
    // The dump type is written as given, at offset 24 of the header.
    EXPECT_EQ(c.dumpType, At<uint64_t>(d, 24));

    const std::map<uint32_t, Stream> dir = Directory(d);
    // Each stream type occurs once, and exactly one of the two memory list forms is present.
    for (const auto& [type, s] : dir) EXPECT_EQ(1, s.count) << "stream type " << type;
    for (uint32_t type : {3u, 4u, 6u, 7u, 10u, 12u, 0x47670006u, 0x47670009u}) {
      EXPECT_EQ(1u, dir.count(type)) << type;
    }
    EXPECT_EQ(1u, dir.count(memory64 ? 9u : 5u));
    EXPECT_EQ(0u, dir.count(memory64 ? 5u : 9u));

    // Comment: the text and its zero, 45 bytes.
    const Stream& comment = dir.at(10);
    EXPECT_EQ(45u, comment.size);
    EXPECT_EQ(c.comment + '\0', d.substr(comment.rva, comment.size));
    // The command-line raw stream keeps its embedded zero byte.
    EXPECT_EQ(std::string("a\0b", 3), d.substr(dir.at(0x47670006).rva, 3));

    // System info: AMD64 on Linux.
    EXPECT_EQ(9, At<uint16_t>(d, dir.at(7).rva));
    EXPECT_EQ(0x8201u, At<uint32_t>(d, dir.at(7).rva + 20));

    // Thread list: one 48-byte entry whose context is the thread's and whose stack memory is
    // the reader's bytes for its range.
    const uint32_t tl = dir.at(3).rva;
    // A four-byte count precedes the entries.
    EXPECT_EQ(4u + 48u, dir.at(3).size);
    EXPECT_EQ(101u, At<uint32_t>(d, tl + 4));
    // The entry's stack descriptor starts at offset 24 with the start address, then its size at 32
    // and file offset at 36.
    EXPECT_EQ(0x7000u, At<uint64_t>(d, tl + 4 + 24));
    const uint32_t stackSize = At<uint32_t>(d, tl + 4 + 32), stackRva = At<uint32_t>(d, tl + 4 + 36);
    EXPECT_EQ(0x100u, stackSize);
    ASSERT_LE(stackRva + stackSize, d.size());
    // Stack bytes from 0x7000 and 0x7001 read back as 0x00 and 0x01 through the address-based
    // reader.
    EXPECT_EQ(0x00, static_cast<uint8_t>(d[stackRva]));
    EXPECT_EQ(0x01, static_cast<uint8_t>(d[stackRva + 1]));
    // The context location follows, with its size (1232 bytes) at 40 and its offset at 44, aligned
    // to 16; inside the context the flags sit at 0x30 and rip at 0xF8.
    EXPECT_EQ(1232u, At<uint32_t>(d, tl + 4 + 40));
    const uint32_t ctx = At<uint32_t>(d, tl + 4 + 44);
    EXPECT_EQ(0u, ctx % 16);
    EXPECT_EQ(kContextFull, At<uint32_t>(d, ctx + 0x30));
    EXPECT_EQ(0x401000u, At<uint64_t>(d, ctx + 0xF8));

    // Module list: 108-byte entries, UTF-16 names, 'BpEL' build id record.
    const uint32_t ml = dir.at(4).rva;
    EXPECT_EQ(4u + 2 * 108u, dir.at(4).size);
    // The second entry starts 108 bytes in; its name offset at 20 points at a byte length followed
    // by UTF-16 units.
    EXPECT_EQ(0x500000u, At<uint64_t>(d, ml + 4 + 108));
    const uint32_t name = At<uint32_t>(d, ml + 4 + 108 + 20);
    EXPECT_EQ(2u * 13, At<uint32_t>(d, name));  // "/lib/libné.so": 13 UTF-16 units
    // In "/lib/libné.so" the é is unit 9, stored as 0xE9.
    EXPECT_EQ(0xE9, At<uint16_t>(d, name + 4 + 2 * 9));
    // The build id record's size and offset sit at 76 and 80: a four-byte signature plus the four
    // id bytes, which read little-endian as 0xEFBEADDE.
    const uint32_t cvSize = At<uint32_t>(d, ml + 4 + 76), cvRva = At<uint32_t>(d, ml + 4 + 80);
    EXPECT_EQ(8u, cvSize);
    EXPECT_EQ(0x4270454Cu, At<uint32_t>(d, cvRva));
    EXPECT_EQ(0xEFBEADDEu, At<uint32_t>(d, cvRva + 4));
    EXPECT_EQ(0u, At<uint32_t>(d, ml + 4 + 108 + 76)) << "no build id, no record";

    // Exception stream: thread, record, then the context location.
    const uint32_t ex = dir.at(6).rva;
    EXPECT_EQ(168u, dir.at(6).size);
    // The thread id comes first and the exception code at 8; the context offset at 164 points at a
    // context whose rip is the crash address.
    EXPECT_EQ(101u, At<uint32_t>(d, ex));
    EXPECT_EQ(11u, At<uint32_t>(d, ex + 8));
    EXPECT_EQ(0x401000u, At<uint64_t>(d, At<uint32_t>(d, ex + 164) + 0xF8));

    // Memory: every range's bytes come from the reader at its address.
    if (memory64) {
      const uint32_t m = dir.at(9).rva;
      // Memory64List holds an eight-byte count, one base offset for all data, then 16-byte start
      // and size pairs from offset 16; the ranges' bytes follow one another from that base.
      EXPECT_EQ(2u, At<uint64_t>(d, m));
      const uint64_t base = At<uint64_t>(d, m + 8);
      EXPECT_EQ(0x401000u, At<uint64_t>(d, m + 16 + 16));
      EXPECT_EQ(0x00, static_cast<uint8_t>(d[base]));  // 0x6f00 & 0xff
      EXPECT_EQ(0x00, static_cast<uint8_t>(d[base + 0x300])) << "second range follows";
      // 0x300 plus 0x20 bytes end exactly at the file's end, so memory is the last thing written.
      EXPECT_EQ(base + 0x320, d.size());
    } else {
      const uint32_t m = dir.at(5).rva;
      // MemoryList holds a four-byte count, then 16-byte descriptors, each with start, size at 8
      // and its own offset at 12.
      EXPECT_EQ(2u, At<uint32_t>(d, m));
      const uint32_t rva2 = At<uint32_t>(d, m + 4 + 16 + 12);
      EXPECT_EQ(0x401000u, At<uint64_t>(d, m + 4 + 16));
      EXPECT_EQ(0x20u, At<uint32_t>(d, m + 4 + 16 + 8));
      // Byte 5 of the second range comes from address 0x401005, hence 0x05.
      EXPECT_EQ(0x05, static_cast<uint8_t>(d[rva2 + 5]));
    }
  }
}

}  // namespace crashsrv
