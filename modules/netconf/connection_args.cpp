// Connection arguments: metric arguments, command fields, and the check of device addresses.
#include <cwchar>

#include "netconf_module.h"
#include "commands.h"
#include "handlers.h"
#include "ssh_keys.h"

// Arguments 1 to 3 (host[:port], login, password) are all required, and any missing one fails the
// parse. Login and password are read into at most 64 characters, while the host may take 256.
bool ParseConnectionArguments(const wchar_t* metric, InetAddress* address, uint16_t* port, wchar_t* login,
                              wchar_t* password, uint32_t* keyId) {
  wchar_t host[256];
  if (!AgentGetMetricArgW(metric, 1, host, 256) || !AgentGetMetricArgW(metric, 2, login, 64) ||
      !AgentGetMetricArgW(metric, 3, password, 64))
    return false;

  *port = 830;
  wchar_t* colon = wcschr(host, L':');
  if (colon != nullptr) {
    *colon = 0;
    *port = static_cast<uint16_t>(wcstoul(colon + 1, nullptr, 10));
  }
  *address = InetAddress::resolveHostName(host);
  // Argument 4, the key id, is optional and stays 0 when it is absent; callers treat 0 as "no
  // key".
  AgentGetMetricArgAsUInt32(metric, 4, keyId, 0);
  return true;
}

// Each test rejects one class of address. The link-local check runs against both the IPv4 and the
// IPv6 range, so an address of either family passes only if it is in neither range.
bool IsUsableDeviceAddress(const InetAddress& address) {
  if (!address.isValid()) return false;
  if (address.isAnyLocal() || address.isLoopback() || address.isMulticast() || address.isBroadcast()) return false;
  if (address.getFamily() == AF_INET && address.getAddressV4() >= 0xE0000000) return false;  // 224.0.0.0 and above
  return !InetAddress::IPV4_LINK_LOCAL.contains(address) && !InetAddress::IPV6_LINK_LOCAL.contains(address);
}

// Unlike the metric path, login and password take up to 256 characters here, and a port of 0
// becomes 830. The key is looked up only for a non-zero id, so connection->key stays empty
// otherwise.
void ReadCommandConnection(KVCPMessage* request, ServerSession* session, CommandConnection* connection) {
  connection->address = request->getFieldAsInetAddress(VID_DEVICE_ADDRESS);
  connection->port = request->getFieldAsUInt16(VID_DEVICE_PORT);
  if (connection->port == 0) connection->port = 830;
  connection->login[0] = 0;
  connection->password[0] = 0;
  request->getFieldAsString(VID_LOGIN, connection->login, 256);
  request->getFieldAsString(VID_PASSWORD, connection->password, 256);
  uint32_t keyId = request->getFieldAsUInt32(VID_SSH_KEY_ID);
  if (keyId != 0) connection->key = GetSshKey(session, keyId);
  connection->address.toString(connection->addressText);
}

void SetResponseText(KVCPMessage* response, uint32_t fieldId, const char* utf8) {
  response->set(fieldId, response->getProtocolVersion() >= 5 ? KVCP_UTF8_STRING : KVCP_STRING, utf8, false, 0, true);
}
