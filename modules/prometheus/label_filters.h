// Label filters of metric requests: "name=value" arguments from a given index on.
#pragma once

#include <string>
#include <vector>

#include <kavori.h>
#include <kv_agent.h>

// One "name=value" filter (UTF-8).
struct LabelFilter {
  std::string name;
  std::string value;
};

// Appends a filter for every argument from `firstIndex` on. False when an argument has no
// "=", or a non-empty argument follows an empty one (empty arguments may only trail).
bool ParseLabelFilters(const wchar_t* request, int firstIndex, std::vector<LabelFilter>* filters);
