// Single values out of XML documents by XPath.
#include <exception>
#include <string>

#include "kv_log.h"
#include "netconf_response.h"

String NETCONF_GetValueByXPath(pugi::xml_node node, const char* xpath) {
  const char* expression = xpath != nullptr ? xpath : "";
  // pugixml reports invalid expressions (and exhausted memory) by exception; none may leave
  // the library.
  try {
    pugi::xpath_query query(expression);
    size_t needed = query.evaluate_string(nullptr, 0, node);
    if (needed <= 1) return String();
    std::string value(needed, '\0');
    query.evaluate_string(&value[0], needed, node);
    return String::fromUtf8(value.c_str());
  } catch (const pugi::xpath_exception& e) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_GetValueByXPath: invalid XPath expression \"%hs\" (%hs)", expression,
                    e.what());
  } catch (const std::exception& e) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_GetValueByXPath: cannot evaluate \"%hs\" (%hs)", expression, e.what());
  }
  return String();
}
