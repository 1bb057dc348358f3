// Finding a module file, and saying why one was not found: the folders searched and the
// module there whose name is closest to the one asked for.
#pragma once

#include <string>
#include <vector>

// The first existing regular file `dir/name` of `dirs`, else a name with a "/" in it taken from
// the current folder; an absolute name only as itself. Empty when there is no such file.
std::string FindModuleFile(const std::string& name, const std::vector<std::string>& dirs);

// For a name that FindModuleFile did not find: "not found in DIR1, DIR2, ..." (or "no such
// file" for an absolute path), followed by "; did you mean NAME.kvx?" when a module file in
// those folders is a likely intended one (the name with ".kvx" added, another letter case, a
// small misspelling), else by the modules that are there.
std::string ModuleNotFoundCause(const std::string& name, const std::vector<std::string>& dirs);
