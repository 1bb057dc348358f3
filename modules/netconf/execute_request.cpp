// Command 543: a sequence of operations from the management server, run one after the other
// on one pooled session; it stops at the first operation that fails or is answered with an
// error.
#include <cstdlib>

#include <netconf.h>

#include "netconf_module.h"
#include "commands.h"
#include "session_pool.h"
#include "ssh_keys.h"
#include "netconf_session.h"

namespace {

// State of one command: the connection and timeout read from the request, and the number of
// operations. executed is both the index of the next operation and the count reported back.
struct Sequence {
  CommandConnection connection;
  KVCPMessage* request;
  KVCPMessage* response;
  int32_t count;
  uint32_t timeout;
  int32_t executed = 0;
};

// Next means the reply was stored and is not an error. Error means it was stored but the device
// answered with an error. NoReply means executeRpc returned nothing.
enum class Step { Next, Error, NoReply };

// Runs operation `index`; the reply goes into the response.
Step RunOperation(Sequence& s, NETCONFSession* session, int32_t index, const char* operation) {
  size_t size = 0;
  char* reply = session->executeRpc(operation, s.timeout, &size);
  if (reply == nullptr) return Step::NoReply;
  // The reply is stored and counted even when it is an error reply, so the failing reply is the
  // last element the management server receives.
  SetResponseText(s.response, VID_ELEMENT_LIST_BASE + static_cast<uint32_t>(index), reply);
  s.executed++;
  NETCONF_Response parsed;
  // A reply that does not parse counts as success here; only a parsed reply that is not ok stops
  // the sequence.
  bool isError = parsed.parse(reply, size) && !parsed.isSuccess();
  free(reply);
  return isError ? Step::Error : Step::Next;
}

// Every exit after a session was acquired goes through here, except the malformed-operation exit,
// which repeats the same steps inline without the log line.
void Finish(Sequence& s, NETCONFSession* session, bool invalidate, uint32_t rcc) {
  ReleaseSession(session, invalidate);
  s.response->setField(VID_NUM_ELEMENTS, s.executed);
  s.response->setField(VID_RCC, rcc);
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 5, L"ExecuteNETCONFRequest: %d of %d RPC(s) executed on %s:%u", s.executed,
                  s.count, s.connection.addressText, static_cast<unsigned>(s.connection.port));
}

NETCONFSession* Acquire(Sequence& s) {
  const CommandConnection& c = s.connection;
  // On failure only the result code is set; the element count is not written.
  NETCONFSession* session = AcquireSession(c.address, c.port, c.login, c.password, c.key);
  if (session == nullptr) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 5, L"ExecuteNETCONFRequest: cannot establish NETCONF session with %s:%u",
                    c.addressText, static_cast<unsigned>(c.port));
    s.response->setField(VID_RCC, RCC_NETCONF_NO_SESSION);
  }
  return session;
}

void RunSequence(Sequence& s) {
  NETCONFSession* session = Acquire(s);
  if (session == nullptr) return;
  bool retried = false;
  // executed advances only inside RunOperation, so a retry runs the same index again on the new
  // session.
  while (s.executed < s.count) {
    int32_t index = s.executed;
    char* operation = s.request->getFieldAsUtf8String(VID_ELEMENT_LIST_BASE + static_cast<uint32_t>(index));
    // A missing or empty operation ends the sequence as malformed. The session is released with
    // invalidation only if earlier operations already ran on it, for example a bad third operation
    // after two good ones.
    if (operation == nullptr || operation[0] == 0) {
      free(operation);
      ReleaseSession(session, s.executed != 0);
      s.response->setField(VID_NUM_ELEMENTS, s.executed);
      s.response->setField(VID_RCC, RCC_MALFORMED_REQUEST);
      return;
    }
    Step step = RunOperation(s, session, index, operation);
    free(operation);
    if (step == Step::Next) continue;
    if (step == Step::Error) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 5,
                      L"ExecuteNETCONFRequest: RPC %d of %d on %s:%u returned error, aborting sequence", s.executed,
                      s.count, s.connection.addressText, static_cast<unsigned>(s.connection.port));
      // An error reply still completes the command with RCC_SUCCESS, and the client reads the
      // error from the stored reply. The session is invalidated rather than kept.
      Finish(s, session, true, RCC_SUCCESS);
      return;
    }
    // The first operation never reached the device: the pooled session may have gone stale
    // while idle, so it is worth one more try on another session.
    if (s.executed == 0 && !retried && !session->isRequestSent()) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 5,
                      L"ExecuteNETCONFRequest: cannot send RPC on pooled session %s, retrying with new session",
                      session->getDisplayName());
      ReleaseSession(session, true);
      retried = true;
      session = Acquire(s);
      // If the second acquire fails, Acquire has already set RCC_NETCONF_NO_SESSION, and the first
      // session was released above.
      if (session == nullptr) return;
      continue;
    }
    // This is reached when there is no reply after the request went out, when the retry also
    // fails, or when a later operation gets no reply. The sequence fails and the session is
    // invalidated.
    Finish(s, session, true, RCC_NETCONF_REQUEST_FAILED);
    return;
  }
  // All count operations ran, so the session is released without invalidation.
  Finish(s, session, false, RCC_SUCCESS);
}

}  // namespace

void ExecuteNETCONFRequest(KVCPMessage* request, KVCPMessage* response, ServerSession* session) {
  Sequence s;
  s.request = request;
  s.response = response;
  ReadCommandConnection(request, session, &s.connection);
  s.timeout = request->getFieldAsUInt32(VID_TIMEOUT);
  // A zero timeout in the request falls back to the RequestTimeout setting, which is 60000 by
  // default.
  if (s.timeout == 0) s.timeout = g_netconf.requestTimeout;
  s.count = request->getFieldAsInt32(VID_NUM_ELEMENTS);
  // The count is checked before any session is acquired, so a bad count never contacts the device.
  if (s.count <= 0) {
    response->setField(VID_RCC, RCC_MALFORMED_REQUEST);
    return;
  }
  kvlog_debug_tag(NETCONF_DEBUG_TAG, 5, L"ExecuteNETCONFRequest: executing %d RPC(s) on %s:%u", s.count,
                  s.connection.addressText, static_cast<unsigned>(s.connection.port));
  RunSequence(s);
}
