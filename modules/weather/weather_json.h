// Small jansson helpers shared by the providers.
#pragma once

#include <jansson.h>

#include "weather_types.h"

// A JSON integer or real as a double; anything else (missing, null, string, ...) is NaN.
double JsonNumber(const json_t* value);
// True for a JSON integer or real.
inline bool JsonIsNumber(const json_t* value) { return json_is_integer(value) || json_is_real(value); }
// The object member `key` of `object` when it is itself an object, else null.
json_t* JsonChildObject(const json_t* object, const char* key);

// Owns a parsed document and releases it at the end of the scope.
class JsonDocument {
public:
  explicit JsonDocument(json_t* root) : m_root(root) {}
  ~JsonDocument() { json_decref(m_root); }
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  json_t* root() const { return m_root; }

private:
  json_t* m_root;
};
