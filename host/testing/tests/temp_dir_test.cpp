/*
 * Tests the temporary-folder helper. Two instances get distinct paths under /tmp that start with
 * the given prefix, and each starts empty. The folder and everything written inside it are gone
 * once the object leaves scope. The free helpers for writing, reading, listing and finding by
 * suffix are tested too.
 */
#include "temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// True when stat succeeds on the path, whether it names a file or a folder.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(TempDirTest, IsFreshAndGoesWithItsContent) {
  std::string path;
  {
    kvtest::TempDir a("kv-testing");
    kvtest::TempDir b("kv-testing");
    ASSERT_TRUE(a.ok());
    ASSERT_NE(a.path(), b.path());
    path = a.path();
    EXPECT_EQ(path.rfind("/tmp/kv-testing-", 0), 0u);
    EXPECT_TRUE(kvtest::ListNames(path).empty());
    // A subfolder holding a file makes the removal checked below a recursive one.
    ASSERT_EQ(mkdir(a.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(kvtest::WriteFile(a.file("sub/x.gz"), "payload"));
  }
  // The object has left scope, so the folder must be gone even though it held a subfolder and a
  // file.
  EXPECT_FALSE(Exists(path));
}

TEST(TempDirTest, FileHelpers) {
  kvtest::TempDir dir;
  ASSERT_TRUE(kvtest::WriteFile(dir.file("b.info"), std::string("a\0b", 3)));
  ASSERT_TRUE(kvtest::WriteFile(dir.file("a.mdmp.gz"), ""));
  EXPECT_EQ(kvtest::ReadFile(dir.file("b.info")), std::string("a\0b", 3));
  // A missing file reads as the empty string, the same as an empty file.
  EXPECT_EQ(kvtest::ReadFile(dir.file("missing")), "");
  EXPECT_FALSE(kvtest::WriteFile(dir.file("no/such/folder"), "x"));
  // Names are expected in name order: b.info was written first but lists second.
  EXPECT_EQ(kvtest::ListNames(dir.path()), (std::vector<std::string>{"a.mdmp.gz", "b.info"}));
  EXPECT_EQ(kvtest::FindBySuffix(dir.path(), ".gz"), "a.mdmp.gz");
  EXPECT_EQ(kvtest::FindBySuffix(dir.path(), ".txt"), "");
}

}  // namespace
