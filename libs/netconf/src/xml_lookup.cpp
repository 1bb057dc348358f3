// Element lookups by local name, so that a device's choice of namespace prefix does not matter.
#include <cstring>

#include "netconf_capabilities.h"

const char* NETCONF_LocalName(pugi::xml_node node) {
  const char* name = node.name();
  const char* colon = strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

pugi::xml_node NETCONF_FindChildByLocalName(pugi::xml_node node, const char* localName) {
  if (localName == nullptr) return pugi::xml_node();
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && strcmp(NETCONF_LocalName(child), localName) == 0) return child;
  }
  return pugi::xml_node();
}
