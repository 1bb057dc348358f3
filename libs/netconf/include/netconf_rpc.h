// Request builders for the RFC 6241 base operations and for arbitrary operations.
//
// Every builder resets `document` first and builds one <rpc message-id="ID"
// xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"> element without namespace prefixes. XML text
// from the caller (filters, configuration, operations) is parsed as a fragment whose top-level
// nodes become children of the element named for each builder. A false result means that such
// text was missing or not well-formed: the document is then incomplete and must not be sent.
// Builders keep no state and never log.
#pragma once

#include <cstdint>

#include <pugixml.hpp>

#include "netconf_api.h"

enum NetconfDatastore : int32_t {
  NETCONF_DATASTORE_RUNNING = 0,
  NETCONF_DATASTORE_CANDIDATE = 1,
  NETCONF_DATASTORE_STARTUP = 2,
};  // any other value means running

enum NetconfFilterType : int32_t {
  NETCONF_FILTER_NONE = 0,
  NETCONF_FILTER_SUBTREE = 1,
  NETCONF_FILTER_XPATH = 2,
};  // any value other than NONE and XPATH means subtree

// Edit-config options: UNSPECIFIED, and any value outside 1..3, leaves the element out so that
// the device applies its own default.
enum NetconfDefaultOperation : int32_t {
  NETCONF_DEFOP_UNSPECIFIED = 0,
  NETCONF_DEFOP_MERGE = 1,
  NETCONF_DEFOP_REPLACE = 2,
  NETCONF_DEFOP_NONE = 3,
};

enum NetconfTestOption : int32_t {
  NETCONF_TEST_UNSPECIFIED = 0,
  NETCONF_TEST_THEN_SET = 1,
  NETCONF_TEST_SET = 2,
  NETCONF_TEST_ONLY = 3,
};

enum NetconfErrorOption : int32_t {
  NETCONF_ERROPT_UNSPECIFIED = 0,
  NETCONF_STOP_ON_ERROR = 1,
  NETCONF_CONTINUE_ON_ERROR = 2,
  NETCONF_ROLLBACK_ON_ERROR = 3,
};

// Element name of a datastore: "running", "candidate" or "startup" (static text).
NETCONF_API const char* NETCONF_DatastoreName(NetconfDatastore datastore);

// Resets `document` and appends the rpc element; returns it.
NETCONF_API pugi::xml_node NETCONF_CreateRpcEnvelope(pugi::xml_document& document, uint32_t messageId);

// <get> with an optional filter. XPath filters go into the select attribute unchecked (null is
// the empty expression); subtree filters are parsed. False only for a malformed subtree filter.
NETCONF_API bool NETCONF_BuildGetRequest(pugi::xml_document& document, uint32_t messageId, NetconfFilterType filterType,
                                         const char* filter);

// <get-config> of `source` with an optional filter, as for get.
NETCONF_API bool NETCONF_BuildGetConfigRequest(pugi::xml_document& document, uint32_t messageId,
                                               NetconfDatastore source, NetconfFilterType filterType,
                                               const char* filter);

// <edit-config> of `target` with the given options and `config` as the content of <config>.
// False when `config` is null, empty or not well-formed.
NETCONF_API bool NETCONF_BuildEditConfigRequest(pugi::xml_document& document, uint32_t messageId,
                                                NetconfDatastore target, const char* config,
                                                NetconfDefaultOperation defaultOperation, NetconfTestOption testOption,
                                                NetconfErrorOption errorOption);

NETCONF_API void NETCONF_BuildLockRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore target);
NETCONF_API void NETCONF_BuildUnlockRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore target);
NETCONF_API void NETCONF_BuildCommitRequest(pugi::xml_document& document, uint32_t messageId);
NETCONF_API void NETCONF_BuildValidateRequest(pugi::xml_document& document, uint32_t messageId,
                                              NetconfDatastore source);
NETCONF_API void NETCONF_BuildDiscardChangesRequest(pugi::xml_document& document, uint32_t messageId);
NETCONF_API void NETCONF_BuildCloseSessionRequest(pugi::xml_document& document, uint32_t messageId);

// An arbitrary operation: `content` (XML text) directly under rpc. False when `content` is
// null, empty or not well-formed.
NETCONF_API bool NETCONF_BuildRpcRequest(pugi::xml_document& document, uint32_t messageId, const char* content);
