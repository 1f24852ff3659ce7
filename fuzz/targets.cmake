# The fuzz targets, one list for both builds: fuzz/CMakeLists.txt builds each
# (and stops when its own list differs), fuzz/regression.cmake registers the
# corpus replay of each as a ctest test of the main build. A new target is
# added here and in fuzz/CMakeLists.txt, with its seeds in fuzz/corpus/<name>/.
set(ZENTRAV_FUZZ_TARGETS
  fuzz_store
  fuzz_commatext
  fuzz_line
  fuzz_protection
  fuzz_jcode
  fuzz_license
  fuzz_csvrow
  fuzz_discovery
)
