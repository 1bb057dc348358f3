/*
 * Tests GzipCompressFile, which writes path + ".gz" beside its input. The tests cover round trips
 * at block boundaries and the gzip header fields. They also check that every failure leaves no .gz
 * file of its own, while keeping both the input and whatever already held the output name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_platform.h"
#include "gzip_file.h"
#include "gzip.h"
#include "temp_dir.h"

namespace crashsrv {

namespace {

// Deterministic data that compresses, but not trivially: every seventh byte is the top byte of a
// linear congruential sequence, the rest cycle through 13 letters.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(i % 7 == 0 ? (x >> 24) : 'a' + i % 13);
  }
  return s;
}

}  // namespace

TEST(GzipFile, RoundTripsAtBlockBoundaries) {
  kvtest::TempDir dir;
  const std::unique_ptr<Platform> platform = CreatePlatform();
  // Empty, exactly two 16 KiB input blocks, and a size that ends mid-block.
  for (size_t size : {size_t{0}, size_t{32768}, size_t{100003}}) {
    // 100003 is six full 16 KiB blocks plus 1699 bytes.
    const std::string path = dir.file("x" + std::to_string(size) + ".mdmp");
    const std::string data = Pattern(size);
    kvtest::WriteFile(path, data);
    ASSERT_TRUE(GzipCompressFile(*platform, path)) << size;
    const std::string gz = kvtest::ReadFile(path + ".gz");
    // A gzip file holds at least its 10-byte header and 8-byte trailer.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ('\x1f', gz[0]);
    EXPECT_EQ('\x8b', gz[1]);
    EXPECT_EQ('\x08', gz[2]);  // deflate
    EXPECT_EQ('\x02', gz[8]);  // zlib marks level 9 as "maximum compression"
    EXPECT_EQ(data, kvtest::GunzipFile(path + ".gz")) << size;
    EXPECT_EQ(data, kvtest::ReadFile(path)) << "input left alone";
  }
}

TEST(GzipFile, FailuresLeaveNoGzFile) {
  kvtest::TempDir dir;
  const std::unique_ptr<Platform> platform = CreatePlatform();
  // A missing input fails and no output is created.
  EXPECT_FALSE(GzipCompressFile(*platform, dir.file("missing.mdmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.mdmp.gz")));

  // The output cannot be created: a directory holds its name.
  const std::string path = dir.file("blocked.mdmp");
  kvtest::WriteFile(path, Pattern(5000));
  std::filesystem::create_directory(path + ".gz");
  EXPECT_FALSE(GzipCompressFile(*platform, path));
  // The directory at the output name is left in place and the input keeps all 5000 bytes.
  EXPECT_TRUE(std::filesystem::is_directory(path + ".gz"));
  EXPECT_EQ(5000u, kvtest::ReadFile(path).size());
}

TEST(GzipFile, ExistingOutputNameIsNeitherFollowedNorOverwritten) {
  kvtest::TempDir dir;
  const std::unique_ptr<Platform> platform = CreatePlatform();
  const std::string path = dir.file("x.mdmp");
  kvtest::WriteFile(path, Pattern(5000));
  const std::string victim = dir.file("victim");
  kvtest::WriteFile(victim, "keep me");
  // The output name is taken by a link to another file; compression must fail without writing
  // through the link.
  ASSERT_EQ(0, symlink(victim.c_str(), (path + ".gz").c_str()));
  EXPECT_FALSE(GzipCompressFile(*platform, path));
  EXPECT_TRUE(std::filesystem::is_symlink(path + ".gz")) << "the link is not ours to remove";
  EXPECT_EQ("keep me", kvtest::ReadFile(victim));

  std::filesystem::remove(path + ".gz");
  // A plain older file at the output name is refused the same way and keeps its content.
  kvtest::WriteFile(path + ".gz", "older file");
  EXPECT_FALSE(GzipCompressFile(*platform, path));
  EXPECT_EQ("older file", kvtest::ReadFile(path + ".gz"));
}

TEST(GzipFile, WriteErrorRemovesPartialOutput) {
  // /dev/full accepts the open and fails every write: the platform hands it out as the new file.
  kvtest::TempDir dir;
  FakePlatform platform;
  platform.newFileStandIn = "/dev/full";
  const std::string path = dir.file("full.mdmp");
  kvtest::WriteFile(path, Pattern(200000));
  EXPECT_FALSE(GzipCompressFile(platform, path));
  // The writes went to /dev/full, so nothing may exist at path + ".gz"; symlink_status also counts
  // a dangling link there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".gz")));
}

}  // namespace crashsrv
