// The hello exchange: the agent's hello and parsing of the device's hello.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "kv_log.h"
#include "netconf_capabilities.h"

void NETCONF_BuildHelloMessage(pugi::xml_document& document, const NETCONF_CapabilitySet* capabilities) {
  document.reset();
  pugi::xml_node hello = document.append_child("hello");
  hello.append_attribute("xmlns").set_value(NETCONF_NAMESPACE);
  pugi::xml_node list = hello.append_child("capabilities");
  list.append_child("capability").text().set(NETCONF_BASE_1_0_URI);
  list.append_child("capability").text().set(NETCONF_BASE_1_1_URI);
  if (capabilities == nullptr) return;
  for (int i = 0; i < capabilities->size(); i++) {
    char* uri = UTF8StringFromWideString(capabilities->get(i));
    if (uri == nullptr) continue;
    // The base URIs are always announced, first and once.
    if (strcmp(uri, NETCONF_BASE_1_0_URI) != 0 && strcmp(uri, NETCONF_BASE_1_1_URI) != 0)
      list.append_child("capability").text().set(uri);
    free(uri);
  }
}

bool NETCONF_CapabilitySet::parseHelloMessage(const char* xml, size_t size, uint32_t* sessionId) {
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(xml != nullptr ? xml : "", xml != nullptr ? size : 0,
                                                       pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_CapabilitySet::parseHelloMessage: XML parsing error (%hs)",
                    result.description());
    return false;
  }
  pugi::xml_node hello = NETCONF_FindChildByLocalName(document, "hello");
  if (!hello) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_CapabilitySet::parseHelloMessage: hello element not found");
    return false;
  }
  pugi::xml_node list = NETCONF_FindChildByLocalName(hello, "capabilities");
  if (!list) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_CapabilitySet::parseHelloMessage: capabilities element not found");
    return false;
  }

  clear();
  // Duplicates are found through a hash set: a hello may list many thousands of modules, and a
  // linear search per capability would make a large hello quadratic.
  std::unordered_set<std::wstring> seen;
  for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || strcmp(NETCONF_LocalName(child), "capability") != 0) continue;
    const char* uri = child.child_value();  // untrimmed: the URI is taken as the device wrote it
    if (*uri == 0) continue;
    wchar_t* wide = WideStringFromUTF8String(uri);
    if (wide == nullptr) continue;
    if (seen.insert(wide).second) StringList::add(wide);
    free(wide);
  }

  if (sessionId != nullptr) {
    pugi::xml_node id = NETCONF_FindChildByLocalName(hello, "session-id");
    *sessionId = id ? id.text().as_uint(0) : 0;
  }
  return true;
}
