// StringList and StringSet methods that need more than one line.
#include <cstdlib>

#include "kv_message.h"
#include "kv_stringlist.h"

// A null value becomes an empty String by the String constructor.
void StringList::addUtf8(const char* value) { add(String(value, "utf-8")); }

void StringList::addPreallocated(wchar_t* value) {
  add(value);
  // value must come from malloc(), since it is released with free() right after add().
  free(value);
}

int StringList::indexOf(const wchar_t* value) const {
  if (value == nullptr) return -1;
  // Exact comparison, and the first match wins when there are duplicates.
  for (size_t i = 0; i < m_values.size(); i++)
    if (m_values[i] == value) return static_cast<int>(i);
  return -1;
}

int StringList::indexOfIgnoreCase(const wchar_t* value) const {
  if (value == nullptr) return -1;
  for (size_t i = 0; i < m_values.size(); i++)
    if (kv_wcsicmp(m_values[i].c_str(), value) == 0) return static_cast<int>(i);
  return -1;
}

void StringList::remove(int index) {
  // Indexes out of range are ignored.
  if (index >= 0 && index < size()) m_values.erase(m_values.begin() + index);
}

void StringList::fillMessage(KVCPMessage* msg, uint32_t baseId, uint32_t countId) const {
  if (msg == nullptr) return;
  // Element i goes to field baseId + i, e.g. baseId 1000 with three values fills 1000, 1001 and
  // 1002; the count goes to countId.
  for (size_t i = 0; i < m_values.size(); i++) msg->setField(baseId + static_cast<uint32_t>(i), m_values[i].c_str());
  msg->setField(countId, static_cast<uint32_t>(m_values.size()));
}

String StringList::join(const wchar_t* separator) const {
  std::wstring out;
  for (size_t i = 0; i < m_values.size(); i++) {
    // A null separator simply joins the values end to end.
    if (i > 0 && separator != nullptr) out += separator;
    out += m_values[i];
  }
  return String(out);
}

void StringSet::addPreallocated(wchar_t* value) {
  add(value);
  // value must come from malloc(), since it is released with free() right after add().
  free(value);
}
