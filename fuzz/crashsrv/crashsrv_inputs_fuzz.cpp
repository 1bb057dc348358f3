// What kvcrashsrv reads from outside itself: its command line, the client's request block (the
// process name that becomes part of file names) and the target's /proc/PID/maps text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crash_names.h"
#include "dump_limit.h"
#include "server_args.h"
#include "platform/posix/proc_maps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  crashsrv::ServerArgs args;
  std::vector<std::string> items{"kvcrashsrv"};
  for (size_t start = 0; start <= text.size() && items.size() < 6;) {
    const size_t nl = text.find('\n', start);
    items.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  crashsrv::ParseServerArgs(items, &args);

  crashsrv::CrashRequestBlock block{};
  std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
  const std::string name = crashsrv::ProcessNameFromBlock(block.processName);
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) __builtin_trap();
  crashsrv::CountsAsDumpFile(name);

  const std::vector<crashsrv::MapEntry> maps = crashsrv::ParseProcMaps(text);
  for (const crashsrv::MappedImage& img : crashsrv::MappedImages(maps)) {
    if (img.end <= img.base) __builtin_trap();
  }
  return 0;
}
