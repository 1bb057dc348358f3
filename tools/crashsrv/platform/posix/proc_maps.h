// /proc/PID/maps: its lines, and the ELF images mapped from files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crashsrv {

struct MapEntry {
  uint64_t start = 0, end = 0;
  bool read = false, write = false, exec = false, shared = false;
  uint64_t offset = 0;
  uint64_t inode = 0;
  std::string path;  // may be empty, "[stack]", "/usr/lib/... (deleted)", ...
};

// Parses the text of a maps file; lines that do not parse are skipped.
std::vector<MapEntry> ParseProcMaps(const std::string& text);

// One file-backed image: base is the start of its mapping at file offset 0, end the end of the
// last consecutive mapping of the same file.
struct MappedImage {
  uint64_t base = 0, end = 0;
  std::string path;
};

// Images of files mapped from offset 0, in address order. Pseudo files ("[vdso]", anonymous)
// are not images. Whether the file really is ELF is for the caller to check.
std::vector<MappedImage> MappedImages(const std::vector<MapEntry>& maps);

// The entry holding `address`, or nullptr.
const MapEntry* FindMapping(const std::vector<MapEntry>& maps, uint64_t address);

}  // namespace crashsrv
