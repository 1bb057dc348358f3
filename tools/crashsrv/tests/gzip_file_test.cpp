#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "gzip_file.h"
#include "gzip.h"
#include "temp_dir.h"

namespace crashsrv {

namespace {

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
  // Empty, exactly two 16 KiB input blocks, and a size that ends mid-block.
  for (size_t size : {size_t{0}, size_t{32768}, size_t{100003}}) {
    const std::string path = dir.file("x" + std::to_string(size) + ".mdmp");
    const std::string data = Pattern(size);
    kvtest::WriteFile(path, data);
    ASSERT_TRUE(GzipCompressFile(path)) << size;
    const std::string gz = kvtest::ReadFile(path + ".gz");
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
  EXPECT_FALSE(GzipCompressFile(dir.file("missing.mdmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.mdmp.gz")));

  // The output cannot be created: a directory holds its name.
  const std::string path = dir.file("blocked.mdmp");
  kvtest::WriteFile(path, Pattern(5000));
  std::filesystem::create_directory(path + ".gz");
  EXPECT_FALSE(GzipCompressFile(path));
  EXPECT_TRUE(std::filesystem::is_directory(path + ".gz"));
  EXPECT_EQ(5000u, kvtest::ReadFile(path).size());
}

TEST(GzipFile, WriteErrorRemovesPartialOutput) {
  // /dev/full accepts the open and fails every write; we need a path ending in ".gz" that
  // behaves like it, so link one to it.
  kvtest::TempDir dir;
  const std::string path = dir.file("full.mdmp");
  kvtest::WriteFile(path, Pattern(200000));
  ASSERT_EQ(0, symlink("/dev/full", (path + ".gz").c_str()));
  EXPECT_FALSE(GzipCompressFile(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".gz")));
}

}  // namespace crashsrv
