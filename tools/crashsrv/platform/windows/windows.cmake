# The Windows build of kvcrashsrv (included by tools/crashsrv/CMakeLists.txt when cross-building
# with mingw-w64.cmake): the server, the client library and the crashing test program. Everything
# is linked statically, so the programs need no DLLs beyond the system's.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_compile_options(-Wall -Wextra)
# Unicode calls and the process status functions under their kernel32 names (K32...).
add_compile_definitions(UNICODE _UNICODE PSAPI_VERSION=2 _WIN32_WINNT=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++)

find_library(KV_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(KV_ZLIB_INCLUDE zlib.h REQUIRED)

set(src ${CMAKE_CURRENT_SOURCE_DIR})
add_library(kvcrashsrv_logic STATIC
  ${src}/server_args.cpp ${src}/crash_names.cpp ${src}/crash_log.cpp ${src}/dump_limit.cpp
  ${src}/gzip_file.cpp ${src}/report_texts.cpp ${src}/crash_report.cpp ${src}/request_processor.cpp
  ${src}/crash_server.cpp)
target_include_directories(kvcrashsrv_logic PUBLIC ${src} ${KV_GENERATED_INCLUDE_DIR} ${KV_ZLIB_INCLUDE})
target_link_libraries(kvcrashsrv_logic PUBLIC ${KV_ZLIB_STATIC})

add_library(kvcrashsrv_windows STATIC
  ${src}/platform/windows/windows_platform.cpp ${src}/platform/windows/windows_target.cpp
  ${src}/platform/windows/wide_text.cpp)
target_link_libraries(kvcrashsrv_windows PUBLIC kvcrashsrv_logic dbghelp psapi shell32)

# WIN32: a windowless program (-mwindows, entry WinMain). The manifest makes UTF-8 the process
# code page, so the logic's narrow (UTF-8) paths work with the C runtime's file calls; it carries
# the agent version and is generated beside the build, where windres finds it (-I).
enable_language(RC)
set(manifest ${CMAKE_CURRENT_BINARY_DIR}/manifest/kvcrashsrv.exe.manifest)
configure_file(${src}/platform/windows/kvcrashsrv.exe.manifest.in ${manifest} @ONLY)
set_source_files_properties(${src}/platform/windows/kvcrashsrv.rc PROPERTIES OBJECT_DEPENDS ${manifest})
add_executable(kvcrashsrv WIN32 ${src}/platform/windows/win_main.cpp
  ${src}/platform/windows/kvcrashsrv.rc)
target_include_directories(kvcrashsrv PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/manifest)
target_link_libraries(kvcrashsrv PRIVATE kvcrashsrv_windows kvcrashsrv_logic)

# The watched side.
add_library(kvcrashclient STATIC ${src}/client/crash_client_win.cpp ${src}/crash_names.cpp
  ${src}/platform/windows/wide_text.cpp)
target_include_directories(kvcrashclient PUBLIC ${src}/client)

# A program that crashes on purpose through the client, for the tests that run under Wine.
add_executable(crash_target_win ${src}/tests/windows/crash_target_win.cpp)
target_compile_options(crash_target_win PRIVATE -O0 -gdwarf-4 -fno-omit-frame-pointer)
target_link_libraries(crash_target_win PRIVATE kvcrashclient)
