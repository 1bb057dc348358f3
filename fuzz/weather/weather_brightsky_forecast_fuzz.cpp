/*
 * Feeds each input to BrightSkyProvider's forecast parser, checked by the shared FuzzForecast
 * helper.
 */
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BrightSkyProvider provider;
  FuzzForecast(provider, data, size);
  return 0;
}
