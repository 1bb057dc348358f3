/*
 * Checks the gzip helpers: round trips in memory and through files for empty, one-byte and large
 * binary data, concatenated members, and "" for damaged, truncated, non-gzip or missing input.
 */
#include "gzip.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

TEST(GzipTest, RoundTripsThroughMemoryAndFiles) {
  std::string binary;
  // A fixed pattern of many byte values rather than text, over 300000 bytes.
  for (unsigned i = 0; i < 300000; i++) binary += static_cast<char>((i * 7919u) >> 3);
  for (const std::string& data : {std::string(), std::string("x"), binary}) {
    SCOPED_TRACE(data.size());
    const std::string packed = kvtest::GzipCompress(data);
    // The 10-byte gzip header plus the 8-byte trailer of CRC32 and length.
    ASSERT_GE(packed.size(), 18u);  // header and trailer at least
    // The gzip magic bytes.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(kvtest::GzipDecompress(packed), data);
    kvtest::TempDir dir;
    ASSERT_TRUE(kvtest::WriteFile(dir.file("d.gz"), packed));
    EXPECT_EQ(kvtest::GunzipFile(dir.file("d.gz")), data);
  }
}

TEST(GzipTest, ConcatenatedMembersDecompressWhole) {
  EXPECT_EQ(kvtest::GzipDecompress(kvtest::GzipCompress("ab") + kvtest::GzipCompress("cd")), "abcd");
}

TEST(GzipTest, DamagedOrTruncatedInputGivesNothing) {
  const std::string packed = kvtest::GzipCompress(std::string(10000, 'a'));
  std::string flipped = packed;
  // The trailer ends with a 4-byte CRC32 and a 4-byte length, so 6 bytes from the end falls inside
  // the CRC.
  flipped[packed.size() - 6] ^= 0x55;  // the CRC no longer matches
  EXPECT_EQ(kvtest::GzipDecompress(packed.substr(0, packed.size() / 2)), "");
  EXPECT_EQ(kvtest::GzipDecompress(flipped), "");
  EXPECT_EQ(kvtest::GzipDecompress("not gzip at all"), "");
  kvtest::TempDir dir;
  // Cutting 4 bytes removes the length field of the trailer.
  ASSERT_TRUE(kvtest::WriteFile(dir.file("cut.gz"), packed.substr(0, packed.size() - 4)));
  EXPECT_EQ(kvtest::GunzipFile(dir.file("cut.gz")), "");
  EXPECT_EQ(kvtest::GunzipFile(dir.file("missing.gz")), "");
}

}  // namespace
