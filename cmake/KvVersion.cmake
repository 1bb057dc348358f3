# The agent version, written here only: the version the modules report, the User-Agent they
# send, the version and build tag kvcrashsrv writes into dumps and reports, the libraries'
# sonames, the pkg-config files, the manual pages and the Debian package (debian/rules checks
# debian/changelog against this line).
set(KV_VERSION 7.0.5)
set(KV_BUILD_TAG "7.0-1155-gd1faffc9fd" CACHE STRING "Build tag in crash dumps and reports")

set(KV_VERSION_TEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR})
# kv_write_version_header(DIR): DIR/kv_version.h, the two above for C++ sources.
function(kv_write_version_header dir)
  configure_file(${KV_VERSION_TEMPLATE_DIR}/kv_version.h.in ${dir}/kv_version.h @ONLY)
endfunction()
