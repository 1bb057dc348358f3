// The metric NETCONF.CheckConnection(*) and the list NETCONF.Capabilities(*).
#include "netconf_module.h"
#include "handlers.h"
#include "connection_state.h"
#include "session_pool.h"
#include "ssh_keys.h"
#include "netconf_session.h"

namespace {

// The metric's connection arguments. Login and password are 64 characters wide to match what
// ParseConnectionArguments reads, whereas the command path uses 256.
struct MetricConnection {
  InetAddress address;
  uint16_t port = 830;
  wchar_t login[64];
  wchar_t password[64];
  uint32_t keyId = 0;
  wchar_t addressText[64];
  wchar_t hostText[256];  // as given, for messages about names that do not resolve
};

bool ParseMetric(const wchar_t* metric, MetricConnection* c) {
  if (!ParseConnectionArguments(metric, &c->address, &c->port, c->login, c->password, &c->keyId)) {
    AgentSetResultReason(L"arguments must be (host[:port],login,password[,key id])");
    return false;
  }
  c->address.toString(c->addressText);
  // Argument 1 is read again unchanged, because ParseConnectionArguments cut its own copy at the
  // colon. For example, "router:2022" stays whole here for messages.
  if (!AgentGetMetricArgW(metric, 1, c->hostText, 256)) c->hostText[0] = 0;
  return true;
}

NETCONFSession* OpenSession(const MetricConnection& c, ServerSession* session, std::wstring* failure) {
  std::shared_ptr<KeyPair> key;
  // A key id of 0 means no key, so key stays empty and the session is opened without one.
  if (c.keyId != 0) key = GetSshKey(session, c.keyId);
  return AcquireSession(c.address, c.port, c.login, c.password, key, failure);
}

}  // namespace

// Once the arguments parse, the handler returns Success with "1" or "0", and the reason for a "0"
// goes through AgentSetResultReason.
MetricResult CheckConnectionHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession* session) {
  MetricConnection c;
  if (!ParseMetric(metric, &c)) return MetricResult::Unsupported;
  if (!IsUsableDeviceAddress(c.address)) {
    // Never contacted, yet as much a failed check as a refused connection: the caller and the
    // log learn why.
    std::wstring reason =
        kv_format(L"device address not resolved or not usable (loopback, multicast, broadcast, link-local): %s",
                  c.hostText);
    // The device is named by login and the host text as given, because there is no usable address
    // to format. Repeats of the same unusable argument are therefore warned about only once.
    ReportConnectionOutcome(kv_format(L"%s@%s", c.login, c.hostText), reason);
    AgentSetResultReason(L"%s", reason.c_str());
    wcslcpy(value, L"0", MAX_RESULT_LENGTH);
    return MetricResult::Success;
  }
  std::wstring failure;
  NETCONFSession* netconf = OpenSession(c, session, &failure);
  if (netconf != nullptr) {
    // Released at once without invalidation; only the fact that the session opened matters to this
    // check.
    ReleaseSession(netconf, false);
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 8,
                    L"NETCONF.CheckConnection: NETCONF session with %s:%u established successfully", c.addressText,
                    static_cast<unsigned>(c.port));
    wcslcpy(value, L"1", MAX_RESULT_LENGTH);
  } else {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONF.CheckConnection: failed to establish NETCONF session with %s:%u",
                    c.addressText, static_cast<unsigned>(c.port));
    // failure holds whatever AcquireSession wrote into it, which may be empty.
    AgentSetResultReason(L"no NETCONF session with %s:%u: %s", c.addressText, static_cast<unsigned>(c.port),
                         failure.c_str());
    wcslcpy(value, L"0", MAX_RESULT_LENGTH);
  }
  return MetricResult::Success;
}

// Unlike CheckConnection, an unusable address or a failed session is reported as Error rather than
// as a value. The unusable-address case is not passed to ReportConnectionOutcome.
MetricResult CapabilitiesHandler(const wchar_t* metric, const wchar_t*, StringList* value, ServerSession* session) {
  MetricConnection c;
  if (!ParseMetric(metric, &c)) return MetricResult::Unsupported;
  if (!IsUsableDeviceAddress(c.address)) {
    AgentSetResultReason(L"device address not resolved or not usable (loopback, multicast, broadcast, link-local): %s",
                         c.addressText);
    return MetricResult::Error;
  }
  std::wstring failure;
  NETCONFSession* netconf = OpenSession(c, session, &failure);
  if (netconf == nullptr) {
    kvlog_debug_tag(NETCONF_DEBUG_TAG, 6, L"NETCONF.Capabilities: failed to establish NETCONF session with %s:%u",
                    c.addressText, static_cast<unsigned>(c.port));
    AgentSetResultReason(L"no NETCONF session with %s:%u: %s", c.addressText, static_cast<unsigned>(c.port),
                         failure.c_str());
    return MetricResult::Error;
  }
  // The capabilities are copied into the list before the session is released, since they are read
  // from the session object.
  value->addAll(netconf->getServerCapabilities());
  ReleaseSession(netconf, false);
  return MetricResult::Success;
}
