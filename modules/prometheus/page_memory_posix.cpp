/*
 * Backs the page allocator with anonymous private mappings. MAP_NORESERVE reserves address space
 * without committing it up front, mremap grows a block in place or moves it without copying, and
 * munmap gives the pages back. On glibc, malloc_trim returns free heap memory.
 */
#include "page_memory.h"

#include <sys/mman.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

char* AllocatePages(size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

char* ResizePages(char* block, size_t oldSize, size_t newSize) {
  // A null block makes the first resize a plain allocation.
  if (block == nullptr) return AllocatePages(newSize);
  void* moved = mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : static_cast<char*>(moved);
}

void FreePages(char* block, size_t size) {
  if (block != nullptr) munmap(block, size);
}

void ReturnFreeHeapMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}
