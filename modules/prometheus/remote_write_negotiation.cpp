// Which remote-write version a request speaks, from its Content-Type: the `proto` parameter
// names the message (absent: 1.0, the only version there was before). Media types are parsed
// as HTTP defines them: type, subtype and parameter names in any letter case, blanks around
// the semicolons, values as tokens or quoted strings.
#include <cstring>
#include <string>

#include "write_request_v2.h"

namespace {

constexpr const char* kMalformedType = "Malformed Content-Type";
constexpr const char* kUnsupportedMessage =
    "Unsupported remote write message (accepted: proto=prometheus.WriteRequest, proto=io.prometheus.write.v2.Request)";
constexpr const char* kUnsupportedEncoding = "Unsupported Content-Encoding (accepted: snappy)";

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

void SkipBlanks(const char** p) {
  while (**p == ' ' || **p == '\t') (*p)++;
}

bool ReadToken(const char** p, std::string* out) {
  const char* start = *p;
  while (IsTokenChar(**p)) (*p)++;
  out->assign(start, static_cast<size_t>(*p - start));
  return *p != start;
}

// A quoted string without its quotes, backslash escapes resolved.
bool ReadQuoted(const char** p, std::string* out) {
  out->clear();
  for (const char* q = *p + 1; *q != 0; q++) {
    if (*q == '"') {
      *p = q + 1;
      return true;
    }
    if (*q == '\\' && *++q == 0) return false;
    out->push_back(*q);
  }
  return false;  // no closing quote
}

bool EqualsIgnoringCase(const std::string& text, const char* expected) {
  return strcasecmp(text.c_str(), expected) == 0;
}

// The `proto` parameters of a media type: how many, and the value of the last; false when the
// text is not a media type.
bool ReadProtoParameter(const char* p, std::string* proto, int* count) {
  std::string type, subtype, name, value;
  SkipBlanks(&p);
  if (!ReadToken(&p, &type) || *p++ != '/' || !ReadToken(&p, &subtype)) return false;
  SkipBlanks(&p);
  *count = 0;
  while (*p != 0) {
    if (*p++ != ';') return false;
    SkipBlanks(&p);
    if (*p == ';' || *p == 0) continue;  // an empty parameter
    if (!ReadToken(&p, &name) || *p++ != '=') return false;
    if (*p == '"' ? !ReadQuoted(&p, &value) : !ReadToken(&p, &value)) return false;
    SkipBlanks(&p);
    if (!EqualsIgnoringCase(name, "proto")) continue;
    ++*count;
    *proto = value;
  }
  return true;
}

bool IsBlank(const char* text) {
  if (text == nullptr) return true;
  SkipBlanks(&text);
  return *text == 0;
}

}  // namespace

const char* ChooseRemoteWriteVersion(const char* contentType, const char* contentEncoding,
                                     RemoteWriteVersion* version) {
  *version = RemoteWriteVersion::V1;
  // Without the header the body is snappy all the same (older senders leave it out).
  if (!IsBlank(contentEncoding)) {
    std::string encoding;
    const char* p = contentEncoding;
    SkipBlanks(&p);
    if (!ReadToken(&p, &encoding)) return kUnsupportedEncoding;
    SkipBlanks(&p);
    if (*p != 0 || !EqualsIgnoringCase(encoding, "snappy")) return kUnsupportedEncoding;
  }
  if (IsBlank(contentType)) return nullptr;
  std::string proto;
  int count;
  if (!ReadProtoParameter(contentType, &proto, &count)) return kMalformedType;
  if (count > 1) return kUnsupportedMessage;  // which one would the sender mean?
  if (count == 0 || proto == "prometheus.WriteRequest") return nullptr;
  if (proto == "io.prometheus.write.v2.Request") {
    *version = RemoteWriteVersion::V2;
    return nullptr;
  }
  return kUnsupportedMessage;
}
