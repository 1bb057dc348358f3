// URLs as they may be shown: a URL can carry credentials (http://user:secret@host/...) that
// must reach the transfer but nobody reading a log line or a table.
#include <algorithm>
#include <string>

#include "kv_net.h"

namespace {

template <typename Char>
bool IsSchemeChar(Char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? letter : letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority (user information, host, port) begins: after "scheme://", or at the
// start when there is no scheme (libcurl then guesses one).
template <typename Char>
size_t AuthorityStart(const std::basic_string<Char>& url) {
  size_t i = 0;
  while (i < url.size() && IsSchemeChar(url[i], i == 0)) i++;
  if (i > 0 && url.compare(i, 3, std::basic_string<Char>{':', '/', '/'}) == 0) return i + 3;
  return 0;
}

template <typename Char>
std::basic_string<Char> Redact(const std::basic_string<Char>& url) {
  using Text = std::basic_string<Char>;
  size_t start = AuthorityStart(url);
  // The authority ends at the path; its last "@" ends the user information. Everything before
  // that "@" counts, also characters a valid URL would have encoded: a password is better
  // hidden too much than shown.
  size_t end = std::min(url.find(Char('/'), start), url.size());
  size_t at = Text::npos;
  for (size_t i = start; i < end; i++)
    if (url[i] == Char('@')) at = i;
  if (at == Text::npos || at == start) return url;
  // user:password keeps the user; user information without a password is a secret as a whole
  // (a token given as the user name).
  size_t colon = url.find(Char(':'), start);
  size_t keep = colon < at ? colon + 1 : start;
  return url.substr(0, keep) + Text(3, Char('*')) + url.substr(at);
}

}  // namespace

std::string RedactUrlCredentials(const std::string& url) { return Redact(url); }
std::wstring RedactUrlCredentials(const std::wstring& url) { return Redact(url); }
