// Mutexes, conditions, threads and the shutdown signal.
#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <vector>

#include "kv_threads.h"

namespace {

// Runs body on a second thread and returns its result.
bool OnOtherThread(const std::function<bool()>& body) {
  // result and body are captured by reference, which stays valid because ThreadJoin waits for the
  // thread before this returns.
  bool result = false;
  KvThread* t = ThreadCreateEx([&] { result = body(); });
  EXPECT_NE(t, nullptr);
  ThreadJoin(t);
  return result;
}

// A second thread's tryLock is the probe for ownership, since the owning thread may re-enter; two
// locks need two unlocks before another thread can take it.
TEST(ThreadsTest, RecursiveMutexReentersAndExcludesOtherThreads) {
  Mutex recursive(MutexType::RECURSIVE);
  recursive.lock();
  ASSERT_TRUE(recursive.tryLock());  // same thread: enters again
  EXPECT_FALSE(OnOtherThread([&] { return recursive.tryLock(); }));
  recursive.unlock();
  EXPECT_FALSE(OnOtherThread([&] { return recursive.tryLock(); }));  // still held once
  recursive.unlock();
  EXPECT_TRUE(OnOtherThread([&] {
    bool locked = recursive.tryLock();
    if (locked) recursive.unlock();
    return locked;
  }));

  // A default Mutex is not taken by another thread while held, and LockGuard releases it at the
  // end of its scope, as the later tryLock shows.
  Mutex normal;
  {
    LockGuard guard(normal);
    EXPECT_FALSE(OnOtherThread([&] { return normal.tryLock(); }));
  }
  EXPECT_TRUE(normal.tryLock());
  normal.unlock();
}

// A default Condition stays set once set: wait(0) only polls, a timed wait lasts at least its
// time-out and returns false, and every wait returns true until reset.
TEST(ThreadsTest, ManualResetConditionStaysSetUntilReset) {
  Condition c;
  EXPECT_FALSE(c.isSet());
  EXPECT_FALSE(c.wait(0));
  uint64_t start = GetMonotonicClockMs();
  EXPECT_FALSE(c.wait(50));
  EXPECT_GE(GetMonotonicClockMs() - start, 50u);
  c.set();
  EXPECT_TRUE(c.wait(0));
  EXPECT_TRUE(c.wait(INFINITE_WAIT));  // already set: returns at once, and stays set
  EXPECT_TRUE(c.isSet());
  c.reset();
  EXPECT_FALSE(c.wait(0));
}

TEST(ThreadsTest, AutoResetConditionReleasesOneWait) {
  // With these arguments one successful wait resets the condition, so the second poll fails.
  Condition c(false, false);
  c.set();
  EXPECT_TRUE(c.wait(0));
  EXPECT_FALSE(c.wait(0));
}

TEST(ThreadsTest, BroadcastWakesEveryWaiter) {
  Condition c;
  std::atomic<int> woken{0};
  std::vector<KvThread*> threads;
  for (int i = 0; i < 4; i++)
    threads.push_back(ThreadCreateEx([&] {
      if (c.wait(INFINITE_WAIT)) woken++;
    }));
  // The pause lets the threads reach their waits; a thread arriving after set still returns true,
  // because the condition stays set.
  ThreadSleepMs(20);
  c.set();
  for (KvThread* t : threads) ThreadJoin(t);
  EXPECT_EQ(woken.load(), 4);
}

// Reports the stack size the running thread actually got, through glibc's pthread_getattr_np; it
// stays 0 if that call fails.
size_t StackSizeOfThread(size_t requested) {
  size_t size = 0;
  KvThread* t = ThreadCreateEx(
      [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
        }
      },
      requested);
  ThreadJoin(t);
  return size;
}

TEST(ThreadsTest, ThreadsGetTheRequestedOrDefaultStackSize) {
  ASSERT_GT(g_defaultThreadStackSize, 0u);
  // glibc may hand out a cached stack up to four times the size asked for, never less.
  size_t byDefault = StackSizeOfThread(0);
  EXPECT_GE(byDefault, g_defaultThreadStackSize);
  EXPECT_LT(byDefault, 4 * g_defaultThreadStackSize);
  size_t explicitSize = StackSizeOfThread(3 * g_defaultThreadStackSize);
  EXPECT_GE(explicitSize, 3 * g_defaultThreadStackSize);
  EXPECT_NE(GetCurrentThreadIdValue(), 0u);
  ThreadJoin(nullptr);  // ignored
}

TEST(ThreadsTest, ShutdownWakesSleepersAtOnce) {
  // The shutdown flag is process-wide and stays set until reset, so it is cleared first.
  AgentResetShutdown();
  uint64_t start = GetMonotonicClockMs();
  EXPECT_FALSE(SleepAndCheckForShutdownEx(30));
  EXPECT_GE(GetMonotonicClockMs() - start, 30u);
  EXPECT_FALSE(IsShutdownInProgress());

  std::atomic<bool> sleeping{false};
  bool reported = false;
  KvThread* sleeper = ThreadCreateEx([&] {
    sleeping = true;
    reported = SleepAndCheckForShutdownEx(100000);
  });
  while (!sleeping) ThreadSleepMs(1);
  ThreadSleepMs(20);
  AgentSignalShutdown();
  ThreadJoin(sleeper);  // returns long before the 100 s sleep would have ended
  EXPECT_TRUE(reported);
  EXPECT_TRUE(IsShutdownInProgress());
  EXPECT_TRUE(SleepAndCheckForShutdownEx(100000));  // already shutting down: at once

  // Clears the flag again so later tests start without a shutdown in progress.
  AgentResetShutdown();
  EXPECT_FALSE(SleepAndCheckForShutdownEx(0));
}

TEST(ThreadsTest, ClocksTellWallAndMonotonicTime) {
  int64_t now = GetCurrentTimeMs();
  // The wall clock in milliseconds agrees with time() to within one second.
  EXPECT_LE(std::llabs(now / 1000 - static_cast<int64_t>(time(nullptr))), 1);
  uint64_t a = GetMonotonicClockMs();
  ThreadSleepMs(15);
  EXPECT_GE(GetMonotonicClockMs() - a, 15u);
}

}  // namespace
