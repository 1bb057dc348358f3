// Growable byte buffer with a read position. Writes append at the end; reads consume from the
// read position; truncateLeft drops consumed bytes from the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class ByteStream {
public:
  explicit ByteStream(size_t initialCapacity = 8192);
  ByteStream(const void* data, size_t size);
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream();

  // Growth step; 0 (the default) grows by doubling.
  void setAllocationStep(size_t step) { m_allocationStep = step; }

  // Appends bytes at the end. Returns false only when memory cannot be allocated (the
  // stream is then unchanged).
  bool write(const void* data, size_t size);
  bool write(uint8_t byte) { return write(&byte, 1); }
  bool writeString(const char* text);  // without terminator

  // Copies up to size bytes from the read position and advances it; returns bytes read.
  size_t read(void* buffer, size_t size);
  size_t readPos() const { return m_pos; }
  void seek(size_t pos) { m_pos = pos > m_size ? m_size : pos; }
  bool eos() const { return m_pos >= m_size; }

  // Removes the first `count` bytes (all when more); the read position moves back with them.
  void truncateLeft(size_t count);
  void clear() {
    m_size = 0;
    m_pos = 0;
  }

  const uint8_t* buffer() const { return m_data; }
  uint8_t* buffer() { return m_data; }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }

  // Hands the buffer to the caller (free() it) and leaves the stream empty; the returned
  // block has one extra byte set to 0 after the data, so text can be used as a C string.
  char* takeBufferAsString(size_t* size = nullptr);

private:
  bool reserve(size_t needed);

  uint8_t* m_data;
  size_t m_size;
  size_t m_capacity;
  size_t m_pos;
  size_t m_allocationStep;
};
