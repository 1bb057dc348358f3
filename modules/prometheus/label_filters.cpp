#include <cstring>

#include "label_filters.h"

bool ParseLabelFilters(const wchar_t* request, int firstIndex, ObjectArray<SampleLabel>* filters) {
  // Every comma may separate an argument; commas inside quoted arguments make this count too
  // high, so an index past the real end ends the list instead of failing it.
  int last = NumCharsW(request, L',') + 1;
  bool sawEmpty = false;
  for (int i = firstIndex; i <= last; i++) {
    char argument[1024];
    if (!AgentGetMetricArgUtf8(request, i, argument, sizeof(argument)))
      break;
    if (argument[0] == 0) {
      sawEmpty = true;
      continue;
    }
    const char* eq = strchr(argument, '=');
    if (sawEmpty || eq == nullptr)
      return false;
    char* name = static_cast<char*>(malloc(static_cast<size_t>(eq - argument) + 1));
    memcpy(name, argument, static_cast<size_t>(eq - argument));
    name[eq - argument] = 0;
    filters->add(new SampleLabel(name, strdup(eq + 1)));
  }
  return true;
}
