// Collects the frozen process's state and hands it to the minidump writer.
#include <dirent.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <libelf.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "dump_signal.h"
#include "minidump_writer.h"
#include "posix_target.h"

namespace crashsrv {

namespace {

constexpr uint64_t kRedZone = 128;               // below rsp, the ABI lets leaf code use it
constexpr uint64_t kMaxStackBytes = 1ull << 20;  // per thread, from rsp upwards
constexpr uint64_t kCodeAroundPc = 256;          // each side of the faulting instruction

// Looks for the mapping holding sp, and failing that the one 128 bytes below it, so an rsp sitting
// exactly at a mapping's end still finds its stack. The range starts 128 bytes under sp, clamped
// to the mapping start and to 0, and runs at most 1 MiB. Example: sp 0x7000 in [0x6000,0x9000)
// gives start 0x6F80 and length 0x2080.
MemoryRange StackRange(const std::vector<MapEntry>& maps, uint64_t sp) {
  const MapEntry* m = FindMapping(maps, sp);
  if (m == nullptr) m = FindMapping(maps, sp - kRedZone);
  if (m == nullptr || !m->read) return {};
  const uint64_t start = std::max(m->start, sp > kRedZone ? sp - kRedZone : 0);
  const uint64_t end = std::min(m->end, start + kMaxStackBytes);
  return {start, end - start};
}

// Takes up to 256 bytes on each side of pc, clipped to the one mapping holding pc. Example: pc
// 0x401010 in [0x400000,0x402000) gives [0x400F10,0x401110), which is 512 bytes; pc 0x400010 gives
// start 0x400000 and 0x110 bytes.
MemoryRange CodeRange(const std::vector<MapEntry>& maps, uint64_t pc) {
  const MapEntry* m = FindMapping(maps, pc);
  if (m == nullptr || !m->read) return {};
  const uint64_t start = std::max(m->start, pc > kCodeAroundPc ? pc - kCodeAroundPc : 0);
  const uint64_t end = std::min(m->end, pc + kCodeAroundPc);
  return {start, end - start};
}

// Removes the " (deleted)" marker that maps text carries for an unlinked file, so the module path
// and ReadBuildId use the plain name. The size test is strict, so a path that is only the suffix
// is returned unchanged.
std::string StripDeleted(const std::string& path) {
  const std::string suffix = " (deleted)";
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return path.substr(0, path.size() - suffix.size());
  }
  return path;
}

void FillSystemInfo(const std::string& cpuinfo, MinidumpSystemInfo* s) {
  s->architecture = 9;
  s->platformId = 0x8201;
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Clamping to 1..255 turns a failing sysconf (-1) into 1 and fits the one-byte field.
  s->processors = static_cast<uint8_t>(std::clamp<long>(cpus, 1, 255));
  utsname u{};
  if (::uname(&u) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    // sscanf stops at the first character that does not match, so "5.15.0-generic" gives 5, 15, 0,
    // and missing parts stay 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
    s->major = major;
    s->minor = minor;
    s->build = build;
    s->csdVersion = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
  }
  // Only the first vendor_id line is used. Leading spaces after the colon are dropped, and the
  // value is cut to the fixed vendor field with no terminator added. On a last line without a
  // newline, eol is npos and substr runs to the end.
  const size_t at = cpuinfo.find("vendor_id");
  if (at != std::string::npos) {
    const size_t colon = cpuinfo.find(':', at);
    const size_t eol = cpuinfo.find('\n', at);
    if (colon != std::string::npos && colon < eol) {
      std::string v = cpuinfo.substr(colon + 1, eol - colon - 1);
      v.erase(0, v.find_first_not_of(' '));
      std::memcpy(s->vendor, v.data(), std::min<size_t>(v.size(), sizeof s->vendor));
    }
  }
}

// Each entry of /proc/PID/fd is a descriptor number whose link names the open object. Entries
// whose link cannot be read are skipped, and a missing directory gives an empty list. Targets
// longer than 4095 bytes are cut to leave room for the terminator.
std::vector<MinidumpHandle> ListHandles(pid_t pid) {
  std::vector<MinidumpHandle> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n < 0) continue;
    target[n] = 0;
    out.push_back({std::strtoull(e->d_name, nullptr, 10), "File", target});
  }
  ::closedir(d);
  // readdir order is unspecified, so the handles are sorted by descriptor number.
  std::sort(out.begin(), out.end(),
            [](const MinidumpHandle& a, const MinidumpHandle& b) { return a.handle < b.handle; });
  return out;
}

}  // namespace

// Reads the file on disk, not the process's memory. libelf needs elf_version called before
// elf_begin. A non-positive n means there is no build-id note, and the result stays empty.
std::vector<uint8_t> ReadBuildId(const std::string& path) {
  std::vector<uint8_t> id;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return id;
  elf_version(EV_CURRENT);
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  if (elf != nullptr) {
    const void* bits = nullptr;
    const ssize_t n = dwelf_elf_gnu_build_id(elf, &bits);
    if (n > 0 && bits != nullptr) {
      const uint8_t* p = static_cast<const uint8_t*>(bits);
      id.assign(p, p + n);
    }
    elf_end(elf);
  }
  ::close(fd);
  return id;
}

bool PosixTarget::writeMinidump(DumpFile& file, const DumpParameters& params, uint32_t* error) {
  const int fd = static_cast<PosixDumpFile&>(file).fd();
  MinidumpContent c;
  c.dumpType = params.dumpType;
  c.timeStamp = static_cast<uint32_t>(std::time(nullptr));
  c.comment = params.comment;
  c.memory64 = (params.dumpType & 0x2) != 0;  // full memory

  const std::string mapsText = procFile("maps");
  if (mapsText.empty()) {
    *error = ESRCH;  // the process is gone
    return false;
  }
  const std::vector<MapEntry> maps = ParseProcMaps(mapsText);
  FillSystemInfo(ReadWholeFile("/proc/cpuinfo"), &c.system);

  ExceptionPointers ptrs{};
  // Three chained reads: the pointer pair, then the record and the context it points to. If any
  // read fails the dump has no exception, and the faulting thread appears only if it is in
  // m_frozen.
  if (params.exceptionPointers != 0 && readMemory(params.exceptionPointers, &ptrs, sizeof ptrs) &&
      readMemory(ptrs.exceptionRecord, &c.exception, sizeof c.exception) &&
      readMemory(ptrs.contextRecord, &c.exceptionContext, sizeof c.exceptionContext)) {
    c.hasException = true;
    c.exceptionThread = params.threadId;
    c.exception.exceptionCode = LinuxSignalForExceptionCode(c.exception.exceptionCode);
  }

  std::vector<MemoryRange> ranges;
  std::vector<pid_t> tids;
  uint32_t ignored = 0;
  // A listing error is ignored: tids stays empty and the dump has no threads.
  listThreads(&tids, &ignored);
  for (pid_t tid : tids) {
    MinidumpThread t;
    t.id = static_cast<uint32_t>(tid);
    if (static_cast<uint32_t>(tid) == params.threadId && c.hasException) {
      t.context = c.exceptionContext;  // the registers at the fault, not in the handler
      // Only the faulting thread gets a code window around its instruction pointer.
      ranges.push_back(CodeRange(maps, t.context.rip));
    } else if (m_frozen.count(tid) != 0) {
      t.context = m_frozen[tid];
    } else {
      continue;  // running or unknown registers: nothing trustworthy to show
    }
    t.stack = StackRange(maps, t.context.rsp);
    ranges.push_back(t.stack);
    c.threads.push_back(t);
  }
  // With this flag every readable and writable mapping is added. Stack ranges may overlap these,
  // and all of them go to NormalizeRanges together.
  if (c.memory64) {
    for (const MapEntry& m : maps) {
      if (m.read && m.write) ranges.push_back({m.start, m.end - m.start});
    }
  }
  c.memory = NormalizeRanges(ranges);

  // Only images starting with the ELF magic in the target's memory become modules, and their size
  // is truncated to 32 bits.
  for (const MappedImage& img : MappedImages(maps)) {
    char magic[4] = {0};
    if (!readMemory(img.base, magic, sizeof magic) || std::memcmp(magic, "\177ELF", 4) != 0) {
      continue;
    }
    MinidumpModule m;
    m.base = img.base;
    m.size = static_cast<uint32_t>(img.end - img.base);
    m.path = StripDeleted(img.path);
    m.buildId = ReadBuildId(m.path);
    c.modules.push_back(m);
  }
  c.handles = ListHandles(m_pid);
  c.rawStreams = {{kStreamLinuxProcStatus, procFile("status")},
                  {kStreamLinuxCmdLine, procFile("cmdline")},
                  {kStreamLinuxAuxv, procFile("auxv")},
                  {kStreamLinuxMaps, mapsText}};

  // readMemoryPadded never fails, so each buffer the writer asks for is filled, with zeros where
  // pages cannot be read.
  return WriteMinidump(
      fd, c, [this](uint64_t a, uint8_t* b, size_t n) { readMemoryPadded(a, b, n); }, error);
}

}  // namespace crashsrv
