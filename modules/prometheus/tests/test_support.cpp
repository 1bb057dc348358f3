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

bool InitFromText(const std::string& text) {
  Config config;
  std::string error;
  EXPECT_TRUE(config.loadText(text.c_str(), &error)) << error;
  return PrometheusInit(&config);
}

void LoadMappingsFromText(const std::string& text) {
  Config config;
  std::string error;
  EXPECT_TRUE(config.loadText(text.c_str(), &error)) << error;
  LoadMetricMappings(&config);
}
