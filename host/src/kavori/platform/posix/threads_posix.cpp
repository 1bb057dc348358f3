// Threads on POSIX: pthreads, for the stack size std::thread cannot set, and the kernel's
// thread id (what the system's tools show).
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kv_threads.h"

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
