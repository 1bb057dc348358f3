// Helpers shared by the prometheus module's tests: log capture, request bodies and
// configurations.
#pragma once

#include <string>
#include <vector>

#include <kavori.h>

#include "log_capture.h"
#include "prometheus_module.h"
#include "push_capture.h"

#include "remote.pb.h"
#include "write_v2.pb.h"

// The module's log lines (tag "prometheus") as "D<level> text", "E text", "W text" or "I text".
struct LogCapture : kvtest::LogCapture {
  explicit LogCapture(int debugLevel = 9)
      : kvtest::LogCapture(PROMETHEUS_DEBUG_TAG, kvtest::LineStyle::Severity, debugLevel) {}
};
using kvtest::Push;
using kvtest::PushCapture;

// A time series with the given labels (name, value pairs) and sample values.
prometheus::TimeSeries* AddSeries(prometheus::WriteRequest* request,
                                  const std::vector<std::pair<std::string, std::string>>& labels,
                                  const std::vector<double>& values);
std::string Compress(const std::string& raw);
std::string MakeBody(const prometheus::WriteRequest& request);

// The same series as a remote write 2.0 request: every string once in the symbol table (the
// empty string first), labels as pairs of references, samples as they are.
io::prometheus::write::v2::Request ToV2(const prometheus::WriteRequest& request);
// Interns one string into a 2.0 request's symbols (adding the empty string first when the
// table is empty) and gives its index.
uint32_t Intern(io::prometheus::write::v2::Request* request, const std::string& text);

// Loads the module state from a configuration text through the module's initialisation;
// PrometheusClearState() and PrometheusShutdown() undo it.
bool InitFromText(const std::string& text);
// A metric of the registration record without arguments (the receiver's health) through its
// handler: its value, or "<result N>" when the handler does not answer Success.
std::wstring ModuleMetric(const wchar_t* name);
// Loads only the metric mappings.
void LoadMappingsFromText(const std::string& text);
