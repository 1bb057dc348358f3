// A small deterministic random source (splitmix64): the same seed gives the same inputs on
// every machine and compiler, so generated benchmark inputs are the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

class RandomSource {
public:
  explicit RandomSource(uint64_t seed) : m_state(seed) {}

  uint64_t next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n above 0).
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // low .. high, both included.
  int between(int low, int high) { return low + below(high - low + 1); }
  // True with the given chance in percent.
  bool percent(int chance) { return below(100) < chance; }
  // [0, 1) with 53 random bits.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }

private:
  uint64_t m_state;
};
