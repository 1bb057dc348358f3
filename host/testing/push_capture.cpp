/*
 * Registers a sink with the agent that records every push under the lock until the destructor
 * clears the sink; pushes() returns a copy.
 */
#include "push_capture.h"

#include "kv_agent.h"

namespace kvtest {

PushCapture::PushCapture() {
  AgentSetPushSink([this](const wchar_t* name, const wchar_t* text, const double* number) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A null text is stored as empty, and a null number gives isDouble false with 0.
    m_pushes.push_back(Push{name, text != nullptr ? text : L"", number != nullptr, number != nullptr ? *number : 0});
  });
}

PushCapture::~PushCapture() { AgentSetPushSink(nullptr); }

std::vector<Push> PushCapture::pushes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pushes;
}

}  // namespace kvtest
