// ByteStream: a growable byte buffer with a read position.
#include <cstring>
#include <new>

#include "kv_bytestream.h"

ByteStream::ByteStream(size_t initialCapacity)
    : m_data(nullptr), m_size(0), m_capacity(0), m_pos(0), m_allocationStep(0) {
  // Exactly the requested size; growth rules apply from the first write beyond it.
  if (initialCapacity > 0) {
    m_data = static_cast<uint8_t*>(malloc(initialCapacity));
    if (m_data != nullptr) m_capacity = initialCapacity;
  }
}

ByteStream::ByteStream(const void* data, size_t size) : ByteStream(size) { write(data, size); }

ByteStream::~ByteStream() { free(m_data); }

// Makes room for `needed` bytes in total; growth is by doubling or by the allocation step.
bool ByteStream::reserve(size_t needed) {
  if (needed <= m_capacity) return true;
  size_t capacity;
  if (m_allocationStep > 0) {
    size_t steps = (needed - m_capacity + m_allocationStep - 1) / m_allocationStep;
    if (steps > (SIZE_MAX - m_capacity) / m_allocationStep) return false;
    capacity = m_capacity + steps * m_allocationStep;
  } else {
    capacity = m_capacity > 0 ? m_capacity : 64;
    while (capacity < needed) {
      if (capacity > SIZE_MAX / 2) {
        capacity = needed;
        break;
      }
      capacity *= 2;
    }
  }
  uint8_t* data = static_cast<uint8_t*>(realloc(m_data, capacity));
  if (data == nullptr) return false;
  m_data = data;
  m_capacity = capacity;
  return true;
}

bool ByteStream::write(const void* data, size_t size) {
  if (size == 0) return true;
  if (data == nullptr || size > SIZE_MAX - m_size - 1) return false;
  if (!reserve(m_size + size)) return false;
  memcpy(m_data + m_size, data, size);
  m_size += size;
  return true;
}

bool ByteStream::writeString(const char* text) { return text == nullptr || write(text, strlen(text)); }

size_t ByteStream::read(void* buffer, size_t size) {
  size_t available = m_size - m_pos;
  size_t n = size < available ? size : available;
  if (n > 0) memcpy(buffer, m_data + m_pos, n);
  m_pos += n;
  return n;
}

void ByteStream::truncateLeft(size_t count) {
  if (count >= m_size) {
    m_size = 0;
    m_pos = 0;
    return;
  }
  memmove(m_data, m_data + count, m_size - count);
  m_size -= count;
  m_pos = m_pos > count ? m_pos - count : 0;
}

char* ByteStream::takeBufferAsString(size_t* size) {
  if (!reserve(m_size + 1)) return nullptr;
  m_data[m_size] = 0;
  char* text = reinterpret_cast<char*>(m_data);
  if (size != nullptr) *size = m_size;
  m_data = nullptr;
  m_size = 0;
  m_capacity = 0;
  m_pos = 0;
  return text;
}
