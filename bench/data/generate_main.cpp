// kv_bench_data DIR: writes the generated benchmark inputs into DIR. The build runs it once
// (bench/data/CMakeLists.txt); the inputs are the same bytes on every run and machine.
#include <cstdio>
#include <fstream>
#include <string>

#include "generators.h"

namespace {

// Written under a temporary name and renamed, so a benchmark never reads half a file.
bool Write(const std::string& dir, const char* name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  std::string partial = path + ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out || std::rename(partial.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "kv_bench_data: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kv_bench_data DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = Write(dir, "node.prom", NodeExporterPage()) && Write(dir, "big.prom", BigExpositionText()) &&
            Write(dir, "remote-write-2000.snappy", RemoteWriteBody()) &&
            Write(dir, "multi-gnss.nmea", MultiGnssNmeaLog());
  return ok ? 0 : 1;
}
