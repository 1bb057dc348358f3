// Helpers of the netconf interop tests: kvhost with the netconf module, metric and command
// requests through its HTTP API, and the answers as plain values.
#pragma once

#include <jansson.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvhost_process.h"

using kvtest::KvhostProcess;

// This deleter lets unique_ptr release a jansson value with json_decref, so every parsed root is
// freed on each return path of the helpers below.
struct NetconfJsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using NetconfJson = std::unique_ptr<json_t, NetconfJsonDeleter>;

// A command field as kvhost's API takes it: type and value (numbers as decimal text).
struct CommandField {
  uint32_t id;
  std::string type;
  std::string value;
};

// The answer of POST /v1/command: handled, and the fields by id (values as text).
struct CommandAnswer {
  // handled stays false and fields stays empty when the body does not parse. body keeps the raw
  // reply so that failure messages can show it.
  bool handled = false;
  std::map<uint32_t, std::string> fields;
  std::string body;
  bool has(uint32_t id) const { return fields.count(id) != 0; }
  // An absent id returns "<missing>", so a comparison with any real value fails with a readable
  // message.
  std::string get(uint32_t id) const {
    auto it = fields.find(id);
    return it == fields.end() ? "<missing>" : it->second;
  }
};

// jansson encodes a bare string to get a quoted, escaped JSON literal: a"b becomes "a\"b".
// JSON_ENCODE_ANY is needed because json_dumps otherwise encodes only arrays and objects.
inline std::string JsonQuote(const std::string& text) {
  json_t* s = json_string(text.c_str());
  char* out = json_dumps(s, JSON_ENCODE_ANY);
  std::string r = out;
  free(out);
  json_decref(s);
  return r;
}

// The body is built as text. The four text types go through JsonQuote, and every other value is
// inserted unquoted, so it must already be valid JSON number text. For example, {268, "uint16",
// "830"} becomes {"id": 268, "type": "uint16", "value": 830}.
inline CommandAnswer PostCommand(const KvhostProcess& host, int code, const std::vector<CommandField>& fields) {
  std::string payload = "{\"code\": " + std::to_string(code) + ", \"fields\": [";
  for (size_t i = 0; i < fields.size(); i++) {
    const CommandField& f = fields[i];
    bool text = f.type == "string" || f.type == "utf8" || f.type == "inetaddr" || f.type == "binary";
    payload += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(f.id) + ", \"type\": \"" + f.type +
               "\", \"value\": " + (text ? JsonQuote(f.value) : f.value) + "}";
  }
  payload += "]}";
  CommandAnswer answer;
  host.post("/v1/command", payload, &answer.body, 120000);
  json_error_t error;
  NetconfJson root(json_loads(answer.body.c_str(), 0, &error));
  // When the reply is not JSON, the answer keeps handled false and no fields, but its body still
  // holds the reply.
  if (!root) return answer;
  answer.handled = json_is_true(json_object_get(root.get(), "handled"));
  size_t i;
  json_t* f;
  json_array_foreach(json_object_get(root.get(), "fields"), i, f) {
    json_t* v = json_object_get(f, "value");
    // Every value becomes text: a string is kept as it is, and anything else goes through
    // json_integer_value, which yields 0 for a non-integer.
    std::string value = json_is_string(v) ? json_string_value(v) : std::to_string(json_integer_value(v));
    answer.fields[static_cast<uint32_t>(json_integer_value(json_object_get(f, "id")))] = value;
  }
  return answer;
}

// Connection fields of both commands.
inline std::vector<CommandField> ConnectionFields(const std::string& address, const std::string& login,
                                                  const std::string& password) {
  // The port field is always 830, the port the test devices are started on.
  return {{8, "inetaddr", address}, {268, "uint16", "830"}, {34, "string", login}, {2, "string", password}};
}

// GET /v1/metric or /v1/list: the result name, the value(s) and the reason ("" when none).
inline std::string MetricValue(const KvhostProcess& host, const std::string& name, std::string* result = nullptr,
                               std::string* reason = nullptr) {
  std::string body;
  host.query("metric", name, &body, 60000);
  json_error_t error;
  NetconfJson root(json_loads(body.c_str(), 0, &error));
  // When the body is not JSON, result receives the raw body, so a failed comparison shows what
  // kvhost sent.
  if (result != nullptr) *result = root ? json_string_value(json_object_get(root.get(), "result")) : body;
  if (reason != nullptr) {
    json_t* r = root ? json_object_get(root.get(), "reason") : nullptr;
    *reason = r != nullptr ? json_string_value(r) : "";
  }
  json_t* v = root ? json_object_get(root.get(), "value") : nullptr;
  return v != nullptr ? json_string_value(v) : "";
}

inline std::vector<std::string> ListValues(const KvhostProcess& host, const std::string& name, std::string* result) {
  std::string body;
  host.query("list", name, &body, 60000);
  std::vector<std::string> out;
  json_error_t error;
  NetconfJson root(json_loads(body.c_str(), 0, &error));
  // When the body does not parse, *result is left unchanged and the list is empty.
  if (!root) return out;
  *result = json_string_value(json_object_get(root.get(), "result"));
  size_t i;
  json_t* v;
  json_array_foreach(json_object_get(root.get(), "values"), i, v) out.push_back(json_string_value(v));
  return out;
}

// The search restarts one character past each match, so overlapping matches count: "aa" in "aaa"
// gives 2.
inline int CountOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}
