// Builds requests of the server commands 543 and 544 as the management server sends them.
#pragma once

#include <string>
#include <vector>

#include "kavori.h"

inline KVCPMessage* NewCommandRequest(uint16_t code, const InetAddress& address, uint16_t port, const wchar_t* login,
                                      const wchar_t* password, int version = 5) {
  auto* m = new KVCPMessage(code, 1, version);
  m->setField(8, address);
  m->setField(268, port);
  m->setField(34, login);
  m->setField(2, password);
  return m;
}

inline void SetQuery(KVCPMessage* m, uint32_t maxAge, int16_t datastore, int16_t filterType, const char* filter,
                     const std::vector<std::string>& expressions) {
  m->setField(45, maxAge);
  m->setField(1019, datastore);
  m->setField(1020, filterType);
  if (filter != nullptr) m->setFieldFromUtf8String(232, filter);
  m->setField(137, static_cast<int32_t>(expressions.size()));
  for (size_t k = 0; k < expressions.size(); k++)
    m->setFieldFromUtf8String(0x10000000 + static_cast<uint32_t>(k), expressions[k].c_str());
}

inline std::string TextField(const KVCPMessage& m, uint32_t id) {
  char* text = m.getFieldAsUtf8String(id);
  std::string out = text != nullptr ? text : "<missing>";
  free(text);
  return out;
}
