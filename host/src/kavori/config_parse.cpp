// Reading of the INI-style configuration text. The whole text is checked first and applied
// only when it is valid, so a bad file changes nothing.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "kv_config.h"

namespace {

constexpr long kMaxFileSize = 16 * 1024 * 1024;

// One step of the result: create the entry at path and, when hasValue, add a value to it.
struct ConfigOp {
  std::wstring path;
  bool hasValue;
  std::wstring value;
  int line;
  bool cutAtComment;  // an inline comment ended the value (it may have been meant as part of it)
};

bool IsSpace(wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; }
bool IsCommentStart(wchar_t c) { return c == L'#' || c == L';'; }

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) b++;
  while (e > b && IsSpace(s[e - 1])) e--;
  return s.substr(b, e - b);
}

// True when the rest of the line is blank or a comment.
bool OnlyComment(const std::wstring& s, size_t from) {
  while (from < s.size() && IsSpace(s[from])) from++;
  return from == s.size() || IsCommentStart(s[from]);
}

// "/A/B/C" from a section name, or empty when it has no component.
std::wstring NormalizeSection(const std::wstring& name) {
  std::wstring path, part;
  for (size_t i = 0; i <= name.size(); i++) {
    if (i == name.size() || name[i] == L'/') {
      part = Trim(part);
      if (!part.empty()) path += L"/" + part;
      part.clear();
    } else {
      part.push_back(name[i]);
    }
  }
  return path;
}

// A value: quoted ("" inside stands for one quote) or plain up to a comment after white space.
bool ParseValue(const std::wstring& raw, std::wstring* value, bool* cut, std::string* error) {
  *cut = false;
  size_t i = 0;
  while (i < raw.size() && IsSpace(raw[i])) i++;
  if (i < raw.size() && raw[i] == L'"') {
    value->clear();
    for (i++; i < raw.size(); i++) {
      if (raw[i] != L'"') {
        value->push_back(raw[i]);
        continue;
      }
      if (i + 1 < raw.size() && raw[i + 1] == L'"') {
        value->push_back(L'"');
        i++;
        continue;
      }
      if (OnlyComment(raw, i + 1)) return true;
      *error = "unexpected text after closing quote";
      return false;
    }
    *error = "missing closing quote";
    return false;
  }
  size_t end = raw.size();
  for (size_t j = i; j < raw.size(); j++) {
    if (IsCommentStart(raw[j]) && (j == i || IsSpace(raw[j - 1]))) {
      end = j;
      *cut = true;
      break;
    }
  }
  *value = Trim(raw.substr(i, end - i));
  return true;
}

bool ParseLine(const std::wstring& line, int lineNumber, std::wstring* section, std::vector<ConfigOp>* ops,
               std::string* error) {
  std::wstring text = Trim(line);
  if (text.empty() || IsCommentStart(text[0])) return true;
  if (text[0] == L'[') {
    size_t close = text.find(L']');
    if (close == std::wstring::npos) {
      *error = "missing ']' in section name";
      return false;
    }
    if (!OnlyComment(text, close + 1)) {
      *error = "unexpected text after section name";
      return false;
    }
    *section = NormalizeSection(text.substr(1, close - 1));
    if (section->empty()) {
      *error = "empty section name";
      return false;
    }
    ops->push_back({*section, false, L"", lineNumber, false});
    return true;
  }
  size_t eq = text.find(L'=');
  if (eq == std::wstring::npos) {
    *error = "expected 'key = value' or '[section]'";
    return false;
  }
  std::wstring key = NormalizeSection(text.substr(0, eq));
  if (key.empty()) {
    *error = "missing key before '='";
    return false;
  }
  std::wstring value;
  bool cut;
  if (!ParseValue(text.substr(eq + 1), &value, &cut, error)) return false;
  ops->push_back({*section + key, true, value, lineNumber, cut});
  return true;
}

// Why a file cannot be opened, in words that say what to do: a missing file names the folder
// it was looked for in (a relative path depends on where the program was started), a refused
// one the user that may not read it.
std::string OpenFailureCause(const char* path, int error) {
  if (error == ENOENT) {
    char cwd[PATH_MAX];
    if (path[0] != '/' && getcwd(cwd, sizeof(cwd)) != nullptr)
      return std::string("no such file (looked for in ") + cwd + ")";
    return "no such file";
  }
  if (error == EACCES) {
    struct passwd* user = getpwuid(geteuid());
    std::string name = user != nullptr ? user->pw_name : "uid " + std::to_string(geteuid());
    return "permission denied: user " + name + " may not read it (or a folder on its path)";
  }
  return strerror(error);
}

}  // namespace

bool Config::loadText(const char* text, std::string* error) {
  if (text == nullptr) return false;
  if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    text += 3;  // UTF-8 byte order mark
  std::vector<ConfigOp> ops;
  std::wstring section;
  int lineNumber = 0;
  for (const char* p = text; *p != 0 || p == text;) {
    const char* nl = strchr(p, '\n');
    size_t len = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
    std::string raw(p, len);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    lineNumber++;
    std::string why;
    if (!ParseLine(String(raw.c_str(), "utf-8").str(), lineNumber, &section, &ops, &why)) {
      if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    if (nl == nullptr) break;
    p = nl + 1;
  }
  for (const auto& op : ops) {
    ConfigEntry* e = createEntry(op.path.c_str());
    for (ConfigEntry* p = e; p != nullptr && p->getParent() != nullptr; p = p->getParent()) p->setLine(op.line);
    if (op.hasValue) e->addValue(op.value.c_str(), op.line, op.cutAtComment);
  }
  return true;
}

bool Config::loadFile(const char* path, std::string* error) {
  if (path == nullptr) return false;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (error != nullptr) *error = std::string(path) + ": a folder, not a configuration file";
    return false;
  }
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    if (error != nullptr) *error = std::string(path) + ": " + OpenFailureCause(path, errno);
    return false;
  }
  std::string content;
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    content.append(buffer, n);
    if (content.size() > static_cast<size_t>(kMaxFileSize)) break;
  }
  int readError = ferror(f) != 0 ? errno : 0;
  fclose(f);
  if (readError != 0 || content.size() > static_cast<size_t>(kMaxFileSize)) {
    if (error != nullptr)
      *error = std::string(path) + (readError != 0 ? ": read error: " + std::string(strerror(readError))
                                                   : ": file too large (more than 16 MiB)");
    return false;
  }
  if (content.find('\0') != std::string::npos) {
    if (error != nullptr) *error = std::string(path) + ": not a text file";
    return false;
  }
  std::string why;
  if (loadText(content.c_str(), &why)) return true;
  if (error != nullptr) *error = std::string(path) + ": " + why;
  return false;
}
