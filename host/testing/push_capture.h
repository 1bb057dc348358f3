// Collects the values modules push to the agent (AgentPushData and friends) while alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

struct Push {
  std::wstring name;
  std::wstring text;
  bool isDouble;  // pushed as a number: `number` holds it
  double number;
};

class PushCapture {
public:
  PushCapture();
  ~PushCapture();
  PushCapture(const PushCapture&) = delete;
  PushCapture& operator=(const PushCapture&) = delete;
  std::vector<Push> pushes() const;

private:
  mutable std::mutex m_lock;
  std::vector<Push> m_pushes;
};

}  // namespace kvtest
