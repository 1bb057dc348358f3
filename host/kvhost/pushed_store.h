// The values modules pushed: last value per name, its time and the number of pushes.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct PushedValue {
  std::wstring text;
  bool isNumber = false;
  double number = 0;
  int64_t time = 0;  // UNIX seconds of the last push
  uint64_t count = 0;
};

class PushedStore {
public:
  void record(const wchar_t* name, const wchar_t* text, const double* number);
  std::map<std::wstring, PushedValue> snapshot() const;

private:
  mutable std::mutex m_lock;
  std::map<std::wstring, PushedValue> m_values;
};
