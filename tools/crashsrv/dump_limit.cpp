/*
 * Decides which directory entries count toward the dump directory's size limit, adds up their
 * sizes and builds the message shown when the limit is reached.
 */
#include "dump_limit.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace crashsrv {

namespace {

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::string suf(suffix);
  if (s.size() < suf.size()) return false;
  const size_t off = s.size() - suf.size();
  for (size_t i = 0; i < suf.size(); ++i) {
    // Only the name's characters are folded to lower case, so the suffix must be given in lower
    // case. The unsigned char cast keeps tolower defined for bytes above 0x7F.
    if (std::tolower(static_cast<unsigned char>(s[off + i])) != suf[i]) return false;
  }
  return true;
}

}  // namespace

bool CountsAsDumpFile(const std::string& name) {
  return (name.size() >= 6 && EndsWithNoCase(name, ".mdmp")) || (name.size() >= 9 && EndsWithNoCase(name, ".mdmp.gz"));
}

uint64_t TotalDumpSize(const std::vector<DirEntry>& entries) {
  uint64_t total = 0;
  for (const DirEntry& e : entries) {
    // A directory named like a dump, such as "old.mdmp", adds nothing.
    if (!e.isDirectory && CountsAsDumpFile(e.name)) total += e.size;
  }
  return total;
}

std::string LimitMessage(uint64_t total, uint64_t limit) {
  char buf[256];
  // The fixed text plus two 20-digit numbers fits in 256 bytes.
  std::snprintf(buf, sizeof buf,
                "Minidump file not created: total size of dump files in dump directory (%" PRIu64
                " bytes) reached configured limit of %" PRIu64 " bytes",
                total, limit);
  return buf;
}

}  // namespace crashsrv
