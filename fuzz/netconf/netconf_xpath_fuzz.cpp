// XPath expressions against a fixed document.
#include <string>

#include "kv_log.h"
#include "netconf.h"

namespace {

// Parsed once on first call and never freed, so every input is evaluated against the same tree,
// which includes non-ASCII text.
pugi::xml_document* Document() {
  static pugi::xml_document* document = [] {
    auto* d = new pugi::xml_document();
    d->load_string(
        "<data xmlns=\"urn:x\"><interfaces><interface><name>eth0</name><mtu>1500</mtu><enabled>true</enabled>"
        "</interface><interface><name>eth1</name><mtu>9000</mtu></interface></interfaces>"
        "<system><hostname>r1</hostname><uptime>12345</uptime><label>caf\xC3\xA9</label></system></data>");
    return d;
  }();
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string expression(reinterpret_cast<const char*>(data), size);
  // Evaluated once from the document root and once with the interfaces element as context node,
  // where relative paths resolve differently.
  NETCONF_GetValueByXPath(*Document(), expression.c_str());
  NETCONF_GetValueByXPath(Document()->first_child().first_child(), expression.c_str());
  return 0;
}
