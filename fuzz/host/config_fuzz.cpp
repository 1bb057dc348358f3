// Configuration text: any input either loads or is rejected with a message, and a loaded
// tree answers reads and template parsing without fault.
#include <cstdint>
#include <memory>
#include <string>

#include "kv_config.h"
#include "kv_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (kvlog_set_stderr(false), true);
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  Config config;
  std::string error;
  if (!config.loadText(text.c_str(), &error)) {
    if (error.empty()) __builtin_trap();  // a rejection always says why
    return 0;
  }
  std::unique_ptr<ObjectArray<ConfigEntry>> sections(config.getSubEntries(L"/", L"*"));
  for (ConfigEntry* section : *sections) {
    std::unique_ptr<ObjectArray<ConfigEntry>> keys(section->getSubEntries(L"*"));
    for (ConfigEntry* key : *keys) {
      for (int i = 0; i < key->getValueCount(); i++) (void)section->getSubEntryValueAsBoolean(key->getName(), i);
      uint32_t number = 0;
      wchar_t buffer[8];
      bool flag = false;
      const ConfigTemplate entries[] = {{key->getName(), CT_LONG, 0, &number},
                                        {key->getName(), CT_STRING, 8, buffer},
                                        {key->getName(), CT_BOOLEAN, 0, &flag},
                                        {nullptr, CT_END_OF_LIST, 0, nullptr}};
      (void)config.parseTemplate(section->getName(), entries);
    }
  }
  return 0;
}
