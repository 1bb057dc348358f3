// Threads, mutexes, conditions and the agent's shutdown signal on POSIX threads.
#include "kv_threads.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

// Modules start their threads with this size; 1 MiB is plenty for what they do (parsers keep
// their buffers on the heap) and keeps many targets' threads cheap.
size_t g_defaultThreadStackSize = 1024 * 1024;

Mutex::Mutex(MutexType type) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, type == MutexType::RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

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

struct KvThread {
  pthread_t handle;
  std::function<void()> body;
};

static void* ThreadEntry(void* arg) {
  static_cast<KvThread*>(arg)->body();
  return nullptr;
}

KvThread* ThreadCreateEx(std::function<void()> body, size_t stackSize) {
  auto* thread = new KvThread{pthread_t(), std::move(body)};
  if (stackSize == 0) stackSize = g_defaultThreadStackSize;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size the system refuses (below its minimum) falls back to the system's default.
  if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize);
  int rc = pthread_create(&thread->handle, &attr, ThreadEntry, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void ThreadJoin(KvThread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->handle, nullptr);
  delete thread;
}

uint64_t GetCurrentThreadIdValue() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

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

static int64_t ClockMs(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t GetCurrentTimeMs() { return ClockMs(CLOCK_REALTIME); }

uint64_t GetMonotonicClockMs() { return static_cast<uint64_t>(ClockMs(CLOCK_MONOTONIC)); }

void ThreadSleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}
