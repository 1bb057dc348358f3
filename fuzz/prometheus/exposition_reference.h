// The exposition rules as plainly as they can be written: every line, label and value read
// with strtod and std::string, nothing shared. The fuzz target compares the parser with it.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ReferenceSample {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  double value;
};

// `text` ends with a NUL byte; parsing stops at the first one.
std::vector<ReferenceSample> ReferenceParse(const char* text);
