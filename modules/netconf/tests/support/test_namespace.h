// A network namespace with a veth pair for one test process (tests/peer/netns.sh). Each process
// claims a free slot (an address pair) with a lock file, so parallel test processes never
// collide; the namespace is removed again by the destructor, also when a test fails.
#pragma once

#include <string>

class TestNamespace {
public:
  TestNamespace() = default;
  ~TestNamespace();
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  // Creates the namespace; false with a reason (skipReason) when this process cannot (not
  // root) or the set-up failed.
  bool up(const std::string& prefix);
  void down();

  const std::string& address() const { return m_address; }    // the namespace side
  std::string netnsName() const { return "kvnc-" + m_name; }  // for TestNetconfDevice::start
  const std::string& name() const { return m_name; }          // for netns.sh / netconfd_peer.sh
  const std::string& error() const { return m_error; }

  static std::string peerScript(const char* name);  // path of a script in tests/peer
  static std::string run(const std::string& command, int* status = nullptr);

private:
  std::string m_name;
  std::string m_address;
  std::string m_error;
  int m_lockFd = -1;
};
