# Small helpers shared by every component's CMakeLists.txt.

# kv_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [TIMEOUT s] [SERIAL])
# One GoogleTest executable; each TEST becomes a ctest test (discovered when ctest runs).
function(kv_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KV_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # One value per property: a list would be split into separate arguments on the way.
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "KV_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      ENVIRONMENT_MODIFICATION "KV_SOURCE_ROOT=set:${KV_SOURCE_ROOT}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()

# kv_add_module(NAME SOURCES ... LIBS ...): an agent module, NAME.kvx, exporting only KvSubAgentRegister.
function(kv_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".kvx"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE kvagent kavori ${M_LIBS})
endfunction()

# kv_add_component_folders(): add_subdirectory() for every folder beside the calling
# CMakeLists.txt that has one (bench/ and fuzz/ keep one folder per component).
function(kv_add_component_folders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# kv_add_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (only with KV_BENCH). Its
# input files (bench_data.h) are generated before it is built.
function(kv_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${KV_SOURCE_ROOT}/bench/data)
  target_compile_definitions(${name} PRIVATE KV_BENCH_DATA_DEFAULT="${KV_BENCH_DATA_DIR}")
  add_dependencies(${name} kv_bench_inputs)
endfunction()

# kv_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target fuzz_NAME (only with KV_FUZZ).
function(kv_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
