# Every library the project links, looked up once, each under one imported target name that
# every CMakeLists.txt uses. All are Debian packages that ./kv installs (BUILD_DEPS there).
#
#   Threads::Threads        the system's threads
#   CURL::libcurl           libcurl (OpenSSL flavour)
#   OpenSSL::Crypto         libcrypto
#   ZLIB::ZLIB              zlib
#   protobuf::libprotobuf   protobuf, with protoc for protobuf_generate()
#   Snappy::snappy          snappy
#   PkgConfig::MICROHTTPD   libmicrohttpd
#   PkgConfig::GNUTLS       GnuTLS (the TLS library libmicrohttpd runs on)
#   PkgConfig::JANSSON      jansson
#   PkgConfig::LIBSSH       libssh
#   PkgConfig::PUGIXML      pugixml
#   PkgConfig::LIBMODBUS    libmodbus (LIBMODBUS_VERSION: its version)
#   PkgConfig::LIBDW        libdw and libelf
#   GTest::gtest, GTest::gmock, GTest::gtest_main   with KV_TESTS
#   benchmark::benchmark                            with KV_BENCH

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)

pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw libelf)

# Debian ships no pkg-config file or CMake package for snappy.
find_path(SNAPPY_INCLUDE_DIR snappy.h REQUIRED)
find_library(SNAPPY_LIBRARY snappy REQUIRED)
add_library(Snappy::snappy UNKNOWN IMPORTED)
set_target_properties(Snappy::snappy PROPERTIES IMPORTED_LOCATION ${SNAPPY_LIBRARY}
                                                INTERFACE_INCLUDE_DIRECTORIES ${SNAPPY_INCLUDE_DIR})

if(KV_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KV_BENCH)
  find_package(benchmark REQUIRED)
endif()
