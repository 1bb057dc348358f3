// The input files of the benchmarks. By default those this build generated (bench/data,
// in build-bench/bench-data/); with KV_BENCH_DATA set, the files of that folder instead
// (e.g. KV_BENCH_DATA=/work/shared/bench-data: the same bytes other tools are measured on).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string BenchDataPath(const char* name) {
  const char* dir = getenv("KV_BENCH_DATA");
  return std::string(dir != nullptr && *dir != 0 ? dir : KV_BENCH_DATA_DEFAULT) + "/" + name;
}

// The whole file; empty (and a line on stderr) when it cannot be read.
inline std::string ReadBenchData(const char* name) {
  std::string path = BenchDataPath(name);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (!in) fprintf(stderr, "benchmark input %s cannot be read\n", path.c_str());
  return s.str();
}
