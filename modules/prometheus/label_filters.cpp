#include <cstring>

#include "label_filters.h"

bool ParseLabelFilters(const wchar_t* request, int firstIndex, std::vector<LabelFilter>* filters) {
  // Every comma may separate an argument; commas inside quoted arguments make this count too
  // high, so an index past the real end ends the list instead of failing it.
  int last = NumCharsW(request, L',') + 1;
  bool sawEmpty = false;
  for (int i = firstIndex; i <= last; i++) {
    char argument[1024];
    if (!AgentGetMetricArgUtf8(request, i, argument, sizeof(argument))) break;
    if (argument[0] == 0) {
      sawEmpty = true;
      continue;
    }
    const char* eq = strchr(argument, '=');
    if (sawEmpty || eq == nullptr) return false;
    filters->push_back(LabelFilter{std::string(argument, static_cast<size_t>(eq - argument)), std::string(eq + 1)});
  }
  return true;
}
