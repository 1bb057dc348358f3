// Command 544: values from a (cached) device document by XPath, or the device's capabilities.
#include <cstdlib>

#include "document_cache.h"
#include "netconf_module.h"
#include "commands.h"
#include "session_pool.h"
#include "netconf_session.h"

namespace {

constexpr uint16_t MODE_CAPABILITIES = 1;
constexpr size_t MAX_EXPRESSION_SIZE = 1024;

uint32_t QueryCapabilities(const CommandConnection& c, KVCPMessage* response) {
  NETCONFSession* session = AcquireSession(c.address, c.port, c.login, c.password, c.key);
  if (session == nullptr) return RCC_NETCONF_NO_SESSION;
  session->getServerCapabilities().fillMessage(response, VID_ELEMENT_LIST_BASE, VID_NUM_ELEMENTS);
  response->setField(VID_NETCONF_SESSION_ID, session->getNetconfSessionId());
  ReleaseSession(session, false);
  return RCC_SUCCESS;
}

// Fetches the document from the device into `document` (whose mutex the caller holds).
uint32_t RefreshDocument(const CommandConnection& c, CachedDocument* document, int datastore,
                         NetconfFilterType filterType, const char* filter, uint32_t timeout) {
  NETCONFSession* session = AcquireSession(c.address, c.port, c.login, c.password, c.key);
  if (session == nullptr) return RCC_NETCONF_NO_SESSION;
  size_t size = 0;
  char* reply = session->executeGetRequest(datastore - 1, filterType, filter, timeout, &size);
  if (reply == nullptr) {
    ReleaseSession(session, true);
    return RCC_NETCONF_REQUEST_FAILED;
  }
  uint32_t rcc = document->update(reply, size);
  free(reply);
  ReleaseSession(session, false);
  return rcc;
}

// Answers every expression that yields a non-empty value, as consecutive pairs.
void AnswerExpressions(const CachedDocument& document, KVCPMessage* request, KVCPMessage* response) {
  int32_t count = request->getFieldAsInt32(VID_NUM_EXPRESSIONS);
  uint32_t fieldId = VID_ELEMENT_LIST_BASE;
  int32_t pairs = 0;
  for (int32_t k = 0; k < count; k++) {
    char expression[MAX_EXPRESSION_SIZE];
    // An absent expression is evaluated as the empty one, so that it is logged as invalid
    // like any other expression that cannot be compiled instead of vanishing silently.
    if (request->getFieldAsUtf8String(VID_ELEMENT_LIST_BASE + static_cast<uint32_t>(k), expression,
                                      MAX_EXPRESSION_SIZE) == nullptr)
      expression[0] = 0;
    String value = NETCONF_GetValueByXPath(document.document, expression);
    if (value.isEmpty()) continue;
    SetResponseText(response, fieldId++, expression);
    SetResponseText(response, fieldId++, value.toUtf8().c_str());
    pairs++;
  }
  response->setField(VID_NUM_EXPRESSIONS, pairs);
}

uint32_t QueryDocument(const CommandConnection& c, KVCPMessage* request, KVCPMessage* response) {
  uint32_t timeout = request->getFieldAsUInt32(VID_TIMEOUT);
  if (timeout == 0) timeout = g_netconf.requestTimeout;
  uint32_t maxAge = request->getFieldAsUInt32(VID_MAX_AGE);
  uint16_t datastore = request->getFieldAsUInt16(VID_DATASTORE);
  uint16_t filterType = request->getFieldAsUInt16(VID_FILTER_TYPE);
  if (filterType >= 3 || datastore >= 4) return RCC_MALFORMED_REQUEST;
  char* filter = request->getFieldAsUtf8String(VID_FILTER);

  String key = DocumentCacheKey(c.addressText, c.port, c.login, datastore, filterType, filter);
  std::shared_ptr<CachedDocument> document = GetCachedDocument(key);
  uint32_t rcc = RCC_SUCCESS;
  {
    // Held for the refresh and the answer: queries for one key are served one after the other.
    LockGuard documentGuard(document->mutex);
    // A document that was never fetched is stale whatever age the server allows: a maximum age
    // beyond the current epoch seconds must not answer from the empty placeholder.
    if (document->timestamp != 0 && NetconfNow() - document->timestamp < static_cast<int64_t>(maxAge)) {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"QueryNetconfDocument: using cached document \"%s\" (timestamp %u)",
                      key.cstr(), static_cast<uint32_t>(document->timestamp));
    } else {
      kvlog_debug_tag(NETCONF_DEBUG_TAG, 7, L"QueryNetconfDocument: refreshing document \"%s\"", key.cstr());
      rcc = RefreshDocument(c, document.get(), datastore, static_cast<NetconfFilterType>(filterType), filter, timeout);
    }
    if (rcc == RCC_SUCCESS) AnswerExpressions(*document, request, response);
  }
  free(filter);
  return rcc;
}

}  // namespace

void QueryNetconfDocument(KVCPMessage* request, KVCPMessage* response, ServerSession* session) {
  CommandConnection c;
  ReadCommandConnection(request, session, &c);
  uint32_t rcc = request->getFieldAsUInt16(VID_QUERY_MODE) == MODE_CAPABILITIES ? QueryCapabilities(c, response)
                                                                                : QueryDocument(c, request, response);
  response->setField(VID_RCC, rcc);
}
