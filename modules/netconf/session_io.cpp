// NETCONFSession: message exchange over the channel (framing, reply matching, requests).
#include "netconf_session.h"

#include "netconf_module.h"
#include "ssh_timeouts.h"

namespace {

// Time-outs are measured on the monotonic clock: a wall-clock step must neither cut a wait
// short nor stretch it.
int64_t RemainingMs(uint64_t deadline) {
  // The signed difference turns a deadline that has already passed into zero or a negative number
  // instead of a huge unsigned value, so callers can test with `<= 0`.
  return static_cast<int64_t>(deadline) - static_cast<int64_t>(GetMonotonicClockMs());
}

}  // namespace

// Encodes in the framing version the decoder currently holds, then writes the whole buffer,
// resuming after each partial write until every byte is on the channel.
bool NETCONFSession::sendMessage(const pugi::xml_document& message) {
  ByteStream out(8192);
  NETCONF_EncodeMessage(message, m_decoder.getVersion(), &out);
  const uint8_t* data = out.buffer();
  size_t left = out.size();
  while (left > 0) {
    // `ssh_channel_write` takes a 32-bit length and returns an int, so a piece is capped at
    // 0x7FFFFFFF bytes; larger messages go out over several iterations.
    uint32_t piece = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(left);
    int written = ssh_channel_write(m_channel, data, piece);
    // A zero return is treated as failure too; otherwise the loop could spin forever without
    // making progress.
    if (written <= 0) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::sendMessage: write to %s:%d failed (%hs)", m_addressText,
                      static_cast<int>(m_port), ssh_get_error(m_sshSession));
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// Returns a message the decoder already holds without touching the network; otherwise it reads
// until one message is complete, the deadline passes, the read fails or the framing breaks. The
// caller frees the result with `free`, as `transact` does.
char* NETCONFSession::readMessage(uint32_t timeout, size_t* size) {
  char* message = m_decoder.readMessage(size);
  if (message != nullptr) return message;
  uint64_t deadline = GetMonotonicClockMs() + timeout;
  char buffer[16384];
  for (;;) {
    int64_t remaining = RemainingMs(deadline);
    if (remaining <= 0) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::readMessage: timeout reading message from %s:%d",
                      m_addressText, static_cast<int>(m_port));
      return nullptr;
    }
    int bytes = ssh_channel_read_timeout(m_channel, buffer, sizeof(buffer), 0, ToSshTimeoutMs(remaining));
    // A zero byte count means either end of file or an expired wait; the log tells the two apart
    // with `ssh_channel_is_eof`.
    if (bytes <= 0) {
      kvlog_debug_tag(
          NETCONF_DEBUG_TAG, 6, L"NETCONFSession::readMessage: read from %s:%d failed (%hs)", m_addressText,
          static_cast<int>(m_port),
          bytes == 0 ? (ssh_channel_is_eof(m_channel) ? "end of file" : "timeout") : ssh_get_error(m_sshSession));
      return nullptr;
    }
    m_decoder.feed(buffer, static_cast<size_t>(bytes));
    if (m_decoder.hasFramingError()) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::readMessage: framing error in stream from %s:%d",
                      m_addressText, static_cast<int>(m_port));
      return nullptr;
    }
    // One read can complete several messages. The extras stay in the decoder and come back from
    // the first `readMessage` of the next call, without waiting.
    message = m_decoder.readMessage(size);
    if (message != nullptr) return message;
  }
}

char* NETCONFSession::transact(const pugi::xml_document& request, uint32_t messageId, uint32_t timeout, size_t* size) {
  // Cleared first, so after a null result `m_requestSent` tells whether the request ever reached
  // the device.
  m_requestSent = false;
  if (!sendMessage(request)) return nullptr;
  m_requestSent = true;
  // One deadline covers the whole wait, including skipped messages; each `readMessage` gets only
  // the time left.
  uint64_t deadline = GetMonotonicClockMs() + timeout;
  for (;;) {
    int64_t remaining = RemainingMs(deadline);
    if (remaining <= 0) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::transact: timeout waiting for reply from %s:%d",
                      m_addressText, static_cast<int>(m_port));
      return nullptr;
    }
    size_t length = 0;
    char* message = readMessage(static_cast<uint32_t>(remaining), &length);
    if (message == nullptr) return nullptr;

    pugi::xml_document document;
    if (!document.load_buffer(message, length, pugi::parse_default)) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::transact: malformed XML message from %s:%d",
                      m_addressText, static_cast<int>(m_port));
      free(message);
      return nullptr;
    }
    // Any message without an `rpc-reply` element is dropped and the wait continues.
    pugi::xml_node reply = NETCONF_FindChildByLocalName(document, "rpc-reply");
    if (!reply) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"NETCONFSession::transact: ignored non-reply message from %s:%d",
                      m_addressText, static_cast<int>(m_port));
      free(message);
      continue;
    }
    // A missing or unparsable `message-id` reads as 0 and is accepted. A reply with a different id
    // is skipped: if 7 is expected, a late reply 6 from an earlier timed-out request is dropped.
    uint32_t replyId = reply.attribute("message-id").as_uint(0);
    if (replyId != 0 && replyId != messageId) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 7,
                      L"NETCONFSession::transact: ignored reply with unexpected message ID %u (expected %u)", replyId,
                      messageId);
      free(message);
      continue;
    }
    // Only a matched reply counts as activity; the pool's idle time-out measures from this value.
    m_lastActivity = NetconfNow();
    if (size != nullptr) *size = length;
    return message;
  }
}

char* NETCONFSession::executeRpc(const char* content, uint32_t timeout, size_t* size) {
  m_requestSent = false;
  if (!isConnected()) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::executeRpc: session %s is not connected",
                    m_displayName.cstr());
    return nullptr;
  }
  // Each request gets a fresh id by pre-increment, and `transact` matches the reply against that
  // id.
  uint32_t messageId = ++m_lastMessageId;
  pugi::xml_document request;
  if (!NETCONF_BuildRpcRequest(request, messageId, content)) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::executeRpc: invalid RPC content");
    return nullptr;
  }
  return transact(request, messageId, timeout, size);
}

char* NETCONFSession::executeGetRequest(int32_t datastore, NetconfFilterType filterType, const char* filter,
                                        uint32_t timeout, size_t* size) {
  m_requestSent = false;
  if (!isConnected()) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::executeGetRequest: session %s is not connected",
                    m_displayName.cstr());
    return nullptr;
  }
  uint32_t messageId = ++m_lastMessageId;
  pugi::xml_document request;
  // A negative datastore selects a plain get; any other value is cast to `NetconfDatastore` and
  // builds a get-config on that datastore.
  bool built = datastore < 0 ? NETCONF_BuildGetRequest(request, messageId, filterType, filter)
                             : NETCONF_BuildGetConfigRequest(
                                   request, messageId, static_cast<NetconfDatastore>(datastore), filterType, filter);
  if (!built) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONFSession::executeGetRequest: invalid filter");
    return nullptr;
  }
  return transact(request, messageId, timeout, size);
}
