// kvhost's local HTTP API (JSON): /v1/modules, /v1/metric, /v1/list, /v1/table, /v1/pushed
// and POST /v1/command; /metrics in the Prometheus text format (host_metrics.h). One thread per connection, so a slow handler does not hold up others.
#pragma once

#include <cstdint>
#include <string>

#include "host_metrics.h"
#include "metric_dispatch.h"
#include "pushed_store.h"

struct MHD_Daemon;

class HttpApi {
public:
  HttpApi(const ModuleLoader& loader, const MetricDispatcher& dispatcher, const PushedStore& pushed,
          const HostMetrics& metrics)
      : m_loader(loader), m_dispatcher(dispatcher), m_pushed(pushed), m_metrics(metrics) {}
  ~HttpApi() { stop(); }

  // Port 0 picks a free port; port() tells the one in use.
  bool start(const std::string& address, uint16_t port);
  void stop();
  uint16_t port() const { return m_port; }

  struct Response {
    unsigned int status;
    std::string body;  // JSON, or the exposition text of /metrics
    const char* contentType = "application/json";
  };
  // The request logic without the transport (also used by tests).
  Response handle(const std::string& method, const std::string& path, const std::string& nameParam, bool hasName,
                  const std::string& body) const;

private:
  Response metric(const std::wstring& name) const;
  Response list(const std::wstring& name) const;
  Response table(const std::wstring& name) const;
  Response command(const std::string& body) const;

  const ModuleLoader& m_loader;
  const MetricDispatcher& m_dispatcher;
  const PushedStore& m_pushed;
  const HostMetrics& m_metrics;
  MHD_Daemon* m_daemon = nullptr;
  uint16_t m_port = 0;
};
