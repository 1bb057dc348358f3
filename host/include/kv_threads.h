// Threads, recursive mutex, manual-reset condition and the agent's shutdown signal. Portable:
// the standard library's mutexes and conditions; what needs the system (a thread with a given
// stack size, the thread id) lives in src/kavori/platform/<system>/.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Stack size of threads created with size 0: 1 MiB. The host may change it before modules load.
extern size_t g_defaultThreadStackSize;

enum class MutexType { NORMAL, RECURSIVE };

// A normal mutex, or a recursive one that its owner may lock again (and unlocks as often).
class Mutex {
public:
  explicit Mutex(MutexType type = MutexType::NORMAL) : m_recursive(type == MutexType::RECURSIVE) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() {
    if (m_recursive)
      m_recursiveMutex.lock();
    else
      m_mutex.lock();
  }
  bool tryLock() { return m_recursive ? m_recursiveMutex.try_lock() : m_mutex.try_lock(); }
  void unlock() {
    if (m_recursive)
      m_recursiveMutex.unlock();
    else
      m_mutex.unlock();
  }

private:
  std::mutex m_mutex;
  std::recursive_mutex m_recursiveMutex;
  const bool m_recursive;
};

class LockGuard {
public:
  explicit LockGuard(Mutex& m) : m_mutex(m) { m_mutex.lock(); }
  ~LockGuard() { m_mutex.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  Mutex& m_mutex;
};

// Manual-reset (or auto-reset) condition. set() wakes all waiters when `broadcast` is true,
// one otherwise; a manual-reset condition stays set until reset().
class Condition {
public:
  explicit Condition(bool broadcast = true, bool manualReset = true)
      : m_broadcast(broadcast), m_manualReset(manualReset) {}
  void set();
  void reset();
  bool isSet() const;
  // Waits up to timeoutMs (UINT32_MAX: forever); true when the condition was set.
  bool wait(uint32_t timeoutMs);

private:
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_set = false;
  bool m_broadcast;
  bool m_manualReset;
};

constexpr uint32_t INFINITE_WAIT = UINT32_MAX;

// A joinable thread running `body`. Null when the thread cannot be created.
struct KvThread;
KvThread* ThreadCreateEx(std::function<void()> body, size_t stackSize = 0);  // 0: g_defaultThreadStackSize
void ThreadJoin(KvThread* thread);  // waits for the end and frees the handle; null is ignored
uint64_t GetCurrentThreadIdValue();

// Agent shutdown: sleeps up to ms milliseconds and returns true as soon as the agent is
// shutting down (at once, when it already is); AgentSignalShutdown wakes every sleeper.
// All of these may be called from any thread.
bool SleepAndCheckForShutdownEx(uint32_t ms);
bool IsShutdownInProgress();
void AgentSignalShutdown();  // host side: starts the shutdown
void AgentResetShutdown();   // host side / tests: clears it again

int64_t GetCurrentTimeMs();  // wall clock, milliseconds since the epoch
uint64_t GetMonotonicClockMs();
void ThreadSleepMs(uint32_t ms);
