// Agent configuration: an INI-style file read into a tree of entries.
//
// "[Prometheus]" opens entry "/Prometheus"; "Key = value" lines add values to "/Prometheus/Key";
// "[Prometheus/Targets/node]" opens the sub-entry "node" of "/Prometheus/Targets". A key given
// several times is one entry with several values, index 0 being the first in file order.
// Names compare case-insensitively; values keep their case and are trimmed; a value in
// double quotes keeps its inner spaces (a doubled quote inside stands for one quote).
// "#" or ";" at the start of a line, or after white space in a value, begins a comment, so a
// value holding " #" or " ;" (a password, a token) must be quoted to be read whole.
// Paths may be written with or without the leading "/". A Config is read-only once loaded
// and may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv_array.h"
#include "kv_strings.h"

class ConfigEntry {
public:
  ConfigEntry(const wchar_t* name, ConfigEntry* parent) : m_name(name), m_parent(parent) {}
  ConfigEntry(const ConfigEntry&) = delete;
  ConfigEntry& operator=(const ConfigEntry&) = delete;

  const wchar_t* getName() const { return m_name.c_str(); }
  ConfigEntry* getParent() const { return m_parent; }
  int getValueCount() const { return static_cast<int>(m_values.size()); }
  const wchar_t* getValue(int index = 0) const;  // null when out of range
  // "Prometheus/Targets/node": the names from the top, as first written, for messages.
  std::wstring getPath() const;
  // Line of the file where the entry was first named (0: not read from a file).
  int getLine() const { return m_line; }
  void setLine(int line) {
    if (m_line == 0) m_line = line;
  }
  // Line of the value at index (0: unknown), and whether an inline comment cut it short.
  int getValueLine(int index) const;
  bool isValueCutAtComment(int index) const;

  // The value at index converted; the default when absent. A value that is present but does
  // not convert gives the default too, with a warning (tag "config") naming the entry, its
  // line, the text and the value used instead.
  int32_t getValueAsInt(int index, int32_t defaultValue) const;
  uint32_t getValueAsUInt(int index, uint32_t defaultValue) const;
  int64_t getValueAsInt64(int index, int64_t defaultValue) const;
  uint64_t getValueAsUInt64(int index, uint64_t defaultValue) const;
  bool getValueAsBoolean(int index, bool defaultValue) const;

  ConfigEntry* findEntry(const wchar_t* name) const;  // direct child, case-insensitive
  ConfigEntry* findPath(const wchar_t* path) const;   // "A/B/C" below this entry ("" is this entry)
  ConfigEntry* createEntry(const wchar_t* name);      // finds or creates a direct child
  // Children whose names match mask ("*" and "?" wildcards, case-insensitive). The array
  // does not own the entries (they belong to the configuration); the caller deletes the array.
  ObjectArray<ConfigEntry>* getSubEntries(const wchar_t* mask) const;
  int getChildCount() const { return static_cast<int>(m_children.size()); }

  // Value of the child entry `name` (or path "A/B") at `index`, or the default (converted as above).
  const wchar_t* getSubEntryValue(const wchar_t* name, int index = 0, const wchar_t* defaultValue = nullptr) const;
  int32_t getSubEntryValueAsInt(const wchar_t* name, int index = 0, int32_t defaultValue = 0) const;
  uint32_t getSubEntryValueAsUInt(const wchar_t* name, int index = 0, uint32_t defaultValue = 0) const;
  int64_t getSubEntryValueAsInt64(const wchar_t* name, int index = 0, int64_t defaultValue = 0) const;
  uint64_t getSubEntryValueAsUInt64(const wchar_t* name, int index = 0, uint64_t defaultValue = 0) const;
  bool getSubEntryValueAsBoolean(const wchar_t* name, int index = 0, bool defaultValue = false) const;

  void addValue(const wchar_t* value, int line = 0, bool cutAtComment = false) {
    m_values.push_back({value, line, cutAtComment});
  }

private:
  void warnUnconvertible(int index, const wchar_t* used) const;

  struct Value {
    std::wstring text;
    int line;
    bool cutAtComment;
  };
  std::wstring m_name;
  ConfigEntry* m_parent;
  int m_line = 0;
  std::vector<Value> m_values;
  std::vector<std::unique_ptr<ConfigEntry>> m_children;
  // Children by case-folded name, kept once there are more than a handful, so that a
  // section of thousands of keys or sub-sections is read and looked up in linear time.
  std::unordered_map<std::wstring, ConfigEntry*> m_childIndex;
};

// One element of a parseTemplate table. `buffer` holds the default on entry.
enum ConfigTemplateType : int32_t {
  CT_LONG = 0,     // int32_t or uint32_t: accepts -2147483648 .. 4294967295
  CT_BOOLEAN = 1,  // bool; buffer must point to a bool
  CT_STRING = 2,   // wchar_t[bufferSize]
  CT_END_OF_LIST = 3,
  CT_WORD = 4,        // uint16_t
  CT_SIZE_BYTES = 5,  // uint64_t; a K, M, G or T suffix multiplies by 1024^n
  CT_IGNORE = 6,
  CT_INT32 = 7,   // int32_t
  CT_UINT32 = 8,  // uint32_t
  CT_UINT64 = 9,  // uint64_t
  CT_TEXT = 10,   // std::wstring, any length
};

struct ConfigTemplate {
  const wchar_t* token;
  int32_t type;
  uint32_t bufferSize;  // characters, for CT_STRING
  void* buffer;
};

class Config {
public:
  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Reads a file (UTF-8, at most 16 MiB). On error returns false and, when given, a message
  // that starts with the path and says why (missing, not readable, a folder, or the line and
  // what is wrong in it); the configuration is then unchanged. Loading more texts adds to it.
  bool loadFile(const char* path, std::string* error = nullptr);
  bool loadText(const char* text, std::string* error = nullptr);

  ConfigEntry* getEntry(const wchar_t* path) const;
  ConfigEntry* createEntry(const wchar_t* path);
  void setValue(const wchar_t* path, const wchar_t* value);  // adds a value (for tests/tools)

  const wchar_t* getValue(const wchar_t* path, const wchar_t* defaultValue = nullptr, int index = 0) const {
    return m_root->getSubEntryValue(path, index, defaultValue);
  }
  // Converted values: see ConfigEntry::getValueAsInt (a text that does not convert is warned about).
  int32_t getValueAsInt(const wchar_t* path, int32_t defaultValue, int index = 0) const {
    return m_root->getSubEntryValueAsInt(path, index, defaultValue);
  }
  uint32_t getValueAsUInt(const wchar_t* path, uint32_t defaultValue, int index = 0) const {
    return m_root->getSubEntryValueAsUInt(path, index, defaultValue);
  }
  int64_t getValueAsInt64(const wchar_t* path, int64_t defaultValue, int index = 0) const {
    return m_root->getSubEntryValueAsInt64(path, index, defaultValue);
  }
  uint64_t getValueAsUInt64(const wchar_t* path, uint64_t defaultValue, int index = 0) const {
    return m_root->getSubEntryValueAsUInt64(path, index, defaultValue);
  }
  bool getValueAsBoolean(const wchar_t* path, bool defaultValue, int index = 0) const {
    return m_root->getSubEntryValueAsBoolean(path, index, defaultValue);
  }

  // Sub-entries of `path` matching mask; null when `path` does not exist. Caller deletes the
  // array (not the entries).
  ObjectArray<ConfigEntry>* getSubEntries(const wchar_t* path, const wchar_t* mask) const;

  // Reads the keys of `section` into the template's buffers (the first value of a key given
  // several times); keys not present, and a missing section, keep the defaults. False (with an error logged on tag
  // "config" naming the key, its line and the value) when a present value does not convert to the destination type.
  bool parseTemplate(const wchar_t* section, const ConfigTemplate* entries) const;

private:
  std::unique_ptr<ConfigEntry> m_root;
};

// Helpers shared with other readers of configuration texts.
bool ParseBooleanText(const wchar_t* text, bool* result);       // yes/no, true/false, on/off, 1/0
bool ParseIntegerText(const wchar_t* text, int64_t* result);    // decimal or 0x hex; full match
bool ParseUnsignedText(const wchar_t* text, uint64_t* result);  // decimal or 0x hex; full match
// Converts `text` into `destination` as a template element of `type` would (`size`: characters of a
// CT_STRING buffer); false, with the destination unchanged, when it does not convert.
bool ApplyConfigValue(int32_t type, uint32_t size, void* destination, const wchar_t* text);
// The warning for a value that does not convert (and is replaced by `used`): names the entry, the
// line and the text, unless the value is a secret.
void WarnInvalidConfigValue(const wchar_t* tag, const ConfigEntry& entry, int index, const wchar_t* used,
                            bool secret = false);
