// A bump allocator for the strings and records of one parsed scrape: everything is freed at
// once with the arena, so a scrape of thousands of samples costs a few dozen heap blocks
// instead of a dozen per sample.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

class TextArena {
public:
  TextArena() = default;
  ~TextArena();
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Uninitialised space aligned for pointers and doubles; never null (aborts when memory
  // is exhausted, as operator new would).
  void* allocate(size_t size);
  // A NUL-terminated copy of [start, start + length).
  char* copyText(const char* start, size_t length);
  // Space for a string of up to `length` characters plus its terminator, unaligned.
  char* allocateText(size_t length);

  // Gives back everything allocated since `mark()` when it is still in the current block
  // (a line that turned out bad); otherwise the space stays unused until the arena goes.
  struct Mark {
    size_t block;
    size_t used;
  };
  Mark mark() const { return Mark{m_blocks.size(), m_used}; }
  void release(const Mark& m) {
    if (m.block == m_blocks.size()) m_used = m.used;
  }

  // Bytes handed out plus the unused ends of full blocks (what the arena keeps alive).
  size_t footprint() const { return m_retired + m_used; }

private:
  char* grow(size_t size);

  std::vector<char*> m_blocks;
  char* m_current = nullptr;
  size_t m_used = 0;
  size_t m_capacity = 0;
  size_t m_retired = 0;  // sizes of the blocks before the current one
};
