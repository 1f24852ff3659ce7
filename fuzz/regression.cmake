# Registers the fuzz targets as ctest tests of the main build: FuzzBuild
# builds fuzz/ with clang into <build>/fuzz, then each target replays its
# checked-in corpus and fuzzes for a few seconds (FUZZ_REGRESSION_SECONDS).
# Skipped in sanitizer builds (the fuzz build has its own sanitizers) and
# where clang is missing.
if(NOT ZENTRAV_BUILD_TESTS OR ZENTRAV_SANITIZE)
  return()
endif()
find_program(ZENTRAV_CLANGXX NAMES clang++ clang++-14)
if(NOT ZENTRAV_CLANGXX)
  message(WARNING "clang++ not found: the fuzz regression tests are not registered")
  return()
endif()
set(ZENTRAV_FUZZ_SECONDS 4 CACHE STRING "Seconds each fuzz target runs in the test suite")

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt fuzz_lines REGEX "^zentrav_add_fuzzer\\(")
set(fuzz_env "FUZZ_BUILD_DIR=${CMAKE_BINARY_DIR}/fuzz;FUZZ_CXX=${ZENTRAV_CLANGXX}")
add_test(NAME FuzzBuild COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz --build-only)
# Building the instrumented sources takes minutes on a busy machine.
set_tests_properties(FuzzBuild PROPERTIES FIXTURES_SETUP fuzz_build TIMEOUT 1500
  ENVIRONMENT "${fuzz_env}")
foreach(line IN LISTS fuzz_lines)
  string(REGEX REPLACE "^zentrav_add_fuzzer\\(([A-Za-z0-9_]+).*" "\\1" target "${line}")
  add_test(NAME Fuzz.${target} COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz ${target})
  set_tests_properties(Fuzz.${target} PROPERTIES FIXTURES_REQUIRED fuzz_build TIMEOUT 120
    ENVIRONMENT "${fuzz_env};FUZZ_NO_BUILD=1;FUZZ_SECONDS=${ZENTRAV_FUZZ_SECONDS}")
endforeach()
