// Temporary folders and small file helpers for tests.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// A fresh folder under /tmp ("/tmp/<prefix>-XXXXXX"), removed with its content by the
// destructor. path() is empty when it could not be made.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "kv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// False when the file cannot be written completely.
bool WriteFile(const std::string& path, const std::string& content);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& dir);
// The first name (sorted) in `dir` ending with `suffix`, or "".
std::string FindBySuffix(const std::string& dir, const std::string& suffix);

}  // namespace kvtest
