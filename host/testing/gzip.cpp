#include "gzip.h"

#include <zlib.h>

#include <cstring>

#include "temp_dir.h"

namespace kvtest {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // zlib's way of asking for a gzip header and trailer
}

std::string GzipCompress(const std::string& data) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

std::string GzipDecompress(const std::string& data) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit2(&z, kGzipWindowBits) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // gzip allows several members one after the other (what `cat a.gz b.gz` makes).
    if (rc == Z_STREAM_END && z.avail_in > 0) rc = inflateReset(&z);
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

// Strict, unlike gzread: a file cut short is an error, not a shorter content.
std::string GunzipFile(const std::string& path) { return GzipDecompress(ReadFile(path)); }

}  // namespace kvtest
