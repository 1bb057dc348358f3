// A received reply: parsing followed by every query.
#include "netconf.h"

// The queries run whatever parse returned, so each must cope with an unparsed reply; their results
// are discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NETCONF_Response response;
  bool parsed = response.parse(reinterpret_cast<const char*>(data), size);
  if (parsed != response.isParsed()) __builtin_trap();
  response.isOk();
  response.isSuccess();
  response.getErrorText();
  response.getData();
  response.getValueByXPath("/rpc-reply/data");
  response.getValueByXPath("count(//*)");
  for (int i = 0; i < response.getErrorCount(); i++) {
    const NETCONF_Error* error = response.getError(i);
    // Every index below getErrorCount must yield an error record.
    if (error == nullptr) __builtin_trap();
  }
  // A reply that failed to parse must report neither success, errors nor data.
  if (!parsed && (response.isOk() || response.isSuccess() || response.getErrorCount() != 0 || response.getData()))
    __builtin_trap();
  return 0;
}
