// Heap contents that compress roughly like a real process's memory: one page in four
// pseudo-random, the rest small counters. Shared by the crash target of the tests and the
// crash-dump benchmark, so that both dump the same kind of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<char> MemoryLikeAProcess(size_t mib) {
  std::vector<char> heap(mib << 20);
  uint32_t x = 12345;
  for (size_t i = 0; i < heap.size(); i += 8) {
    x = x * 1103515245u + 12345u;
    const uint32_t v = (i / 4096) % 4 == 0 ? x : static_cast<uint32_t>(i / 64);
    std::memcpy(&heap[i], &v, 4);
  }
  return heap;
}
