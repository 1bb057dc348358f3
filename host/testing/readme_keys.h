// A module README's configuration tables held against the module's key tables, so that the
// guide and the code cannot drift apart: every documented key exists, every key is documented,
// and the documented default is the one the module uses.
#pragma once

#include <string>
#include <vector>

#include "kv_config_check.h"

namespace kvtest {

// One row of a README table whose header starts "| Key | Default |": the key without its
// backticks and the Default cell as written.
struct ReadmeKey {
  std::string name;
  std::string defaultCell;
};

// The key tables of a Markdown file, in the order they appear (empty when it cannot be read).
std::vector<std::vector<ReadmeKey>> ReadmeKeyTables(const std::string& path);

// What differs between a README table and a key table, one line each; empty when they agree.
// Rows that only name sub-sections are left out; a row with a default must have a Default cell
// that opens with it (in backticks or not); a row without one may say anything ("none",
// "required", the provider's own URL).
std::string CompareKeyTable(const std::vector<ReadmeKey>& readme, const ConfigKeyRule* keys);

// Every key table of the README at `path` against the module's tables, in order (the section's,
// then those of its sub-sections); also says when the numbers of tables differ.
std::string CompareReadmeKeyTables(const std::string& path, const std::vector<const ConfigKeyRule*>& tables);

}  // namespace kvtest
