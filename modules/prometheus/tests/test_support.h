// Helpers shared by the prometheus module's tests: log and push capture, request bodies,
// configurations and free ports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <kavori.h>

#include "remote.pb.h"

// Collects the module's log lines ("prometheus" tag) while alive. Debug messages are kept as
// "D<level> text", severity messages as "E text", "W text" or "I text".
class LogCapture {
public:
  explicit LogCapture(int debugLevel = 9);
  ~LogCapture();
  std::vector<std::wstring> lines() const;
  bool contains(const std::wstring& line) const;
  void clear();

private:
  mutable std::mutex m_lock;
  std::vector<std::wstring> m_lines;
  int m_sink;
};

struct Push {
  std::wstring name;
  std::wstring text;
  bool isDouble;
  double number;
};

// Collects pushed values while alive.
class PushCapture {
public:
  PushCapture();
  ~PushCapture();
  std::vector<Push> pushes() const;

private:
  mutable std::mutex m_lock;
  std::vector<Push> m_pushes;
};

// A time series with the given labels (name, value pairs) and sample values.
prometheus::TimeSeries* AddSeries(prometheus::WriteRequest* request,
                                  const std::vector<std::pair<std::string, std::string>>& labels,
                                  const std::vector<double>& values);
std::string Compress(const std::string& raw);
std::string MakeBody(const prometheus::WriteRequest& request);

// Loads the module state from a configuration text through the module's initialisation;
// PrometheusClearState() and PrometheusShutdown() undo it.
bool InitFromText(const std::string& text);
// Loads only the metric mappings.
void LoadMappingsFromText(const std::string& text);

// A loopback TCP port that was free a moment ago.
uint16_t FreePort(bool ipv6 = false);
