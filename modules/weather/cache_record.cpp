/*
 * Turns a cache record into a text header followed by the raw body, and parses such content back.
 * EncodeCacheRecord writes the header lines in exactly the order ReadHeader demands them, so the
 * two must change together. HeaderReader walks the content line by line with a single position.
 * After the blank line, DecodeCacheRecord uses that position as the start of the body and compares
 * the remaining length with the declared "body" value. The name helpers derive and recognise file
 * names from location keys, and RequestFingerprint hashes a URL.
 */
#include "cache_record.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv_strings.h"

namespace {

const char* const MAGIC = "KVWEATHER-CACHE 1";
// Indexed by CacheKind's integer value, so the order must stay Forecast then Ensemble. Both
// suffixes are 15 characters long, which IsCacheFileName relies on when it strips SUFFIXES[0]'s
// length from either.
const char* const SUFFIXES[] = {"_forecast.cache", "_ensemble.cache"};

bool EndsWith(const std::string& text, const char* suffix) {
  size_t length = strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Cursor over the header lines; every line must end with "\n".
class HeaderReader {
public:
  explicit HeaderReader(const std::string& content) : m_content(content) {}

  // The value of the next line if it starts with "name " (the whole line when name is null).
  bool field(const char* name, std::string* value) {
    // A line without a final "\n" fails, so a header cut at any point is refused. The position
    // advances even when the name does not match, and a caller gives up on any false.
    size_t end = m_content.find('\n', m_position);
    if (end == std::string::npos) return false;
    std::string line = m_content.substr(m_position, end - m_position);
    m_position = end + 1;
    if (name == nullptr) {
      *value = line;
      return true;
    }
    size_t length = strlen(name);
    // The line must be the name, a space and the value, and the value may be empty. An empty
    // Last-Modified is encoded as "last-modified " and read back as "", while a bare
    // "last-modified" is refused.
    if (line.compare(0, length, name) != 0 || line.size() <= length || line[length] != ' ') return false;
    *value = line.substr(length + 1);
    return true;
  }

  bool integer(const char* name, int64_t* value) {
    std::string text;
    // An empty value is refused first, since strtoll would accept it as 0. errno catches values
    // out of range, and *end refuses trailing characters such as "12x". A leading sign passes, so
    // negative times are read.
    if (!field(name, &text) || text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long number = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0) return false;
    *value = number;
    return true;
  }

  size_t position() const { return m_position; }

private:
  const std::string& m_content;
  size_t m_position = 0;
};

bool ParseKind(const std::string& text, CacheKind* kind) {
  if (text == "forecast")
    *kind = CacheKind::Forecast;
  else if (text == "ensemble")
    *kind = CacheKind::Ensemble;
  else
    return false;
  return true;
}

bool ParseFingerprint(const std::string& text, uint64_t* fingerprint) {
  // Exactly 16 characters, the form "%016" PRIx64 writes. *end == 0 refuses any character that is
  // not a hex digit.
  if (text.size() != 16) return false;
  char* end = nullptr;
  *fingerprint = strtoull(text.c_str(), &end, 16);
  return *end == 0;
}

bool ReadHeader(HeaderReader* in, CacheRecord* record, int64_t* bodyLength) {
  std::string magic, kind, fingerprint, lastModified;
  int64_t expires = 0;
  if (!in->field(nullptr, &magic) || magic != MAGIC) return false;
  if (!in->field("kind", &kind) || !ParseKind(kind, &record->kind)) return false;
  if (!in->field("key", &record->key) || record->key.empty()) return false;
  if (!in->field("request", &fingerprint) || !ParseFingerprint(fingerprint, &record->requestFingerprint)) return false;
  if (!in->integer("fetched", &record->fetched) || !in->integer("expires", &expires)) return false;
  // The value must fit lastModified together with its terminator, so the strlcpy below never cuts
  // it.
  if (!in->field("last-modified", &lastModified) || lastModified.size() >= sizeof(record->validators.lastModified))
    return false;
  if (!in->integer("hold-until", &record->holdUntil)) return false;
  // A negative length is refused so that the unsigned comparisons in DecodeCacheRecord hold.
  if (!in->integer("body", bodyLength) || *bodyLength < 0) return false;
  std::string empty;
  // The empty line that ends the header. Without it, the first body bytes would be taken for
  // header.
  if (!in->field(nullptr, &empty) || !empty.empty()) return false;
  // kind, key, fingerprint, fetched and holdUntil were stored as they were read, so a header
  // failing later leaves them partly filled. The validators are set only after every check passed.
  record->validators.expires = expires;
  strlcpy(record->validators.lastModified, lastModified.c_str(), sizeof(record->validators.lastModified));
  return true;
}

}  // namespace

const char* CacheKindName(CacheKind kind) { return kind == CacheKind::Ensemble ? "ensemble" : "forecast"; }

std::string EncodeCacheRecord(const CacheRecord& record) {
  // A line break inside Last-Modified would end the header early; such a value is not kept.
  const char* lastModified = record.validators.lastModified;
  if (strpbrk(lastModified, "\r\n") != nullptr) lastModified = "";
  char fingerprint[17];
  // Sixteen lower-case hex digits with leading zeros, which is what ParseFingerprint accepts.
  snprintf(fingerprint, sizeof(fingerprint), "%016" PRIx64, record.requestFingerprint);
  std::string content = std::string(MAGIC) + "\nkind " + CacheKindName(record.kind) + "\nkey " + record.key +
                        "\nrequest " + fingerprint + "\nfetched " + std::to_string(record.fetched) + "\nexpires " +
                        std::to_string(record.validators.expires) + "\nlast-modified " + lastModified +
                        "\nhold-until " + std::to_string(record.holdUntil) + "\nbody " +
                        std::to_string(record.body.size()) + "\n\n";
  return content + record.body;
}

bool DecodeCacheRecord(const std::string& content, bool headerOnly, CacheRecord* record, const char** reason) {
  HeaderReader in(content);
  int64_t bodyLength = 0;
  if (!ReadHeader(&in, record, &bodyLength)) {
    *reason = "not a weather cache file or its header is cut";
    return false;
  }
  if (headerOnly) return true;
  // position() is just past the empty line. Example: a 150-byte header declaring body 31337 needs
  // content of exactly 31487 bytes.
  size_t available = content.size() - in.position();
  if (available != static_cast<uint64_t>(bodyLength)) {
    *reason = available < static_cast<uint64_t>(bodyLength) ? "truncated" : "longer than its declared body";
    return false;
  }
  record->body = content.substr(in.position());
  return true;
}

std::string CacheFileName(const char* key, CacheKind kind) {
  std::string name = key;
  // Example: "openmeteo:52.5200,13.4100" becomes "openmeteo_52.5200_13.4100", and then the kind's
  // suffix is appended.
  for (char& c : name)
    if (c == ':' || c == ',') c = '_';
  return name + SUFFIXES[static_cast<int>(kind)];
}

bool IsCacheFileName(const std::string& name) {
  if (!EndsWith(name, SUFFIXES[0]) && !EndsWith(name, SUFFIXES[1])) return false;
  // provider "_" latitude "_" longitude: only letters, digits, ".", "-" and two separators.
  int separators = 0;
  // The stem must contain exactly two underscores, and negative coordinates pass through "-". A
  // provider name or key that itself contains "_" fails this check.
  for (char c : name.substr(0, name.size() - strlen(SUFFIXES[0]))) {
    if (c == '_')
      separators++;
    else if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
      return false;
  }
  return separators == 2;
}

uint64_t RequestFingerprint(const char* url) {
  // The FNV-1a 64-bit offset basis and prime: each byte is XORed in, then multiplied with
  // wrap-around modulo 2^64. An empty URL yields the offset basis itself.
  uint64_t hash = 1469598103934665603ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != 0; p++) {
    hash ^= *p;
    hash *= 1099511628211ULL;
  }
  return hash;
}
