/*
 * Turns the text of /proc/PID/maps into MapEntry records and groups them into file-backed images.
 * ParseProcMaps passes each line to ParseLine and keeps the lines that parse. MappedImages walks
 * those records to merge the mappings of each image, and FindMapping searches them linearly by
 * address.
 */
#include "proc_maps.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace crashsrv {

namespace {

bool ParseLine(const std::string& line, MapEntry* e) {
  char perms[8] = {0};
  unsigned long long start = 0, end = 0, offset = 0, inode = 0;
  unsigned devMajor = 0, devMinor = 0;
  int pathPos = 0;
  // %7s keeps perms within its 8 bytes. %n is not counted in the return value, so seven fields are
  // enough. When no position is stored, pathPos stays 0 and the path is empty, while inner spaces
  // of a real path are kept.
  if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset, &devMajor, &devMinor,
                  &inode, &pathPos) < 7) {
    return false;
  }
  // Fewer than four permission letters, or an empty or inverted range, rejects the line.
  if (std::string(perms).size() < 4 || end <= start) return false;
  e->start = start;
  e->end = end;
  e->read = perms[0] == 'r';
  e->write = perms[1] == 'w';
  e->exec = perms[2] == 'x';
  e->shared = perms[3] == 's';
  e->offset = offset;
  e->inode = inode;
  e->path = pathPos > 0 && static_cast<size_t>(pathPos) <= line.size() ? line.substr(pathPos) : "";
  return true;
}

}  // namespace

std::vector<MapEntry> ParseProcMaps(const std::string& text) {
  std::vector<MapEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    MapEntry e;
    if (ParseLine(line, &e)) out.push_back(e);
  }
  return out;
}

// An image begins at a real file's mapping (path starting with '/', nonzero inode) at offset 0.
// Later mappings of that file at nonzero offsets extend it, and an anonymous mapping starting at
// the current end is passed over. Example: lib 0x1000-0x2000 offset 0, lib 0x2000-0x3000,
// anonymous 0x3000-0x4000, lib 0x4000-0x5000 gives base 0x1000, end 0x5000.
std::vector<MappedImage> MappedImages(const std::vector<MapEntry>& maps) {
  std::vector<MappedImage> out;
  for (size_t i = 0; i < maps.size(); ++i) {
    const MapEntry& e = maps[i];
    if (e.offset != 0 || e.inode == 0 || e.path.empty() || e.path[0] != '/') continue;
    MappedImage img{e.start, e.end, e.path};
    // The rest of the image follows as mappings of the same file (gaps for .bss are anonymous).
    for (size_t j = i + 1; j < maps.size(); ++j) {
      const MapEntry& n = maps[j];
      if (n.start < img.end) break;  // out of order: not what the kernel writes
      if (n.inode == e.inode && n.path == e.path && n.offset != 0) {
        img.end = n.end;
      } else if (!(n.inode == 0 && n.path.empty() && n.start == img.end)) {
        break;
      }
    }
    out.push_back(img);
  }
  return out;
}

// A linear scan over half-open [start, end) ranges that returns the first match.
const MapEntry* FindMapping(const std::vector<MapEntry>& maps, uint64_t address) {
  for (const MapEntry& e : maps) {
    if (address >= e.start && address < e.end) return &e;
  }
  return nullptr;
}

}  // namespace crashsrv
