/*
 * Polls a condition on the steady clock until it holds or the deadline passes. It asks once more
 * at the deadline, so a change during the last sleep still counts.
 */
#include "wait_until.h"

#include <chrono>
#include <thread>

namespace kvtest {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return true;
}

}  // namespace kvtest
