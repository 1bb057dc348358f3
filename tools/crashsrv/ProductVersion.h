// Product version and build tag; the build may override both.
#pragma once

#ifndef KV_PRODUCT_VERSION
#define KV_PRODUCT_VERSION "7.0.5"
#endif
#ifndef KV_BUILD_TAG
#define KV_BUILD_TAG "7.0-1155-gd1faffc9fd"
#endif

namespace crashsrv {
constexpr const char* kProductVersion = KV_PRODUCT_VERSION;
constexpr const char* kBuildTag = KV_BUILD_TAG;
}  // namespace crashsrv
