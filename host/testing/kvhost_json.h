// kvhost answers in JSON: tests read its answers with jansson through these.
#pragma once

#include <jansson.h>
#include <memory>
#include <string>

namespace kvtest {

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;

// The parsed text; null when it is not JSON.
Json ParseJson(const std::string& text);

// The string member `key` of `object`, or `fallback` when it is missing or not a string.
std::string JsonString(const json_t* object, const char* key, const std::string& fallback = "");

}  // namespace kvtest
