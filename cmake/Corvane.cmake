# Helpers that keep each package's CMakeLists.txt to a few lines.

include(${CMAKE_CURRENT_LIST_DIR}/Pch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Automoc.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)

# Warnings for the project's own code; generated code is compiled without them.
set(CORVANE_WARNINGS -Wall -Wextra)
if(ORVIK_WERROR)
  list(APPEND CORVANE_WARNINGS -Werror)
endif()
# GCC 12 at -O3 (the benchmarks' build) gives two false alarms inside
# libstdc++: an overlapping copy of an impossible size for
# `"literal" + std::string&&`, and a string in an optional "may be used
# uninitialized" once a reply's lambda is inlined. The release build (-O2)
# and the test build (clang) keep both warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND CORVANE_WARNINGS -Wno-restrict -Wno-maybe-uninitialized)
endif()

# Every program is built into bin/ of the build tree and installed into
# <prefix>/bin: one folder, so that each finds the others beside itself
# (orvik runs orvikd, orvikd runs orvik-session).
include(GNUInstallDirs)
set(CORVANE_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)

# corvane_program(<target>): a program of the product, built into
# CORVANE_PROGRAM_DIR and installed by `cmake --install`.
function(corvane_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CORVANE_PROGRAM_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# With ORVIK_FUZZ, libFuzzer's coverage in the packages and the harnesses
# (fuzz/), so that one build serves the tests and the harnesses: the tests
# link the sanitizers' runtimes alone, whose coverage hooks do nothing, and
# their own code goes without it.
set(CORVANE_COVERAGE)
if(ORVIK_FUZZ)
  set(CORVANE_COVERAGE -fsanitize=fuzzer-no-link)
endif()

# corvane_library(<name> SOURCES ... [DEPS ...])
# One static library per package under core/internal, named corvane_<name>.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(corvane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(corvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(corvane_${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_COVERAGE})
  target_link_libraries(corvane_${name} PUBLIC ${ARG_DEPS})
  corvane_use_pch(corvane_${name} lib ${ARG_DEPS})
endfunction()

# Packages whose tests run under ThreadSanitizer (ORVIK_TSAN); the others are
# not built there, so ctest lists only what exists.
set(CORVANE_TSAN_PACKAGES ctx events notify store rpc workspace daemon sync loop usage)

# corvane_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest binary whose cases ctest lists one by one.
function(corvane_test name)
  if(NOT ORVIK_TESTS)
    return()
  endif()
  if(ORVIK_TSAN AND NOT name IN_LIST CORVANE_TSAN_PACKAGES)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_compile_options(${name}_test PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  corvane_use_pch(${name}_test test ${ARG_DEPS})
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
  if(ORVIK_TSAN)
    add_dependencies(tsan_tests ${name}_test)
  endif()
endfunction()
