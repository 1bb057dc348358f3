// gzip for tests: bodies a test server sends compressed, files a component wrote compressed.
#pragma once

#include <string>

namespace kvtest {

std::string GzipCompress(const std::string& data);
// The decompressed bytes; empty when `data` is not complete gzip (one member or several).
std::string GzipDecompress(const std::string& data);
// The decompressed content of a gzip file; empty when it cannot be read or is damaged.
std::string GunzipFile(const std::string& path);

}  // namespace kvtest
