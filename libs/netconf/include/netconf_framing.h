// NETCONF message framing over a byte stream (RFC 6242): end-of-message framing ("]]>]]>")
// for base 1.0 and chunked framing for base 1.1. A session starts in 1.0 for the hello
// exchange and switches both directions to 1.1 when the peer announces base 1.1.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "kv_array.h"
#include "kv_bytestream.h"
#include "netconf_api.h"

enum NetconfVersion : int32_t {
  NETCONF_VERSION_1_0 = 0,  // end-of-message marker "]]>]]>"
  NETCONF_VERSION_1_1 = 1,  // chunked framing
};
// Every value other than NETCONF_VERSION_1_1 frames as 1.0.

// pugixml output sink that appends everything printed to a ByteStream (not owned).
class NETCONF_API ByteStreamXmlWriter : public pugi::xml_writer {
public:
  explicit ByteStreamXmlWriter(ByteStream* out) : m_out(out) {}
  ~ByteStreamXmlWriter() override;
  void write(const void* data, size_t size) override;

private:
  ByteStream* m_out;
};

// Appends `size` bytes of `data` to `out`, framed for `version`. In 1.1 the message goes out as
// one chunk ("\n#<size>\n" data "\n##\n"); an empty message is the end marker alone, because a
// chunk of size 0 is not valid framing. In 1.0 the data is followed by "]]>]]>".
NETCONF_API void NETCONF_EncodeMessage(const char* data, size_t size, NetconfVersion version, ByteStream* out);

// Serialises `document` as UTF-8 behind the declaration <?xml version="1.0" encoding="UTF-8"?>,
// without indentation or line breaks, and appends it framed to `out`.
NETCONF_API void NETCONF_EncodeMessage(const pugi::xml_document& document, NetconfVersion version, ByteStream* out);

// Incremental decoder of one connection's incoming bytes. Feed it whatever the transport
// delivers; complete messages come out of readMessage in arrival order, without framing.
//
// A framing violation or a message larger than the maximum sets a sticky error flag: from then
// on feed ignores its input and the connection has to be dropped. Messages queued before the
// violation stay readable. Memory is bounded: chunked framing keeps no input between feeds and
// at most the maximum message size of assembled data; end-of-message framing keeps at most the
// maximum message size plus one feed.
//
// Not thread-safe; one decoder belongs to one connection and is used by one thread at a time.
class NETCONF_API NETCONF_MessageDecoder {
public:
  NETCONF_MessageDecoder(NetconfVersion version, size_t maxMessageSize);
  ~NETCONF_MessageDecoder();
  NETCONF_MessageDecoder(const NETCONF_MessageDecoder&) = delete;
  NETCONF_MessageDecoder& operator=(const NETCONF_MessageDecoder&) = delete;

  // Adds received bytes and decodes as far as they allow. No effect once the error flag is set.
  void feed(const void* data, size_t size);

  // Takes the oldest complete message off the queue: a malloc'ed buffer holding the message
  // followed by a NUL byte, which the caller frees with free(). Null when no message is
  // complete (then `size` is left untouched); otherwise `size`, when given, receives the
  // length without the NUL.
  char* readMessage(size_t* size = nullptr);

  // Switches the framing. Unless the version is unchanged, the partly assembled message and the
  // chunk state are dropped and bytes still waiting in the input buffer (those the peer sent
  // right behind its hello) are decoded in the new framing at once.
  void setVersion(NetconfVersion version);

  // Appends a copy of the bytes to the queue as one complete message.
  void completeMessage(const void* data, size_t size);

  // The decoding passes over the input buffer that feed and setVersion run.
  void decodeEomFrames();
  void decodeChunkedFrames();

  bool hasFramingError() const { return m_framingError; }
  NetconfVersion getVersion() const { return m_version; }
  bool hasMessage() const { return !m_messages.isEmpty(); }

private:
  void walkChunked(const uint8_t* data, size_t size);

  ByteStream m_input;                  // bytes fed but not yet consumed
  ByteStream m_message;                // chunk data of the message being assembled
  ObjectArray<ByteStream> m_messages;  // complete messages, oldest first
  NetconfVersion m_version;
  int32_t m_chunkState;  // 0..5, see decoder.cpp
  uint64_t m_chunkBytesLeft;
  uint64_t m_scanOffset;  // where the next end-marker search starts
  uint64_t m_maxMessageSize;
  bool m_framingError;
};
