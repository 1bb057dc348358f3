// Arrays of the base library. ObjectArray holds pointers and, when it owns them, destroys
// each element with its destructor callback (default: delete). StructArray holds plain
// records by value. Neither is thread-safe; callers lock.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

enum class Ownership : bool { False = false, True = true };

// Capacity after a full array: at least `grow` more, and doubled once that is larger, so
// that adding n elements copies O(n) pointers in all (a fixed step copies O(n^2)).
inline size_t NextCapacity(size_t capacity, int grow) {
  return std::max(capacity * 2, capacity + static_cast<size_t>(grow));
}

template <typename T>
class ObjectArray {
public:
  using Destructor = void (*)(T*);

  explicit ObjectArray(int initial = 0, int grow = 16, Ownership owner = Ownership::False,
                       Destructor destructor = nullptr)
      : m_owner(owner == Ownership::True), m_grow(grow > 0 ? grow : 16), m_destructor(destructor) {
    if (initial > 0) m_data.reserve(static_cast<size_t>(initial));
  }
  ObjectArray(const ObjectArray&) = delete;
  ObjectArray& operator=(const ObjectArray&) = delete;
  ~ObjectArray() { clear(); }

  void setOwner(Ownership owner) { m_owner = (owner == Ownership::True); }
  bool isOwner() const { return m_owner; }
  void setDestructor(Destructor d) { m_destructor = d; }

  int add(T* element) {
    if (m_data.size() == m_data.capacity()) m_data.reserve(NextCapacity(m_data.capacity(), m_grow));
    m_data.push_back(element);
    return static_cast<int>(m_data.size()) - 1;
  }
  T* get(int index) const { return (index >= 0 && index < size()) ? m_data[static_cast<size_t>(index)] : nullptr; }
  void set(int index, T* element) {
    if (index < 0 || index >= size()) return;
    destroy(m_data[static_cast<size_t>(index)]);
    m_data[static_cast<size_t>(index)] = element;
  }
  int size() const { return static_cast<int>(m_data.size()); }
  bool isEmpty() const { return m_data.empty(); }
  int indexOf(const T* element) const {
    auto it = std::find(m_data.begin(), m_data.end(), element);
    return it == m_data.end() ? -1 : static_cast<int>(it - m_data.begin());
  }
  // Removes the element at index, destroying it when the array owns its elements.
  void remove(int index) { internalRemove(index, true); }
  // Removes the element without destroying it and returns it to the caller.
  T* take(int index) {
    T* e = get(index);
    internalRemove(index, false);
    return e;
  }
  void internalRemove(int index, bool allowDestruction) {
    if (index < 0 || index >= size()) return;
    T* e = m_data[static_cast<size_t>(index)];
    m_data.erase(m_data.begin() + index);
    if (allowDestruction) destroy(e);
  }
  void clear() {
    std::vector<T*> old;
    old.swap(m_data);
    for (T* e : old) destroy(e);
  }
  template <typename Less>
  void sort(Less less) {
    std::stable_sort(m_data.begin(), m_data.end(), less);
  }

  T* const* begin() const { return m_data.data(); }
  T* const* end() const { return m_data.data() + m_data.size(); }

private:
  void destroy(T* e) {
    if (!m_owner || e == nullptr) return;
    if (m_destructor != nullptr)
      m_destructor(e);
    else
      delete e;
  }

  std::vector<T*> m_data;
  bool m_owner;
  int m_grow;
  Destructor m_destructor;
};

// Plain records stored by value (copied with their copy constructor).
template <typename T>
class StructArray {
public:
  explicit StructArray(int initial = 0, int grow = 16) : m_grow(grow > 0 ? grow : 16) {
    if (initial > 0) m_data.reserve(static_cast<size_t>(initial));
  }
  int add(const T& element) {
    if (m_data.size() == m_data.capacity()) m_data.reserve(NextCapacity(m_data.capacity(), m_grow));
    m_data.push_back(element);
    return static_cast<int>(m_data.size()) - 1;
  }
  T* get(int index) { return (index >= 0 && index < size()) ? &m_data[static_cast<size_t>(index)] : nullptr; }
  const T* get(int index) const {
    return (index >= 0 && index < size()) ? &m_data[static_cast<size_t>(index)] : nullptr;
  }
  int size() const { return static_cast<int>(m_data.size()); }
  bool isEmpty() const { return m_data.empty(); }
  void remove(int index) {
    if (index >= 0 && index < size()) m_data.erase(m_data.begin() + index);
  }
  void clear() { m_data.clear(); }
  template <typename Less>
  void sort(Less less) {
    std::stable_sort(m_data.begin(), m_data.end(), less);
  }
  T* data() { return m_data.data(); }
  const T* data() const { return m_data.data(); }
  T* begin() { return m_data.data(); }
  T* end() { return m_data.data() + m_data.size(); }
  const T* begin() const { return m_data.data(); }
  const T* end() const { return m_data.data() + m_data.size(); }

private:
  std::vector<T> m_data;
  int m_grow;
};
