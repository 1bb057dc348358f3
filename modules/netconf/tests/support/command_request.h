// Builds requests of the server commands 543 and 544 as the management server sends them.
#pragma once

#include <string>
#include <vector>

#include "kavori.h"
#include "kv_protocol.h"

// Allocates with new, so the caller owns the message and must delete it. The request id is always
// 1, and the protocol version is 5 unless another is passed.
inline KVCPMessage* NewCommandRequest(uint16_t code, const InetAddress& address, uint16_t port, const wchar_t* login,
                                      const wchar_t* password, int version = 5) {
  auto* m = new KVCPMessage(code, 1, version);
  m->setField(VID_DEVICE_ADDRESS, address);
  m->setField(VID_DEVICE_PORT, port);
  m->setField(VID_LOGIN, login);
  m->setField(VID_PASSWORD, password);
  return m;
}

// Adds query fields to a request from NewCommandRequest. The filter is left out when it is null,
// but the expression count is always written, as 0 for an empty vector. Expression k goes to
// VID_ELEMENT_LIST_BASE + k, so two expressions fill the base id and base + 1.
inline void SetQuery(KVCPMessage* m, uint32_t maxAge, int16_t datastore, int16_t filterType, const char* filter,
                     const std::vector<std::string>& expressions) {
  m->setField(VID_MAX_AGE, maxAge);
  m->setField(VID_DATASTORE, datastore);
  m->setField(VID_FILTER_TYPE, filterType);
  if (filter != nullptr) m->setFieldFromUtf8String(VID_FILTER, filter);
  m->setField(VID_NUM_EXPRESSIONS, static_cast<int32_t>(expressions.size()));
  for (size_t k = 0; k < expressions.size(); k++)
    m->setFieldFromUtf8String(VID_ELEMENT_LIST_BASE + static_cast<uint32_t>(k), expressions[k].c_str());
}

// Gives "<missing>" when the field yields null, so an absent field shows up as text in an
// assertion message. The returned buffer is released with free after copying.
inline std::string TextField(const KVCPMessage& m, uint32_t id) {
  char* text = m.getFieldAsUtf8String(id);
  std::string out = text != nullptr ? text : "<missing>";
  free(text);
  return out;
}
