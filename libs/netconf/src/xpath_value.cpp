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
    // One evaluation: sizing the result first would walk the document twice.
    std::string value = query.evaluate_string(node);
    if (value.empty()) return String();
    return String::fromUtf8(value.c_str());
  } catch (const pugi::xpath_exception& e) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_GetValueByXPath: invalid XPath expression \"%hs\" (%hs)", expression,
                    e.what());
  } catch (const std::exception& e) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_GetValueByXPath: cannot evaluate \"%hs\" (%hs)", expression, e.what());
  }
  return String();
}
