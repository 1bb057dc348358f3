// Parsing of rpc-reply messages and the questions the module asks about them.
#include <cstring>

#include "kv_log.h"
#include "netconf_capabilities.h"
#include "netconf_response.h"

namespace {

String ChildText(pugi::xml_node parent, const char* localName) {
  // A missing child is an empty pugixml node whose child_value is "", so that field comes out as
  // an empty String.
  return String::fromUtf8(NETCONF_FindChildByLocalName(parent, localName).child_value());
}

// Next node after `node` in document order below `root`, skipping the children of `node`.
pugi::xml_node NextSkippingChildren(pugi::xml_node node, pugi::xml_node root) {
  // Climbs until an ancestor has a next sibling; reaching root returns a null node, which ends the
  // caller's walk, so the walk never leaves the reply.
  while (node != root) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return pugi::xml_node();
}

}  // namespace

NETCONF_Error::NETCONF_Error(pugi::xml_node rpcError)
    : errorType(ChildText(rpcError, "error-type")),
      errorTag(ChildText(rpcError, "error-tag")),
      errorSeverity(ChildText(rpcError, "error-severity")),
      errorAppTag(ChildText(rpcError, "error-app-tag")),
      errorPath(ChildText(rpcError, "error-path")),
      errorMessage(ChildText(rpcError, "error-message")) {}

NETCONF_Response::NETCONF_Response() : m_messageId(0), m_parsed(false), m_errors(0, 8, Ownership::True) {}

NETCONF_Response::~NETCONF_Response() = default;

bool NETCONF_Response::parse(const char* xml, size_t size) {
  // Everything is reset first, so after a failed parse the object reports not parsed, message id 0
  // and no errors.
  m_parsed = false;
  m_messageId = 0;
  m_errors.clear();
  m_reply = pugi::xml_node();

  pugi::xml_parse_result result = m_document.load_buffer(xml != nullptr ? xml : "", xml != nullptr ? size : 0,
                                                         pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_Response::parse: XML parsing error (%hs)", result.description());
    return false;
  }
  m_reply = NETCONF_FindChildByLocalName(m_document, "rpc-reply");
  if (!m_reply) {
    kvlog_debug_tag(L"netconf", 6, L"NETCONF_Response::parse: rpc-reply element not found");
    return false;
  }
  // A missing or non-numeric message-id gives 0.
  m_messageId = m_reply.attribute("message-id").as_uint(0);
  collectErrors();
  m_parsed = true;
  return true;
}

// Walks the reply in document order without recursion (replies can nest deeply): rpc-error
// elements are collected without looking inside them, data is skipped whole, everything else
// is searched.
void NETCONF_Response::collectErrors() {
  pugi::xml_node node = m_reply.first_child();
  while (node) {
    if (node.type() != pugi::node_element) {
      node = NextSkippingChildren(node, m_reply);
      continue;
    }
    const char* name = NETCONF_LocalName(node);
    if (strcmp(name, "rpc-error") == 0) {
      m_errors.add(new NETCONF_Error(node));
      node = NextSkippingChildren(node, m_reply);
    } else if (strcmp(name, "data") == 0 || !node.first_child()) {
      node = NextSkippingChildren(node, m_reply);
    } else {
      node = node.first_child();
    }
  }
}

// Only an ok element that is a direct child of rpc-reply counts.
bool NETCONF_Response::isOk() const { return m_parsed && NETCONF_FindChildByLocalName(m_reply, "ok"); }

// Every collected error must have severity "warning"; no errors gives true, while one warning plus
// one error gives false.
bool NETCONF_Response::isSuccess() const {
  if (!m_parsed) return false;
  for (const NETCONF_Error* error : m_errors) {
    if (!error->errorSeverity.equals(L"warning")) return false;
  }
  return true;
}

String NETCONF_Response::getErrorText() const {
  StringBuffer text;
  for (const NETCONF_Error* error : m_errors) {
    // Each error contributes its message, or its tag when the message is empty, and errors with
    // neither are left out; a message "a" and a tag-only "b" give "a; b".
    const String& part = !error->errorMessage.isEmpty() ? error->errorMessage : error->errorTag;
    if (part.isEmpty()) continue;
    if (!text.isEmpty()) text.append(L"; ");
    text.append(part);
  }
  return text;
}

pugi::xml_node NETCONF_Response::getData() const {
  return m_parsed ? NETCONF_FindChildByLocalName(m_reply, "data") : pugi::xml_node();
}

String NETCONF_Response::getValueByXPath(const char* xpath) const {
  // The XPath runs against the whole document, not from the rpc-reply element, so expressions
  // start at the document root.
  return m_parsed ? NETCONF_GetValueByXPath(m_document, xpath) : String();
}
