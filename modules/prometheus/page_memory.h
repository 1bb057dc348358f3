// Memory for request bodies taken from the system in whole pages and given back to it when
// freed. A body of many megabytes then leaves nothing resident behind (the C allocator would
// keep blocks of that size in its heap for reuse), grows without being copied, and holds only
// the pages written so far. Any thread.
#pragma once

#include <cstddef>

// Room for `size` bytes; pages become resident as they are written. Null on failure.
char* AllocatePages(size_t size);
// The block with room for `newSize` bytes (the first `oldSize` kept; it may move). Null on
// failure, and then the old block is still valid.
char* ResizePages(char* block, size_t oldSize, size_t newSize);
void FreePages(char* block, size_t size);

// Gives free memory of the C allocator's heaps back to the system (the decompressed copies of
// large bodies come from there). Takes a moment on a large heap: not for every request.
void ReturnFreeHeapMemory();
