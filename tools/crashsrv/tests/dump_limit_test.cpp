/*
 * Checks the dump-limit helpers: which names count as dump files, the summed size of those files
 * in a listing, and the message written when that sum reaches the limit.
 */
#include <gtest/gtest.h>

#include "dump_limit.h"

namespace crashsrv {

// Matching ignores case, needs at least one character before the suffix, and rejects anything
// after it, such as a .tmp ending.
TEST(DumpLimit, WhichNamesCount) {
  const struct {
    const char* name;
    bool counts;
  } cases[] = {
      {"a.mdmp", true},    {"b.MDMP.GZ", true},       {"x.Mdmp.Gz", true}, {".mdmp", false},
      {"x.info", false},   {"x.mdmp.gz.tmp", false},  {"mdmp", false},     {".mdmp.gz", false},
      {"a.mdmp.gz", true}, {"kvcrashsrv.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.counts, CountsAsDumpFile(c.name)) << c.name;
}

// Only a.mdmp (600) and b.MDMP.GZ (400) count, giving 1000; the directory x.mdmp and the bare
// .mdmp are skipped.
TEST(DumpLimit, TotalSkipsDirectoriesAndOtherFiles) {
  const std::vector<DirEntry> entries = {
      {"a.mdmp", false, 600}, {"b.MDMP.GZ", false, 400}, {".mdmp", false, 50},
      {"x.mdmp", true, 4096}, {"x.info", false, 70},     {"kvcrashsrv.log", false, 999},
  };
  EXPECT_EQ(1000u, TotalDumpSize(entries));
  EXPECT_EQ(0u, TotalDumpSize({}));
}

// Reaching means equal is enough, and UINT64_MAX prints in full.
TEST(DumpLimit, Message) {
  EXPECT_EQ(
      "Minidump file not created: total size of dump files in dump directory (1000 bytes) "
      "reached configured limit of 1000 bytes",
      LimitMessage(1000, 1000));
  EXPECT_EQ(
      "Minidump file not created: total size of dump files in dump directory "
      "(18446744073709551615 bytes) reached configured limit of 1 bytes",
      LimitMessage(UINT64_MAX, 1));
}

}  // namespace crashsrv
