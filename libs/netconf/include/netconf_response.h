// Replies to requests (rpc-reply with ok, data or rpc-error elements) and XPath values.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "kv_array.h"
#include "kv_strings.h"
#include "netconf_api.h"

// One rpc-error element. Each field is the text of the child with that local name (first text
// node, untrimmed), empty when the child is missing; other children such as error-info are
// ignored.
class NETCONF_API NETCONF_Error {
public:
  explicit NETCONF_Error(pugi::xml_node rpcError);

  String errorType;      // error-type
  String errorTag;       // error-tag
  String errorSeverity;  // error-severity
  String errorAppTag;    // error-app-tag
  String errorPath;      // error-path
  String errorMessage;   // error-message
};

// A parsed rpc-reply. The response owns the parsed document; nodes it hands out (getData) live
// as long as the response and until its next parse. Not thread-safe.
class NETCONF_API NETCONF_Response {
public:
  NETCONF_Response();
  ~NETCONF_Response();
  NETCONF_Response(const NETCONF_Response&) = delete;
  NETCONF_Response& operator=(const NETCONF_Response&) = delete;

  // Parses a reply and replaces all earlier content. Malformed XML or no top-level rpc-reply
  // element (under any prefix): false with one debug line; the response is then unparsed and
  // every query answers false, an empty node or an empty string. rpc-error elements are
  // collected at any depth below the reply except inside data.
  bool parse(const char* xml, size_t size);

  // Parsed and the reply holds an ok element.
  bool isOk() const;
  // Parsed and every error (if any) has severity "warning".
  bool isSuccess() const;
  // The messages of all errors (the tag where a message is empty), separated by "; ".
  String getErrorText() const;
  // The reply's data element; an empty node when there is none or nothing is parsed.
  pugi::xml_node getData() const;
  // NETCONF_GetValueByXPath on the whole reply document; empty when nothing is parsed.
  String getValueByXPath(const char* xpath) const;

  bool isParsed() const { return m_parsed; }
  uint32_t getMessageId() const { return m_messageId; }
  int getErrorCount() const { return m_errors.size(); }
  const NETCONF_Error* getError(int index) const { return m_errors.get(index); }

private:
  void collectErrors();

  pugi::xml_document m_document;
  pugi::xml_node m_reply;
  uint32_t m_messageId;
  bool m_parsed;
  ObjectArray<NETCONF_Error> m_errors;
};

// String value of `xpath` evaluated with `node` as context (XPath string semantics: a node set
// gives the text of its first node). Empty for an empty value and for an invalid expression,
// which is also logged once.
NETCONF_API String NETCONF_GetValueByXPath(pugi::xml_node node, const char* xpath);
