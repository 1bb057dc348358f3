// Incremental decoder of incoming NETCONF messages in both framings.
#include <cstdlib>
#include <cstring>

#include "kv_log.h"
#include "kv_strings.h"
#include "netconf_framing.h"

namespace {

const uint8_t kEndOfMessage[] = {']', ']', '>', ']', ']', '>'};
const size_t kEndOfMessageLength = sizeof(kEndOfMessage);

// Chunk parser states (RFC 6242 section 4.2 grammar).
enum ChunkState : int32_t {
  BEFORE_HEADER = 0,  // start, after a chunk's data, after a message
  AFTER_LF = 1,       // after the LF that opens a header
  AFTER_HASH = 2,     // after "\n#"
  SIZE_DIGITS = 3,    // reading the chunk size
  CHUNK_DATA = 4,     // inside a chunk's data
  AFTER_END_HASH = 5  // after "\n##"
};

const uint64_t kChunkSizeLimit = 4294967296ull;  // sizes from here on are not valid

// Length of the longest tail of the buffer that is a beginning of the end marker (at most 5).
size_t PartialMarkerLength(const uint8_t* buffer, size_t length) {
  for (size_t k = kEndOfMessageLength - 1; k > 0; k--) {
    if (k <= length && memcmp(buffer + length - k, kEndOfMessage, k) == 0) return k;
  }
  return 0;
}

ByteStream* CopyMessage(const void* data, size_t size) {
  // Exactly sized, so queued messages hold no slack however large the stream buffers grew.
  ByteStream* message = new ByteStream(size > 0 ? size : 1);
  if (size > 0) message->write(data, size);
  return message;
}

}  // namespace

NETCONF_MessageDecoder::NETCONF_MessageDecoder(NetconfVersion version, size_t maxMessageSize)
    : m_input(8192),
      m_message(8192),
      m_messages(0, 16, Ownership::True),
      m_version(version),
      m_chunkState(BEFORE_HEADER),
      m_chunkBytesLeft(0),
      m_scanOffset(0),
      m_maxMessageSize(maxMessageSize),
      m_framingError(false) {}

NETCONF_MessageDecoder::~NETCONF_MessageDecoder() = default;

void NETCONF_MessageDecoder::feed(const void* data, size_t size) {
  if (size == 0 || data == nullptr || m_framingError) return;
  if (m_version == NETCONF_VERSION_1_1) {
    // Chunked framing keeps nothing in the input buffer between passes, so when it is empty the
    // fed bytes can be walked in place; chunk data then moves straight into the message.
    if (m_input.size() == 0) {
      walkChunked(static_cast<const uint8_t*>(data), size);
      return;
    }
    m_input.write(data, size);
    decodeChunkedFrames();
  } else {
    m_input.write(data, size);
    decodeEomFrames();
  }
}

char* NETCONF_MessageDecoder::readMessage(size_t* size) {
  ByteStream* message = m_messages.get(0);
  if (message == nullptr) return nullptr;
  size_t length = message->size();
  char* text = static_cast<char*>(malloc(length + 1));
  if (text == nullptr) return nullptr;  // the message stays queued for a later attempt
  if (length > 0) memcpy(text, message->buffer(), length);
  text[length] = 0;
  m_messages.remove(0);
  if (size != nullptr) *size = length;
  return text;
}

void NETCONF_MessageDecoder::setVersion(NetconfVersion version) {
  if (version == m_version) return;
  m_version = version;
  m_message.clear();
  m_chunkState = BEFORE_HEADER;
  m_chunkBytesLeft = 0;
  m_scanOffset = 0;
  if (m_input.size() == 0 || m_framingError) return;
  if (m_version == NETCONF_VERSION_1_1)
    decodeChunkedFrames();
  else
    decodeEomFrames();
}

void NETCONF_MessageDecoder::completeMessage(const void* data, size_t size) { m_messages.add(CopyMessage(data, size)); }

void NETCONF_MessageDecoder::decodeEomFrames() {
  const uint8_t* buffer = m_input.buffer();
  size_t length = m_input.size();
  // Messages are cut off the front of the buffer; `start` tracks that so the remaining bytes
  // move only once per pass, not once per message.
  size_t start = 0;
  size_t scan = static_cast<size_t>(m_scanOffset);
  while (length - start >= kEndOfMessageLength) {
    size_t from = scan > start ? scan : start;
    const uint8_t* marker =
        static_cast<const uint8_t*>(kv_memmem(buffer + from, length - from, kEndOfMessage, kEndOfMessageLength));
    if (marker == nullptr) {
      // The last five bytes may hold the beginning of a marker split across two feeds.
      scan = length - (kEndOfMessageLength - 1);
      break;
    }
    size_t position = static_cast<size_t>(marker - buffer);
    completeMessage(buffer + start, position - start);
    start = position + kEndOfMessageLength;
    scan = start;
  }
  if (start > 0) m_input.truncateLeft(start);
  m_scanOffset = scan >= start ? scan - start : 0;

  // No log line here: the session reports the failed read itself. Trailing bytes that may
  // begin the end marker do not count, so a message of exactly the maximum size is accepted
  // however the transport splits it.
  if (m_input.size() - PartialMarkerLength(m_input.buffer(), m_input.size()) > m_maxMessageSize) m_framingError = true;
}

void NETCONF_MessageDecoder::decodeChunkedFrames() {
  walkChunked(m_input.buffer(), m_input.size());
  m_input.clear();
}

// Walks fed bytes through the chunk state machine. Every byte is consumed (into the state, the
// chunk counter or the current message) or, after a violation, discarded.
void NETCONF_MessageDecoder::walkChunked(const uint8_t* data, size_t size) {
  if (m_framingError) return;
  size_t i = 0;
  while (i < size && !m_framingError) {
    uint8_t b = data[i];
    switch (m_chunkState) {
      case BEFORE_HEADER:
        if (b == '\n')
          m_chunkState = AFTER_LF;
        else if (!(b == '\r' && m_message.size() == 0))
          m_framingError = true;
        break;
      case AFTER_LF:
        if (b == '#')
          m_chunkState = AFTER_HASH;
        else if (!((b == '\n' || b == '\r') && m_message.size() == 0))
          m_framingError = true;
        break;
      case AFTER_HASH:
        if (b >= '1' && b <= '9') {
          m_chunkBytesLeft = b - '0';
          m_chunkState = SIZE_DIGITS;
        } else if (b == '#') {
          m_chunkState = AFTER_END_HASH;
        } else {
          m_framingError = true;
        }
        break;
      case SIZE_DIGITS:
        if (b >= '0' && b <= '9') {
          m_chunkBytesLeft = m_chunkBytesLeft * 10 + (b - '0');
          if (m_chunkBytesLeft >= kChunkSizeLimit) m_framingError = true;
        } else if (b == '\n') {
          if (m_message.size() + m_chunkBytesLeft > m_maxMessageSize)
            m_framingError = true;
          else
            m_chunkState = CHUNK_DATA;
        } else {
          m_framingError = true;
        }
        break;
      case CHUNK_DATA: {
        size_t available = size - i;
        size_t count = m_chunkBytesLeft < available ? static_cast<size_t>(m_chunkBytesLeft) : available;
        m_message.write(data + i, count);
        m_chunkBytesLeft -= count;
        if (m_chunkBytesLeft == 0) m_chunkState = BEFORE_HEADER;
        i += count;
        continue;
      }
      case AFTER_END_HASH:
        if (b == '\n') {
          completeMessage(m_message.buffer(), m_message.size());
          m_message.clear();
          m_chunkState = BEFORE_HEADER;
        } else {
          m_framingError = true;
        }
        break;
      default: m_framingError = true; break;
    }
    i++;
  }
  if (m_framingError) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_MessageDecoder: chunked framing protocol violation (state=%d)",
                    m_chunkState);
  }
}
