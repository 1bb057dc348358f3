// Product version and build tag, as the build defines them (KV_PRODUCT_VERSION, KV_BUILD_TAG in
// CMakeLists.txt).
#pragma once

namespace crashsrv {
constexpr const char* kProductVersion = KV_PRODUCT_VERSION;
constexpr const char* kBuildTag = KV_BUILD_TAG;
}  // namespace crashsrv
