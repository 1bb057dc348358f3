// Request documents for the base operations and for arbitrary operations.
#include <cstring>

#include "netconf_capabilities.h"
#include "netconf_rpc.h"

namespace {

// Parses caller-supplied XML text as a fragment into `parent`.
bool AppendFragment(pugi::xml_node parent, const char* text) {
  // strlen needs a non-null text; each caller checks IsEmpty first. Success is reported only for
  // status_ok.
  return parent.append_buffer(text, strlen(text), pugi::parse_default, pugi::encoding_auto).status == pugi::status_ok;
}

bool IsEmpty(const char* text) { return text == nullptr || *text == 0; }

pugi::xml_node AppendDatastore(pugi::xml_node parent, const char* wrapper, NetconfDatastore datastore) {
  pugi::xml_node node = parent.append_child(wrapper);
  // Produces, e.g., <source><running/></source>, with the datastore as an empty element.
  node.append_child(NETCONF_DatastoreName(datastore));
  return node;
}

// Appends the filter as the last child of a get or get-config element.
bool AppendFilter(pugi::xml_node operation, NetconfFilterType type, const char* filter) {
  // No filter element is added at all.
  if (type == NETCONF_FILTER_NONE) return true;
  pugi::xml_node node = operation.append_child("filter");
  if (type == NETCONF_FILTER_XPATH) {
    node.append_attribute("type").set_value("xpath");
    // The XPath goes into the select attribute unchecked, with null becoming an empty string, so
    // this branch always succeeds.
    node.append_attribute("select").set_value(filter != nullptr ? filter : "");
    return true;
  }
  node.append_attribute("type").set_value("subtree");
  // An empty subtree filter leaves an empty filter element and succeeds; false means the fragment
  // failed to parse, and the filter element stays in the document.
  return IsEmpty(filter) || AppendFragment(node, filter);
}

// Text of an edit-config option value 1..3; null for everything else (element omitted).
const char* OptionText(int32_t value, const char* one, const char* two, const char* three) {
  // With the edit-config option enums, e.g. defaultOperation 2 selects "replace"; any value
  // outside 1..3, such as 0, yields null and AppendOption adds nothing.
  switch (value) {
    case 1: return one;
    case 2: return two;
    case 3: return three;
    default: return nullptr;
  }
}

void AppendOption(pugi::xml_node parent, const char* name, const char* text) {
  if (text != nullptr) parent.append_child(name).text().set(text);
}

}  // namespace

const char* NETCONF_DatastoreName(NetconfDatastore datastore) {
  switch (datastore) {
    case NETCONF_DATASTORE_CANDIDATE: return "candidate";
    case NETCONF_DATASTORE_STARTUP: return "startup";
    // Any value other than candidate and startup, unknown ones included, names the running
    // datastore.
    default: return "running";
  }
}

pugi::xml_node NETCONF_CreateRpcEnvelope(pugi::xml_document& document, uint32_t messageId) {
  // Resetting first lets one document be reused for successive requests; anything built before is
  // discarded.
  document.reset();
  pugi::xml_node rpc = document.append_child("rpc");
  rpc.append_attribute("message-id").set_value(static_cast<unsigned int>(messageId));
  // The namespace is declared on rpc, so the unprefixed operation elements appended below inherit
  // it.
  rpc.append_attribute("xmlns").set_value(NETCONF_NAMESPACE);
  return rpc;
}

bool NETCONF_BuildGetRequest(pugi::xml_document& document, uint32_t messageId, NetconfFilterType filterType,
                             const char* filter) {
  pugi::xml_node get = NETCONF_CreateRpcEnvelope(document, messageId).append_child("get");
  // The result is false only when a subtree filter fails to parse; the document still holds the
  // request up to that point.
  return AppendFilter(get, filterType, filter);
}

bool NETCONF_BuildGetConfigRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore source,
                                   NetconfFilterType filterType, const char* filter) {
  pugi::xml_node getConfig = NETCONF_CreateRpcEnvelope(document, messageId).append_child("get-config");
  // source is appended before the filter, giving get-config its children in that order.
  AppendDatastore(getConfig, "source", source);
  return AppendFilter(getConfig, filterType, filter);
}

bool NETCONF_BuildEditConfigRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore target,
                                    const char* config, NetconfDefaultOperation defaultOperation,
                                    NetconfTestOption testOption, NetconfErrorOption errorOption) {
  pugi::xml_node editConfig = NETCONF_CreateRpcEnvelope(document, messageId).append_child("edit-config");
  AppendDatastore(editConfig, "target", target);
  // Children go in the order target, the three options, config; unset options are left out.
  AppendOption(editConfig, "default-operation", OptionText(defaultOperation, "merge", "replace", "none"));
  AppendOption(editConfig, "test-option", OptionText(testOption, "test-then-set", "set", "test-only"));
  AppendOption(editConfig, "error-option",
               OptionText(errorOption, "stop-on-error", "continue-on-error", "rollback-on-error"));
  pugi::xml_node configNode = editConfig.append_child("config");
  // Empty or null config returns false and leaves an empty config element behind.
  return !IsEmpty(config) && AppendFragment(configNode, config);
}

void NETCONF_BuildLockRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore target) {
  AppendDatastore(NETCONF_CreateRpcEnvelope(document, messageId).append_child("lock"), "target", target);
}

void NETCONF_BuildUnlockRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore target) {
  AppendDatastore(NETCONF_CreateRpcEnvelope(document, messageId).append_child("unlock"), "target", target);
}

void NETCONF_BuildCommitRequest(pugi::xml_document& document, uint32_t messageId) {
  // commit takes no parameters here, so the operation element stays empty.
  NETCONF_CreateRpcEnvelope(document, messageId).append_child("commit");
}

void NETCONF_BuildValidateRequest(pugi::xml_document& document, uint32_t messageId, NetconfDatastore source) {
  AppendDatastore(NETCONF_CreateRpcEnvelope(document, messageId).append_child("validate"), "source", source);
}

void NETCONF_BuildDiscardChangesRequest(pugi::xml_document& document, uint32_t messageId) {
  NETCONF_CreateRpcEnvelope(document, messageId).append_child("discard-changes");
}

void NETCONF_BuildCloseSessionRequest(pugi::xml_document& document, uint32_t messageId) {
  NETCONF_CreateRpcEnvelope(document, messageId).append_child("close-session");
}

bool NETCONF_BuildRpcRequest(pugi::xml_document& document, uint32_t messageId, const char* content) {
  pugi::xml_node rpc = NETCONF_CreateRpcEnvelope(document, messageId);
  // The content is placed directly inside rpc, so it must supply the operation element itself;
  // with empty content only the bare envelope remains and false is returned.
  return !IsEmpty(content) && AppendFragment(rpc, content);
}
