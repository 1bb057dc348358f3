// kvhost's /metrics: the modules' numeric metrics and kvhost's own in the Prometheus text
// exposition format, so that a Prometheus server (or anything that reads that format) can
// watch the agent and its modules.
//
// What is exported, per loaded module, without configuration:
//   - every metric registered without arguments whose type is numeric, as one sample;
//   - every numeric column of every table registered without arguments, one sample per row,
//     labelled with the row's instance columns.
// A metric that does not answer Success (no data yet) is left out rather than reported as 0.
// Names: "kavori_" and the registered name in lower snake case ("GPS.Satellites.InUse" gives
// kavori_gps_satellites_in_use; column LAST_SCRAPE of table "Prometheus.Targets" gives
// kavori_prometheus_targets_last_scrape{name="node"}).
#pragma once

#include <chrono>
#include <string>

#include "metric_dispatch.h"
#include "module_loader.h"

class HostMetrics {
public:
  HostMetrics(const ModuleLoader& loader, const MetricDispatcher& dispatcher)
      : m_loader(loader), m_dispatcher(dispatcher), m_started(std::chrono::steady_clock::now()) {}

  // The whole exposition page. Calls the modules' handlers; any thread may call.
  std::string render() const;

private:
  void renderModuleMetrics(const ModuleRegistration& module, std::string* out) const;
  void renderModuleTables(const ModuleRegistration& module, std::string* out) const;

  const ModuleLoader& m_loader;
  const MetricDispatcher& m_dispatcher;
  std::chrono::steady_clock::time_point m_started;
};

// "Prometheus.Receiver.Requests" -> "prometheus_receiver_requests"; anything outside
// [a-zA-Z0-9] becomes '_', a lower letter or digit followed by an upper one gets '_' between.
std::string ExpositionName(const std::wstring& name);
