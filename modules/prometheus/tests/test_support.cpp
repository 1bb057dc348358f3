/*
 * Builds remote-write request bodies for the tests, both as 1.0 messages and converted to the 2.0
 * symbol-table form, and snappy-compresses them. It also wraps configuration loading and metric
 * lookup through the module's registration record. AddSeries and MakeBody are used in turn: series
 * are added to a WriteRequest, then the serialized message is compressed into a body.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include "prometheus_module.h"

prometheus::TimeSeries* AddSeries(prometheus::WriteRequest* request,
                                  const std::vector<std::pair<std::string, std::string>>& labels,
                                  const std::vector<double>& values) {
  prometheus::TimeSeries* series = request->add_timeseries();
  for (const auto& l : labels) {
    prometheus::Label* label = series->add_labels();
    label->set_name(l.first);
    label->set_value(l.second);
  }
  // Every series restarts at the same millisecond timestamp, and each further sample is one
  // millisecond later, so three values get ts, ts+1 and ts+2.
  int64_t ts = 1700000000000;
  for (double v : values) {
    prometheus::Sample* s = series->add_samples();
    s->set_value(v);
    s->set_timestamp(ts++);
  }
  return series;
}

std::string Compress(const std::string& raw) {
  std::string out;
  snappy::Compress(raw.data(), raw.size(), &out);
  return out;
}

std::string MakeBody(const prometheus::WriteRequest& request) { return Compress(request.SerializeAsString()); }

uint32_t Intern(io::prometheus::write::v2::Request* request, const std::string& text) {
  // Index 0 is kept for the empty string, so the table is seeded with it before the first lookup;
  // interning "" into an empty table then finds it at 0.
  if (request->symbols_size() == 0) request->add_symbols("");
  // The search is linear, so a string already present, such as a label name repeated across
  // series, reuses its first index instead of being added twice.
  for (int i = 0; i < request->symbols_size(); i++)
    if (request->symbols(i) == text) return static_cast<uint32_t>(i);
  request->add_symbols(text);
  return static_cast<uint32_t>(request->symbols_size() - 1);
}

io::prometheus::write::v2::Request ToV2(const prometheus::WriteRequest& request) {
  io::prometheus::write::v2::Request out;
  // Seeds the empty string at index 0 even when the request has no series.
  Intern(&out, "");
  for (const prometheus::TimeSeries& series : request.timeseries()) {
    io::prometheus::write::v2::TimeSeries* converted = out.add_timeseries();
    for (const prometheus::Label& label : series.labels()) {
      // Each label adds a name reference and then a value reference, so a series with two labels
      // gets four entries.
      converted->add_labels_refs(Intern(&out, label.name()));
      converted->add_labels_refs(Intern(&out, label.value()));
    }
    for (const prometheus::Sample& sample : series.samples()) {
      io::prometheus::write::v2::Sample* s = converted->add_samples();
      s->set_value(sample.value());
      s->set_timestamp(sample.timestamp());
    }
  }
  return out;
}

bool InitFromText(const std::string& text) {
  Config config;
  std::string error;
  // EXPECT_TRUE records a failure without leaving the function, so initialisation still runs on a
  // configuration that did not load.
  EXPECT_TRUE(config.loadText(text.c_str(), &error)) << error;
  return PrometheusInit(&config);
}

std::wstring ModuleMetric(const wchar_t* name) {
  const ModuleRegistration& r = g_prometheusRegistration;
  for (uint64_t i = 0; i < r.numMetrics; i++) {
    // "Name(*)" is asked for as "Name(arguments)".
    const wchar_t* registered = r.metrics[i].name;
    const size_t length = wcslen(registered);
    // A registered name ending in "(*)" matches any asked name that starts with the text before
    // the "*". For "Foo(*)", length is 6, and only the first 4 characters, "Foo(", are compared.
    const bool withArguments = length > 3 && wcscmp(registered + length - 3, L"(*)") == 0;
    if (withArguments ? wcsncmp(registered, name, length - 2) != 0 : wcscmp(registered, name) != 0) continue;
    wchar_t value[MAX_RESULT_LENGTH] = L"";
    MetricResult result = r.metrics[i].handler(name, r.metrics[i].arg, value, nullptr);
    // Any answer other than Success becomes, for example, "<result 2>", holding the enum's integer
    // value.
    return result == MetricResult::Success ? value : L"<result " + std::to_wstring(static_cast<int>(result)) + L">";
  }
  return L"<not registered>";
}

void LoadMappingsFromText(const std::string& text) {
  Config config;
  std::string error;
  EXPECT_TRUE(config.loadText(text.c_str(), &error)) << error;
  LoadMetricMappings(&config);
}
