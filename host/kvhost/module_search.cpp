/*
 * Locates module files on disk and builds the explanation when one is missing. FindModuleFile
 * tries the search folders in order. ModuleNotFoundCause collects the *.kvx regular files of the
 * folders searched, or of the folder of an absolute name. It then asks LikelyModule for a
 * suggestion by letter case, missing suffix or close spelling, and otherwise lists what is there.
 */
#include "module_search.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "kv_config_check.h"
#include "kv_strings.h"

namespace {

const char kModuleSuffix[] = ".kvx";

bool IsFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts; folders and missing paths do
  // not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The module files (*.kvx) of the folders, each name once, sorted.
std::vector<std::string> ModulesIn(const std::vector<std::string>& dirs) {
  // The set drops a name found in several folders and keeps the names sorted.
  std::set<std::string> names;
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    // A folder that is missing or cannot be read is skipped.
    if (d == nullptr) continue;
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (EndsWith(n, kModuleSuffix) && IsFile(dir + "/" + n)) names.insert(n);
    }
    closedir(d);
  }
  return {names.begin(), names.end()};
}

// The module most likely meant: equal but for letter case or the missing suffix first, then a
// close misspelling (with or without the suffix).
std::string LikelyModule(const std::string& name, const std::vector<std::string>& found) {
  // An exact match ignoring case wins first: "SAMPLE.KVX" or "sample" both give "sample.kvx".
  for (const std::string& f : found)
    if (strcasecmp(f.c_str(), name.c_str()) == 0 || strcasecmp(f.c_str(), (name + kModuleSuffix).c_str()) == 0)
      return f;
  // `wide` must outlive `candidates`, which points into its strings.
  std::vector<std::wstring> wide;
  for (const std::string& f : found) wide.push_back(String(f.c_str(), "utf-8").str());
  std::vector<const wchar_t*> candidates;
  for (const std::wstring& w : wide) candidates.push_back(w.c_str());
  // Tries the name as given, then with ".kvx" added, so "sampel" can still be matched to
  // "sample.kvx".
  for (const std::string& asked : {name, name + kModuleSuffix}) {
    std::wstring w = String(asked.c_str(), "utf-8").str();
    const wchar_t* close = ClosestConfigName(w.c_str(), candidates);
    // The pointer returned is one of the candidates; its position gives the same index in `found`.
    if (close != nullptr) return found[std::find(candidates.begin(), candidates.end(), close) - candidates.begin()];
  }
  return "";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& i : items) text += (text.empty() ? "" : ", ") + i;
  return text;
}

}  // namespace

std::string FindModuleFile(const std::string& name, const std::vector<std::string>& dirs) {
  if (name.empty()) return "";
  // An absolute name is tried only as itself; the search folders are ignored.
  if (name[0] == '/') return IsFile(name) ? name : "";
  for (const std::string& dir : dirs)
    if (IsFile(dir + "/" + name)) return dir + "/" + name;
  // A name with a folder in it ("build/bin/x.kvx") may also be meant from the current folder.
  if (name.find('/') != std::string::npos && IsFile(name)) return name;
  return "";
}

std::string ModuleNotFoundCause(const std::string& name, const std::vector<std::string>& dirs) {
  bool absolute = !name.empty() && name[0] == '/';
  std::vector<std::string> searched = dirs;
  // Only the folder of an absolute name is searched: "/opt/x.kvx" gives "/opt", and "/x.kvx" gives
  // "/".
  if (absolute) searched = {name.substr(0, name.rfind('/') == 0 ? 1 : name.rfind('/'))};
  std::string cause = absolute ? "no such file" : "not found in " + Joined(dirs);
  std::vector<std::string> found = ModulesIn(searched);
  std::string base = absolute ? name.substr(name.rfind('/') + 1) : name;
  std::string likely = LikelyModule(base, found);
  if (!likely.empty()) {
    // For an absolute name the hint is a full path in that folder, without a doubled "/" at the
    // root: "/opt/sampel" gives "/opt/sample.kvx".
    std::string hint = absolute ? searched[0] + (searched[0] == "/" ? "" : "/") + likely : likely;
    return cause + "; did you mean " + hint + "?";
  }
  if (found.empty()) return cause + " (no modules there)";
  return cause + " (modules there: " + Joined(found) + ")";
}
