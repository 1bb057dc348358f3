// Conditions, the agent's shutdown signal and clocks, on the standard library. Threads are
// created by the platform's part (platform/<system>/threads_*.cpp).
#include "kv_threads.h"

#include <chrono>
#include <thread>

// Modules start their threads with this size; 1 MiB is plenty for what they do (parsers keep
// their buffers on the heap) and keeps many targets' threads cheap.
size_t g_defaultThreadStackSize = 1024 * 1024;

void Condition::set() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_set = true;
  if (m_broadcast)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void Condition::reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_set = false;
}

bool Condition::isSet() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_set;
}

bool Condition::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  auto isSignalled = [this] { return m_set; };
  bool signalled;
  if (timeoutMs == INFINITE_WAIT) {
    m_cv.wait(guard, isSignalled);
    signalled = true;
  } else {
    signalled = m_cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSignalled);
  }
  // An auto-reset condition releases exactly the waiter that consumed it.
  if (signalled && !m_manualReset) m_set = false;
  return signalled;
}

namespace {
struct ShutdownState {
  std::mutex lock;
  std::condition_variable cv;
  bool shuttingDown = false;
};

ShutdownState& Shutdown() {
  static ShutdownState state;
  return state;
}
}  // namespace

bool SleepAndCheckForShutdownEx(uint32_t ms) {
  ShutdownState& s = Shutdown();
  std::unique_lock<std::mutex> guard(s.lock);
  return s.cv.wait_for(guard, std::chrono::milliseconds(ms), [&s] { return s.shuttingDown; });
}

bool IsShutdownInProgress() {
  ShutdownState& s = Shutdown();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.shuttingDown;
}

void AgentSignalShutdown() {
  ShutdownState& s = Shutdown();
  std::lock_guard<std::mutex> guard(s.lock);
  s.shuttingDown = true;
  s.cv.notify_all();
}

void AgentResetShutdown() {
  ShutdownState& s = Shutdown();
  std::lock_guard<std::mutex> guard(s.lock);
  s.shuttingDown = false;
}

int64_t GetCurrentTimeMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t GetMonotonicClockMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sleeps the whole time, also when a signal interrupts it.
void ThreadSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
