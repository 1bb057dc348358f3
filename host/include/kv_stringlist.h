// String containers of the base library: an ordered list, a set and a string-keyed map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>
#include <map>

#include "kv_strings.h"

class KVCPMessage;

// Ordered list of wide strings (owned copies).
class StringList {
public:
  StringList() = default;
  StringList(const StringList&) = default;
  StringList& operator=(const StringList&) = default;
  StringList(StringList&&) = default;
  StringList& operator=(StringList&&) = default;

  void add(const wchar_t* value) { m_values.emplace_back(value != nullptr ? value : L""); }
  void add(const String& value) { m_values.push_back(value.str()); }
  void addUtf8(const char* value);
  // Takes a heap string (malloc'ed) and frees it after copying.
  void addPreallocated(wchar_t* value);
  void addAll(const StringList& other) {
    m_values.insert(m_values.end(), other.m_values.begin(), other.m_values.end());
  }
  const wchar_t* get(int index) const {
    return (index >= 0 && index < size()) ? m_values[static_cast<size_t>(index)].c_str() : nullptr;
  }
  int size() const { return static_cast<int>(m_values.size()); }
  bool isEmpty() const { return m_values.empty(); }
  int indexOf(const wchar_t* value) const;
  int indexOfIgnoreCase(const wchar_t* value) const;
  void remove(int index);
  void clear() { m_values.clear(); }
  // Puts the strings into fields baseId, baseId+1, ... and their number into countId.
  void fillMessage(KVCPMessage* msg, uint32_t baseId, uint32_t countId) const;
  // Joins with the separator.
  String join(const wchar_t* separator) const;

private:
  std::vector<std::wstring> m_values;
};

// Set of wide strings. The constructor flag is accepted for compatibility and has no effect
// on behaviour (the set always keeps its own copies).
class StringSet {
public:
  explicit StringSet(bool counting = false) { (void)counting; }
  void add(const wchar_t* value) {
    if (value != nullptr) m_values.insert(value);
  }
  void addPreallocated(wchar_t* value);  // takes a malloc'ed string and frees it
  void remove(const wchar_t* value) {
    if (value != nullptr) m_values.erase(value);
  }
  bool contains(const wchar_t* value) const { return value != nullptr && m_values.count(value) != 0; }
  int size() const { return static_cast<int>(m_values.size()); }
  void clear() { m_values.clear(); }

private:
  std::unordered_set<std::wstring> m_values;
};

// String-keyed map of objects stored as void*. When it owns them, replacing or removing an
// element destroys it with the destructor callback. Not thread-safe; callers lock.
class StringMapBase {
public:
  using Destructor = void (*)(void*);
  StringMapBase(bool owner, Destructor destructor) : m_owner(owner), m_destructor(destructor) {}
  StringMapBase(const StringMapBase&) = delete;
  StringMapBase& operator=(const StringMapBase&) = delete;
  virtual ~StringMapBase() { clear(); }

  void setObject(const wchar_t* key, void* object) {
    auto it = m_map.find(key);
    if (it == m_map.end()) {
      m_map.emplace(key, object);
      return;
    }
    if (it->second != object) destroy(it->second);
    it->second = object;
  }
  void* getObject(const wchar_t* key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
  }
  bool contains(const wchar_t* key) const { return m_map.count(key) != 0; }
  void remove(const wchar_t* key) {
    auto it = m_map.find(key);
    if (it == m_map.end()) return;
    void* o = it->second;
    m_map.erase(it);
    destroy(o);
  }
  // Removes (and destroys, when owning) every element for which keep() returns false.
  void filterElements(const std::function<bool(const wchar_t* key, void* object)>& keep) {
    for (auto it = m_map.begin(); it != m_map.end();) {
      if (keep(it->first.c_str(), it->second)) {
        ++it;
        continue;
      }
      void* o = it->second;
      it = m_map.erase(it);
      destroy(o);
    }
  }
  void forEach(const std::function<void(const wchar_t* key, void* object)>& f) const {
    for (const auto& kv : m_map) f(kv.first.c_str(), kv.second);
  }
  int size() const { return static_cast<int>(m_map.size()); }
  void clear() {
    std::map<std::wstring, void*> old;
    old.swap(m_map);
    for (auto& kv : old) destroy(kv.second);
  }

private:
  void destroy(void* o) {
    if (m_owner && o != nullptr && m_destructor != nullptr) m_destructor(o);
  }
  std::map<std::wstring, void*> m_map;
  bool m_owner;
  Destructor m_destructor;
};

// Typed view of StringMapBase; owning maps delete their objects.
template <typename T>
class StringObjectMap : public StringMapBase {
public:
  explicit StringObjectMap(bool owner = true) : StringMapBase(owner, [](void* o) { delete static_cast<T*>(o); }) {}
  void set(const wchar_t* key, T* object) { setObject(key, object); }
  T* get(const wchar_t* key) const { return static_cast<T*>(getObject(key)); }
  void filter(const std::function<bool(const wchar_t* key, T* object)>& keep) {
    filterElements([&](const wchar_t* k, void* o) { return keep(k, static_cast<T*>(o)); });
  }
};
