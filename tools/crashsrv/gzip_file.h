// gzip compression of a finished dump file.
#pragma once

#include <string>

#include "platform/crash_platform.h"

namespace crashsrv {

// Writes "<path>.gz" (zlib level 9, deflate, 32 KiB window with gzip framing, memory level 8,
// default strategy; 16 KiB input and output blocks). True only when the whole file was
// written; otherwise no ".gz" file of ours remains. The ".gz" file is created new
// (Platform::createNewFile): whatever already has its name is left alone and counts as a
// failure. The input file is left alone either way.
bool GzipCompressFile(Platform& platform, const std::string& path);

}  // namespace crashsrv
