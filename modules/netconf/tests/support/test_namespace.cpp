/*
 * Creates and removes the per-process network namespace by running the netns.sh peer script
 * through a shell. Before that, up claims one of kSlots numbered slots by taking an exclusive
 * flock on a lock file in /tmp. The descriptor stays open until down closes it, so the slot stays
 * claimed for the object's life. A process that dies frees its slot when its descriptors close.
 */
#include "test_namespace.h"

#include "child_process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Slot 60 belongs to the device self-test; 61 and 62 stay free for manual runs.
constexpr int kSlots = 60;
}  // namespace

std::string TestNamespace::peerScript(const char* name) {
  const char* root = getenv("KV_SOURCE_ROOT");
  return std::string(root != nullptr ? root : KV_DEFAULT_SOURCE_ROOT) + "/modules/netconf/tests/peer/" + name;
}

std::string TestNamespace::run(const std::string& command, int* status) {
  // Long enough for a peer start-up that waits its turn behind another test's (flock -w 120).
  const kvtest::RunResult r = kvtest::Run({"/bin/sh", "-c", command}, 300000);
  // A child that did not exit normally reports status -1. Trailing line breaks are stripped so the
  // output can be used directly, for example as an address.
  if (status != nullptr) *status = r.exited ? r.exitCode : -1;
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool TestNamespace::up(const std::string& prefix) {
  if (geteuid() != 0) {
    m_error = "network namespaces need root (the module refuses loopback devices); CI runs these tests as root";
    return false;
  }
  // The search starts at pid modulo kSlots and wraps round. For example, pid 125 tries slots 5, 6,
  // …, 59, then 0, …, 4.
  int start = getpid() % kSlots;
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; i++) {
    int candidate = (start + i) % kSlots;
    std::string path = "/tmp/kvnc-slot-" + std::to_string(candidate) + ".lock";
    // A lock file that cannot be opened just skips the slot. LOCK_NB makes a slot held by another
    // process fail at once instead of blocking.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_lockFd = fd;
      slot = candidate;
    } else {
      close(fd);
    }
  }
  if (slot < 0) {
    m_error = "no free namespace slot";
    return false;
  }
  m_name = prefix + std::to_string(getpid());
  int status = 0;
  // Stderr is merged into the captured output. On success that output is the namespace address; on
  // failure it becomes the error text and the address is cleared.
  m_address = run(peerScript("netns.sh") + " up " + m_name + " " + std::to_string(slot) + " 2>&1", &status);
  if (status != 0) {
    m_error = "netns.sh up failed: " + m_address;
    m_address.clear();
    return false;
  }
  return true;
}

void TestNamespace::down() {
  // Resetting the name and descriptor makes a second call, such as the destructor's after an
  // explicit down, do nothing.
  if (!m_name.empty()) run(peerScript("netns.sh") + " down " + m_name + " 2>&1");
  m_name.clear();
  if (m_lockFd >= 0) close(m_lockFd);
  m_lockFd = -1;
}

TestNamespace::~TestNamespace() { down(); }
