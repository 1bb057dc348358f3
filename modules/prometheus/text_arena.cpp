#include <cstring>
#include <new>

#include "text_arena.h"

// Blocks start small (most scrapes are small) and grow with what the arena already holds, so
// a large scrape needs few blocks, and a block's untouched tail costs address space only.
static constexpr size_t MIN_BLOCK_SIZE = 16 * 1024;
static constexpr size_t MAX_BLOCK_SIZE = 8 * 1024 * 1024;
static constexpr size_t ALIGNMENT = alignof(void*) > alignof(double) ? alignof(void*) : alignof(double);

TextArena::~TextArena() {
  for (char* block : m_blocks) free(block);
}

char* TextArena::grow(size_t size) {
  size_t blockSize = footprint() / 2;
  blockSize = blockSize < MIN_BLOCK_SIZE ? MIN_BLOCK_SIZE : (blockSize > MAX_BLOCK_SIZE ? MAX_BLOCK_SIZE : blockSize);
  if (blockSize < size) blockSize = size;
  char* block = static_cast<char*>(malloc(blockSize));
  if (block == nullptr) throw std::bad_alloc();
  m_blocks.push_back(block);
  m_retired += m_capacity;  // the old block's unused end is lost
  m_current = block;
  m_capacity = blockSize;
  m_used = 0;
  return block;
}

void* TextArena::allocate(size_t size) {
  size_t start = (m_used + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
  if (m_current == nullptr || start + size > m_capacity) {
    grow(size);
    start = 0;
  }
  m_used = start + size;
  return m_current + start;
}

char* TextArena::allocateText(size_t length) {
  if (m_current == nullptr || m_used + length + 1 > m_capacity) grow(length + 1);
  char* s = m_current + m_used;
  m_used += length + 1;
  return s;
}

char* TextArena::copyText(const char* start, size_t length) {
  char* s = allocateText(length);
  memcpy(s, start, length);
  s[length] = 0;
  return s;
}
