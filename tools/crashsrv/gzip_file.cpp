/*
 * Compresses a finished file into a sibling ".gz" file with zlib. GzipCompressFile opens the input
 * and has the platform create the output new. DeflateStream then pushes 16 KiB blocks through
 * deflate until the input's end has been fed with Z_FINISH.
 */
#include "gzip_file.h"

#include <zlib.h>

#include <cstdio>

namespace crashsrv {

namespace {

constexpr size_t kBlock = 16384;

// Deflates the whole of `in` into `out`; false on any read, deflate or write error.
bool DeflateStream(std::FILE* in, std::FILE* out) {
  z_stream zs{};
  // A window of 31 is 15 plus 16, which asks zlib for gzip framing instead of the zlib wrapper.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  unsigned char inBuf[kBlock];
  unsigned char outBuf[kBlock];
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    const size_t got = std::fread(inBuf, 1, kBlock, in);
    if (std::ferror(in)) {
      ok = false;
      break;
    }
    // The end-of-file flag is checked after the read. The last block, even an empty one after a
    // file whose size is a multiple of 16384, is therefore fed with Z_FINISH, and that ends the
    // outer loop.
    flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = inBuf;
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = outBuf;
      zs.avail_out = kBlock;
      if (deflate(&zs, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      const size_t have = kBlock - zs.avail_out;
      if (std::fwrite(outBuf, 1, have, out) != have || std::ferror(out)) {
        ok = false;
        break;
      }
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return ok;
}

}  // namespace

bool GzipCompressFile(Platform& platform, const std::string& path) {
  const std::string gzPath = path + ".gz";
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  uint32_t error = 0;
  std::FILE* out = platform.createNewFile(gzPath, true, &error);
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  bool ok = DeflateStream(in, out);
  std::fclose(in);
  // fclose flushes buffered output, so its failure can leave a truncated archive.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) std::remove(gzPath.c_str());
  return ok;
}

}  // namespace crashsrv
