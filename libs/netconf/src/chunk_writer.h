// Chunked framing of one outgoing message. Kept inline and separate from the encoder so tests
// can drive the split with a small chunk limit; real traffic uses the 32-bit limit below.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kv_bytestream.h"

// Largest chunk the framing can express: the size field is at most 4294967295.
constexpr uint64_t NETCONF_MAX_CHUNK_SIZE = 0xFFFFFFFFull;

// Appends `data` as chunks of at most `maxChunk` bytes and then the end marker "\n##\n".
// A message that fits goes out as one chunk; an empty message is the end marker alone, since a
// chunk of size 0 would be a framing error at the peer.
inline void NetconfWriteChunked(const char* data, size_t size, uint64_t maxChunk, ByteStream* out) {
  size_t offset = 0;
  while (offset < size) {
    uint64_t chunk = size - offset;
    if (chunk > maxChunk) chunk = maxChunk;
    char header[32];
    int len = snprintf(header, sizeof(header), "\n#%llu\n", static_cast<unsigned long long>(chunk));
    out->write(header, static_cast<size_t>(len));
    out->write(data + offset, static_cast<size_t>(chunk));
    offset += static_cast<size_t>(chunk);
  }
  out->write("\n##\n", 4);
}
