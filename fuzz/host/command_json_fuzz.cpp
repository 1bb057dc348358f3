// Command requests to kvhost's API: any body either gives a message's fields or a message
// saying why not, and accepted fields survive the way back to JSON and in again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json_codec.h"
#include "kv_log.h"

namespace {
std::string Dumped(json_t* j) {
  char* text = json_dumps(j, JSON_COMPACT);
  std::string s = text != nullptr ? text : "";
  free(text);
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (kvlog_set_stderr(false), true);
  (void)quiet;
  json_error_t err;
  json_t* fields = json_loadb(reinterpret_cast<const char*>(data), size, 0, &err);
  if (fields == nullptr) return 0;
  KVCPMessage msg;
  std::string error;
  bool ok = FieldsFromJson(fields, &msg, &error);
  json_decref(fields);
  if (!ok) {
    if (error.empty()) __builtin_trap();  // a rejection always says why
    return 0;
  }
  json_t* once = FieldsToJson(msg);
  KVCPMessage again;
  if (!FieldsFromJson(once, &again, &error)) __builtin_trap();
  json_t* twice = FieldsToJson(again);
  if (Dumped(once) != Dumped(twice)) __builtin_trap();
  json_decref(once);
  json_decref(twice);
  return 0;
}
