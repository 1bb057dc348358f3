// libFuzzer target: the argument list of a metric request with label filters, as an agent
// user may write it, through the value and label handlers of a target with samples.
#include <cstddef>
#include <cstdint>
#include <string>

#include "handlers.h"
#include "label_filters.h"
#include "prometheus_module.h"
#include "scrape_target.h"

static void Setup() {
  auto* t = new ScrapeTarget();
  wcslcpy(t->name, L"node", 64);
  t->samples = ParseExpositionFormat(
      "up{instance=\"host1:80\",job=\"node\"} 1\n"
      "up{instance=\"a,b\",job=\"q\\\"x\"} 0\n"
      "req{path=\"/a=b\"} 7\n");
  g_prometheus.targets.add(t);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  std::string utf8(reinterpret_cast<const char*>(data), size);
  wchar_t* args = WideStringFromUTF8String(utf8.c_str());
  std::wstring request = std::wstring(L"Prometheus.Value(node,") + args + L")";
  free(args);
  std::vector<LabelFilter> filters;
  ParseLabelFilters(request.c_str(), 2, &filters);
  wchar_t value[MAX_RESULT_LENGTH];
  ValueHandler(request.c_str(), nullptr, value, nullptr);
  std::wstring labelRequest = L"Prometheus.LabelValue(node," + request.substr(22);
  LabelValueHandler(labelRequest.c_str(), nullptr, value, nullptr);
  return 0;
}
