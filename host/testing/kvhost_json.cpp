#include "kvhost_json.h"

namespace kvtest {

Json ParseJson(const std::string& text) {
  json_error_t error;
  return Json(json_loads(text.c_str(), 0, &error));
}

std::string JsonString(const json_t* object, const char* key, const std::string& fallback) {
  const json_t* value = json_object_get(object, key);
  return json_is_string(value) ? json_string_value(value) : fallback;
}

}  // namespace kvtest
