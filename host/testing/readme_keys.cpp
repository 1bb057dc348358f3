// README key tables against key tables (see readme_keys.h).
#include "readme_keys.h"

#include <fstream>
#include <sstream>

#include "kv_strings.h"

namespace kvtest {

namespace {

// The cells of a Markdown table row, trimmed; empty for anything else.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  // Only lines starting with '|' are rows; the rest after the first bar is split at each '|', so
  // "| a | b |" gives "a" and "b", because getline yields no empty field after the final bar.
  if (line.empty() || line[0] != '|') return cells;
  std::stringstream in(line.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    // Only spaces are trimmed, and a cell of spaces alone becomes empty.
    size_t begin = cell.find_first_not_of(' '), end = cell.find_last_not_of(' ');
    cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
  }
  return cells;
}

std::string Unquoted(const std::string& text) {
  // Strips one pair of surrounding backticks, so "`url`" gives "url"; a lone "`" is kept as it is.
  return text.size() >= 2 && text.front() == '`' && text.back() == '`' ? text.substr(1, text.size() - 2) : text;
}

bool OpensWith(const std::string& cell, const std::string& value) {
  // The value, bare or in backticks, must be followed by the end of the cell or a space: for "30",
  // the cells "`30` seconds" and "30" match but "300" does not.
  for (const std::string& form : {"`" + value + "`", value}) {
    if (cell.compare(0, form.size(), form) != 0) continue;
    if (cell.size() == form.size() || cell[form.size()] == ' ') return true;
  }
  return false;
}

// A null name or default becomes the empty string.
std::string Utf8(const wchar_t* text) { return text != nullptr ? String(text).toUtf8() : std::string(); }

}  // namespace

std::vector<std::vector<ReadmeKey>> ReadmeKeyTables(const std::string& path) {
  std::vector<std::vector<ReadmeKey>> tables;
  // A file that cannot be opened reads no lines and gives no tables.
  std::ifstream in(path);
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    std::vector<std::string> cells = Cells(line);
    // A header row opens a new table; a line that is not a row, or a row with fewer than two
    // cells, closes it.
    if (cells.size() >= 2 && cells[0] == "Key" && cells[1] == "Default") {
      tables.emplace_back();
      inTable = true;
    } else if (cells.size() < 2) {
      inTable = false;
    } else if (inTable && cells[0].compare(0, 3, "---") != 0) {
      tables.back().push_back({Unquoted(cells[0]), cells[1]});
    }
  }
  return tables;
}

std::string CompareKeyTable(const std::vector<ReadmeKey>& readme, const ConfigKeyRule* keys) {
  std::string problems;
  // The key table ends at the first row with a null name; rows whose kinds are CK_SECTIONS are not
  // compared.
  for (const ConfigKeyRule* row = keys; row->name != nullptr; row++) {
    if (row->kinds == CK_SECTIONS) continue;
    std::string name = Utf8(row->name);
    const ReadmeKey* documented = nullptr;
    for (const ReadmeKey& key : readme)
      if (key.name == name) documented = &key;
    if (documented == nullptr) {
      problems += name + ": not in the README\n";
    } else if (row->defaultValue != nullptr && !OpensWith(documented->defaultCell, Utf8(row->defaultValue))) {
      problems +=
          name + ": the README's default \"" + documented->defaultCell + "\" is not " + Utf8(row->defaultValue) + "\n";
    }
  }
  for (const ReadmeKey& key : readme) {
    bool known = false;
    // The reverse check: a README key must match a row that is not CK_SECTIONS.
    for (const ConfigKeyRule* row = keys; row->name != nullptr; row++)
      if (Utf8(row->name) == key.name && row->kinds != CK_SECTIONS) known = true;
    if (!known) problems += key.name + ": in the README but not a key of the module\n";
  }
  return problems;
}

std::string CompareReadmeKeyTables(const std::string& path, const std::vector<const ConfigKeyRule*>& tables) {
  std::vector<std::vector<ReadmeKey>> readme = ReadmeKeyTables(path);
  // Tables are paired by position, so with differing counts only the count is reported and no
  // table is compared.
  if (readme.size() != tables.size())
    return path + ": " + std::to_string(readme.size()) + " key tables, the module has " + std::to_string(tables.size());
  std::string problems;
  for (size_t i = 0; i < tables.size(); i++) problems += CompareKeyTable(readme[i], tables[i]);
  return problems;
}

}  // namespace kvtest
