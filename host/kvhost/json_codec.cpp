/*
 * Converts between kvhost's types and JSON using jansson. ToUtf8 and FromUtf8 bridge wide strings
 * and UTF-8. JsonText serialises compactly. ModulesToJson, TableToJson and PushedToJson build the
 * API's response objects. FieldsFromJson and FieldsToJson map message fields to and from arrays of
 * {"id", "type", "value"} objects. Every builder returns a new reference owned by the caller; the
 * json_pack "o" format hands each child's reference to its parent, so only the outermost object
 * has to be released.
 */
#include "json_codec.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "kv_strings.h"

// A null pointer is converted as an empty string, so callers may pass names that a module left
// unset.
std::string ToUtf8(const wchar_t* text) { return String(text != nullptr ? text : L"").toUtf8(); }

std::wstring FromUtf8(const char* text) { return String(text != nullptr ? text : "", "utf-8").str(); }

static json_t* Str(const wchar_t* text) { return json_string(ToUtf8(text).c_str()); }

namespace {

void AppendDumped(const json_t* j, std::string* out) {
  // Without JSON_ENCODE_ANY, json_dumps refuses scalars such as strings and integers, which are
  // exactly what this function is given. free(nullptr) is harmless when dumping fails.
  char* text = json_dumps(j, JSON_COMPACT | JSON_ENCODE_ANY);
  if (text != nullptr) *out += text;
  free(text);
}

void AppendReal(double v, std::string* out) {
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same double. A whole number comes out
  // bare, so 3.0 gives "3", and ".0" is appended to make "3.0", keeping it a real for readers.
  // "1e+20" already has an exponent and is left unchanged.
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), v);
  std::string text(buffer, r.ptr);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  *out += text;
}

// Objects and arrays are walked here rather than dumped whole, so that every real at any depth
// goes through AppendReal. Strings, integers, booleans and null are dumped by jansson.
void AppendJson(const json_t* j, std::string* out) {
  switch (json_typeof(j)) {
    case JSON_OBJECT: {
      out->push_back('{');
      const char* key;
      json_t* value;
      bool first = true;
      json_object_foreach(const_cast<json_t*>(j), key, value) {
        if (!first) out->push_back(',');
        first = false;
        // The key goes through a temporary jansson string so that it gets the same escaping as a
        // value. nocheck skips UTF-8 validation, which would otherwise reject some keys and return
        // null.
        json_t* name = json_string_nocheck(key);
        AppendDumped(name, out);
        json_decref(name);
        out->push_back(':');
        AppendJson(value, out);
      }
      out->push_back('}');
      return;
    }
    case JSON_ARRAY:
      out->push_back('[');
      for (size_t i = 0; i < json_array_size(j); i++) {
        if (i > 0) out->push_back(',');
        AppendJson(json_array_get(j, i), out);
      }
      out->push_back(']');
      return;
    case JSON_REAL: AppendReal(json_real_value(j), out); return;
    default: AppendDumped(j, out); return;
  }
}

}  // namespace

std::string JsonText(const json_t* j) {
  // A null object serialises as "{}".
  if (j == nullptr) return "{}";
  std::string out;
  AppendJson(j, &out);
  return out;
}

json_t* ModulesToJson(const ModuleLoader& loader) {
  json_t* modules = json_array();
  for (const LoadedModule& m : loader.modules()) {
    const ModuleRegistration* r = m.record;
    json_t* metrics = json_array();
    for (uint64_t i = 0; i < r->numMetrics; i++)
      json_array_append_new(metrics, json_pack("{s:o, s:o, s:o}", "name", Str(r->metrics[i].name), "type",
                                               Str(MetricDataTypeName(r->metrics[i].dataType)), "description",
                                               Str(r->metrics[i].description)));
    json_t* lists = json_array();
    for (uint64_t i = 0; i < r->numLists; i++)
      json_array_append_new(
          lists, json_pack("{s:o, s:o}", "name", Str(r->lists[i].name), "description", Str(r->lists[i].description)));
    json_t* tables = json_array();
    for (uint64_t i = 0; i < r->numTables; i++)
      json_array_append_new(tables,
                            json_pack("{s:o, s:o, s:o}", "name", Str(r->tables[i].name), "instanceColumns",
                                      Str(r->tables[i].instanceColumns), "description", Str(r->tables[i].description)));
    // The module's path is packed with "s", so jansson makes its own copy of the narrow string.
    json_array_append_new(
        modules, json_pack("{s:o, s:o, s:s, s:o, s:o, s:o}", "name", Str(r->name), "version", Str(r->version), "path",
                           m.path.c_str(), "metrics", metrics, "lists", lists, "tables", tables));
  }
  return json_pack("{s:o}", "modules", modules);
}

json_t* TableToJson(const Table& table) {
  json_t* columns = json_array();
  for (int c = 0; c < table.getNumColumns(); c++) {
    const Table::Column& col = table.getColumn(c);
    json_array_append_new(columns, json_pack("{s:o, s:o, s:o, s:b}", "name", Str(col.name.c_str()), "type",
                                             Str(MetricDataTypeName(col.type)), "displayName",
                                             Str(col.displayName.c_str()), "instance", col.isInstance ? 1 : 0));
  }
  json_t* rows = json_array();
  for (int r = 0; r < table.getNumRows(); r++) {
    json_t* row = json_array();
    for (int c = 0; c < table.getNumColumns(); c++) {
      const wchar_t* cell = table.getAsString(r, c);
      // A null cell becomes JSON null, which readers can tell apart from an empty string.
      json_array_append_new(row, cell != nullptr ? Str(cell) : json_null());
    }
    json_array_append_new(rows, row);
  }
  return json_pack("{s:o, s:o}", "columns", columns, "rows", rows);
}

json_t* PushedToJson(const std::map<std::wstring, PushedValue>& values) {
  json_t* out = json_object();
  for (const auto& kv : values) {
    const PushedValue& v = kv.second;
    // JSON has no NaN or infinity (remote-write stale markers are NaN): those keep their text.
    json_t* value = v.isNumber && std::isfinite(v.number) ? json_real(v.number) : Str(v.text.c_str());
    // The map key, a wide metric name, becomes the object key as UTF-8.
    json_object_set_new(out, ToUtf8(kv.first.c_str()).c_str(),
                        json_pack("{s:o, s:I, s:I}", "value", value, "time", static_cast<json_int_t>(v.time), "count",
                                  static_cast<json_int_t>(v.count)));
  }
  return out;
}

namespace {

bool IntegerInRange(json_t* v, long long lo, unsigned long long hi, long long* out) {
  if (!json_is_integer(v)) return false;
  json_int_t x = json_integer_value(v);
  // lo is compared signed. hi is compared unsigned, and only for positive x, so an unsigned upper
  // bound such as UINT32_MAX cannot overflow the comparison. For uint16, 70000 and -1 both fail.
  if (x < lo || (x > 0 && static_cast<unsigned long long>(x) > hi)) return false;
  *out = x;
  return true;
}

bool FieldFromJson(json_t* f, KVCPMessage* msg, std::string* error) {
  json_t* id = json_object_get(f, "id");
  json_t* type = json_object_get(f, "type");
  json_t* value = json_object_get(f, "value");
  // The id must be an integer from 0 to 0xFFFFFFFF, so that it fits the uint32_t field id.
  if (!json_is_integer(id) || json_integer_value(id) < 0 || json_integer_value(id) > 0xFFFFFFFFLL ||
      !json_is_string(type) || value == nullptr) {
    *error = "each field needs an integer \"id\", a string \"type\" and a \"value\"";
    return false;
  }
  uint32_t fid = static_cast<uint32_t>(json_integer_value(id));
  std::string t = json_string_value(type);
  long long n = 0;
  // This prefix, such as "field 5: ", leads every per-field error so the caller can tell which
  // entry failed.
  std::string where = "field " + std::to_string(fid) + ": ";
  if (t == "int16") {
    if (!IntegerInRange(value, INT16_MIN, INT16_MAX, &n)) goto badint;
    msg->setField(fid, static_cast<int16_t>(n));
  } else if (t == "uint16") {
    if (!IntegerInRange(value, 0, UINT16_MAX, &n)) goto badint;
    msg->setField(fid, static_cast<uint16_t>(n));
  } else if (t == "int32") {
    if (!IntegerInRange(value, INT32_MIN, INT32_MAX, &n)) goto badint;
    msg->setField(fid, static_cast<int32_t>(n));
  } else if (t == "uint32") {
    if (!IntegerInRange(value, 0, UINT32_MAX, &n)) goto badint;
    msg->setField(fid, static_cast<uint32_t>(n));
  } else if (t == "int64") {
    if (!IntegerInRange(value, INT64_MIN, INT64_MAX, &n)) goto badint;
    msg->setField(fid, static_cast<int64_t>(n));
  } else if (t == "uint64") {
    // jansson integers are signed 64-bit, so a "uint64" value taken from JSON cannot go above
    // INT64_MAX.
    if (!IntegerInRange(value, 0, INT64_MAX, &n)) goto badint;
    msg->setField(fid, static_cast<uint64_t>(n));
  } else if (t == "string" || t == "utf8" || t == "inetaddr" || t == "binary") {
    if (!json_is_string(value)) {
      *error = where + "value must be a string for type " + t;
      return false;
    }
    const char* s = json_string_value(value);
    // "string" is converted to a wide string before being stored; "utf8" keeps the UTF-8 bytes as
    // they are.
    if (t == "string")
      msg->setField(fid, FromUtf8(s).c_str());
    else if (t == "utf8")
      msg->setFieldFromUtf8String(fid, s);
    else if (t == "inetaddr") {
      InetAddress a = InetAddress::parse(s);
      if (!a.isValid()) {
        *error = where + "not an IP address: " + s;
        return false;
      }
      msg->setField(fid, a);
    } else {
      std::string hex = s;
      // An odd length is rejected because each byte needs two digits. For example, "0aff" gives
      // the bytes 0x0a and 0xff, while "abc" is an error.
      if (hex.size() % 2 != 0) {
        *error = where + "binary value needs an even number of hex digits";
        return false;
      }
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < hex.size(); i += 2) {
        // Two hex digits per byte; strtol alone would also take signs and blanks ("-f", " f").
        if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
          *error = where + "binary value is not hexadecimal";
          return false;
        }
        bytes.push_back(static_cast<uint8_t>(strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
      }
      msg->setField(fid, bytes.data(), bytes.size());
    }
  } else {
    *error = where + "unknown type \"" + t +
             "\" (int16, uint16, int32, uint32, int64, uint64, string, utf8, binary, inetaddr)";
    return false;
  }
  return true;
// All the integer types share this error, with t naming the requested type.
badint:
  *error = where + "value must be an integer in the range of " + t;
  return false;
}

}  // namespace

bool FieldsFromJson(json_t* fields, KVCPMessage* msg, std::string* error) {
  // A missing "fields" means no fields and counts as success.
  if (fields == nullptr) return true;
  if (!json_is_array(fields)) {
    *error = "\"fields\" must be an array";
    return false;
  }
  size_t i;
  json_t* f;
  json_array_foreach(fields, i, f) {
    if (!json_is_object(f)) {
      *error = "each field must be an object";
      return false;
    }
    // Parsing stops at the first bad field, but fields set before it stay in msg.
    if (!FieldFromJson(f, msg, error)) return false;
  }
  return true;
}

json_t* FieldsToJson(const KVCPMessage& msg) {
  json_t* out = json_array();
  // The output has one entry per field, in the order fieldIds returns them.
  for (uint32_t id : msg.fieldIds()) {
    json_t* value = nullptr;
    const char* type = "";
    switch (msg.getFieldType(id)) {
      case FieldType::Int16:
        type = "int16";
        value = json_integer(msg.getFieldAsInt16(id));
        break;
      case FieldType::UInt16:
        type = "uint16";
        value = json_integer(msg.getFieldAsUInt16(id));
        break;
      case FieldType::Int32:
        type = "int32";
        value = json_integer(msg.getFieldAsInt32(id));
        break;
      case FieldType::UInt32:
        type = "uint32";
        value = json_integer(msg.getFieldAsUInt32(id));
        break;
      case FieldType::Int64:
        type = "int64";
        value = json_integer(msg.getFieldAsInt64(id));
        break;
      case FieldType::UInt64:
        type = "uint64";
        // uint64 values are stored through the signed jansson integer type.
        value = json_integer(static_cast<json_int_t>(msg.getFieldAsUInt64(id)));
        break;
      case FieldType::String: {
        type = "string";
        // getFieldAsString returns a buffer that the caller must release with free.
        wchar_t* s = msg.getFieldAsString(id);
        value = Str(s);
        free(s);
        break;
      }
      case FieldType::Utf8String: {
        type = "utf8";
        char* s = msg.getFieldAsUtf8String(id);
        value = Str(FromUtf8(s).c_str());  // replaces invalid UTF-8
        free(s);
        break;
      }
      case FieldType::Binary: {
        type = "binary";
        // The first call, with no buffer, returns the size; the second call copies that many
        // bytes.
        size_t n = msg.getFieldAsBinary(id, nullptr, 0);
        std::vector<uint8_t> b(n);
        msg.getFieldAsBinary(id, b.data(), n);
        // The buffer has room for two hex digits per byte plus a terminator, and the resize drops
        // the terminator. Two bytes use a 5-character buffer and leave 4 digits.
        std::string hex(n * 2 + 1, '\0');
        BinToStrExA(b.data(), n, &hex[0]);
        hex.resize(n * 2);
        value = json_string(hex.c_str());
        break;
      }
      case FieldType::InetAddr: {
        type = "inetaddr";
        char buf[64];
        value = json_string(msg.getFieldAsInetAddress(id).toStringA(buf));
        break;
      }
    }
    json_array_append_new(
        out, json_pack("{s:I, s:s, s:o}", "id", static_cast<json_int_t>(id), "type", type, "value", value));
  }
  return out;
}
