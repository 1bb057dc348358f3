// Writing exposition text: family headers and sample lines with escaped label values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "go_float.h"

using LabelSet = std::vector<std::pair<std::string, std::string>>;

class ExpositionWriter {
public:
  std::string& text() { return m_text; }

  // "# HELP" (when help is not empty; backslash and line feed escaped) and "# TYPE".
  void family(const std::string& name, const char* type, const std::string& help) {
    if (!help.empty()) m_text += "# HELP " + name + " " + Escape(help, false) + "\n";
    m_text += "# TYPE " + name + " " + type + "\n";
  }

  // One sample; timestampMs 0: none.
  void sample(const std::string& name, const LabelSet& labels, double value, int64_t timestampMs = 0) {
    m_text += name;
    if (!labels.empty()) {
      m_text += '{';
      for (size_t i = 0; i < labels.size(); i++)
        m_text += (i > 0 ? "," : "") + labels[i].first + "=\"" + Escape(labels[i].second, true) + "\"";
      m_text += '}';
    }
    m_text += " " + GoFloat(value);
    if (timestampMs != 0) m_text += " " + std::to_string(timestampMs);
    m_text += '\n';
  }

private:
  // Label values escape backslash, double quote and line feed; help texts the first and last.
  static std::string Escape(const std::string& text, bool quotes) {
    std::string out;
    for (char c : text) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (c == '"' && quotes)
        out += "\\\"";
      else
        out += c;
    }
    return out;
  }

  std::string m_text;
};
