// A received hello: parsing, every query on the result, and the agent's hello built from it.
#include <cstdlib>
#include <cstring>

#include "netconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NETCONF_CapabilitySet set;
  uint32_t sessionId = 0;
  if (!set.parseHelloMessage(reinterpret_cast<const char*>(data), size, &sessionId)) {
    if (set.size() != 0) abort();  // a failed parse leaves the (empty) set as it was
    return 0;
  }
  for (int i = 0; i < set.size(); i++) {
    if (set.indexOf(set.get(i)) != i) abort();  // each capability once
    if (!set.containsBase(set.get(i))) abort();
  }
  set.getProtocolVersion();
  set.getParameter(L"urn:ietf:params:netconf:capability:with-defaults:1.0", L"basic-mode");
  set.findModule(L"ietf-interfaces");
  if (set.size() > 0) {
    String first(set.get(0));
    set.getParameter(first, L"module");
    set.findModule(first);
  }

  pugi::xml_document document;
  NETCONF_BuildHelloMessage(document, &set);
  ByteStream out(1024);
  NETCONF_EncodeMessage(document, NETCONF_VERSION_1_0, &out);
  NETCONF_CapabilitySet again;
  // The agent's own hello always parses (without its end marker).
  if (!again.parseHelloMessage(reinterpret_cast<const char*>(out.buffer()), out.size() - 6, nullptr)) abort();
  return 0;
}
