// Capabilities and the hello exchange, plus the prefix-blind element lookups that all reply
// parsing uses (devices choose their own namespace prefixes: "nc:hello" is "hello").
#pragma once

#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "kv_stringlist.h"
#include "kv_strings.h"
#include "netconf_api.h"
#include "netconf_framing.h"

#define NETCONF_BASE_1_0_URI "urn:ietf:params:netconf:base:1.0"
#define NETCONF_BASE_1_1_URI "urn:ietf:params:netconf:base:1.1"
#define NETCONF_NAMESPACE "urn:ietf:params:xml:ns:netconf:base:1.0"

// Ordered set of capability URIs (wide text), each present once (exact, case-sensitive), in the
// order first seen. Every StringList operation applies. A URI may carry parameters after "?":
// name=value pairs separated by "&" ("...?module=ietf-interfaces&revision=2018-02-20").
class NETCONF_API NETCONF_CapabilitySet : public StringList {
public:
  // Adds the URI unless the set already holds it.
  void add(const wchar_t* uri);
  void addFromUTF8String(const char* uri);

  // True when some capability equals `uri` or is `uri` followed by "?" and parameters.
  bool containsBase(const wchar_t* uri) const;

  // Value of parameter `name` in the first capability that is `uri` followed by "?"; only that
  // capability is examined. Empty when absent or when the value is empty.
  String getParameter(const wchar_t* uri, const wchar_t* name) const;

  // The whole capability URI that carries the parameter "module=<module>"; empty when none.
  String findModule(const wchar_t* module) const;

  // NETCONF_VERSION_1_1 when the set holds base 1.1 (with or without parameters), else 1.0.
  NetconfVersion getProtocolVersion() const;

  // Replaces the content with the capabilities of a received hello and stores its session-id
  // (0 when missing) through `sessionId` when given. Malformed XML or a missing hello or
  // capabilities element: false, one debug line, and the set keeps its previous content.
  bool parseHelloMessage(const char* xml, size_t size, uint32_t* sessionId);
};

// Builds the agent's hello into `document` (reset first): the two base capabilities, then every
// other URI of `capabilities` (may be null) in order.
NETCONF_API void NETCONF_BuildHelloMessage(pugi::xml_document& document, const NETCONF_CapabilitySet* capabilities);

// The node's name after the first ":", or the whole name; points into the node's name.
NETCONF_API const char* NETCONF_LocalName(pugi::xml_node node);

// First direct child element of `node` whose local name equals `localName` (exact); an empty
// node when there is none. Namespaces play no part.
NETCONF_API pugi::xml_node NETCONF_FindChildByLocalName(pugi::xml_node node, const char* localName);
