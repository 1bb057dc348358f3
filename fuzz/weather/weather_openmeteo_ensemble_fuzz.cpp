/*
 * Feeds each input to OpenMeteoProvider's ensemble parser and aborts on an empty array, or on a
 * point whose minimum and maximum differ in presence or are out of order.
 */
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OpenMeteoProvider provider("", "icon_seamless");
  std::string body(reinterpret_cast<const char*>(data), size);
  StructArray<EnsemblePoint>* points = provider.parseEnsemble(body.c_str(), body.size());
  // Null is a refusal and is not checked further.
  if (points != nullptr) {
    if (points->isEmpty()) abort();
    for (const EnsemblePoint& p : *points) {
      // Statistics come in complete triples, ordered when present.
      if (std::isnan(p.solarMin) != std::isnan(p.solarMax) || std::isnan(p.tempMin) != std::isnan(p.tempMax)) abort();
      if (!std::isnan(p.solarMin) && p.solarMin > p.solarMax) abort();
      if (!std::isnan(p.tempMin) && p.tempMin > p.tempMax) abort();
    }
  }
  // Deleting null does nothing, so refusals need no branch here.
  delete points;
  return 0;
}
