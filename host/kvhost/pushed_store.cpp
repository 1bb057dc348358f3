/*
 * Keeps the last pushed value per name under one mutex: record overwrites the value and counts the
 * push, snapshot copies the whole map.
 */
#include "pushed_store.h"

#include <ctime>

void PushedStore::record(const wchar_t* name, const wchar_t* text, const double* number) {
  std::lock_guard<std::mutex> g(m_lock);
  PushedValue& v = m_values[name];
  v.text = text;
  v.isNumber = number != nullptr;
  // A text-only push resets the number to 0.
  v.number = number != nullptr ? *number : 0;
  v.time = static_cast<int64_t>(time(nullptr));
  v.count++;
}

std::map<std::wstring, PushedValue> PushedStore::snapshot() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_values;
}
