// Fixtures of the module tests: a pseudo-terminal that plays the receiver, and gps.kvx loaded
// in process as kvhost loads it (kvtest::InProcessModule), with the log captured.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kavori.h"
#include "kv_agent.h"
#include "in_process_module.h"
#include "temp_dir.h"
#include "wait_until.h"

// The receiver's end of a pseudo-terminal pair. The module opens the slave through a
// symbolic link, so that "unplugging" (closing the master) and "plugging in" a new pair keeps
// the configured device path, as udev links do for USB receivers.
class PtyReceiver {
public:
  explicit PtyReceiver(const std::string& linkPath);
  ~PtyReceiver();
  bool plugIn();  // opens a new pair and points the link at its slave
  void unplug();  // closes the pair and removes the link
  bool write(const std::string& data);
  const std::string& linkPath() const { return m_link; }

private:
  std::string m_link;
  int m_master = -1;
  int m_slave = -1;
};

struct LogLine {
  int severity;
  int level;
  std::wstring text;
};

class GpsModule {
public:
  GpsModule();
  ~GpsModule();  // signals the agent's shutdown, shuts the module down, resets the signal
  GpsModule(const GpsModule&) = delete;
  GpsModule& operator=(const GpsModule&) = delete;

  // Loads gps.kvx and calls its init with a configuration of these (path, value) pairs.
  bool start(const std::vector<std::pair<std::wstring, std::wstring>>& values);
  void stop();
  const ModuleRegistration* record() const { return m_module.record(); }

  MetricResult get(const std::wstring& name, std::wstring* value) const;
  std::wstring value(const std::wstring& name) const;  // empty text unless Success

  std::vector<LogLine> logs() const;
  int countLog(const std::wstring& text) const;
  bool hasLog(int severity, int level, const std::wstring& text) const;

private:
  kvtest::InProcessModule m_module;
};

using kvtest::TempDir;
using kvtest::WaitUntil;
