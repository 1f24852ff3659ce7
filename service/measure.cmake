# Disk usage measurement and write restriction. The library depends on the
# shared core only (the write restriction logs through a sink), so the
# utility links it for its local mode as well.
add_library(zentrav_measure STATIC DiskUsage.cpp MonitoredEntry.cpp WriteRestriction.cpp)
target_include_directories(zentrav_measure PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zentrav_measure PUBLIC zentrav_shared zentrav_servicelog Threads::Threads)

# Measures one entry exactly as the service does; for diagnosis and benchmarks.
add_executable(zentrav-du zentrav-du.cpp)
target_link_libraries(zentrav-du PRIVATE zentrav_measure)

if(ZENTRAV_BUILD_TESTS)
  # The tests that give files to other accounts need root.
  zentrav_add_test(DiskUsageTest SOURCES tests/DiskUsageTest.cpp LIBS zentrav_measure
    ROOT_TESTS "DiskUsageOwner.*:DiskUsageBreakdown.MatchesMeasuringEachSubFolderAlone")
  zentrav_add_test(WriteRestrictionTest SOURCES tests/WriteRestrictionTest.cpp LIBS zentrav_measure
    ROOT_TESTS "WriteRestrictionTest.RestrictAndReleaseChangeOnlyTheUsersOwnBits:\
WriteRestrictionTest.OwnerWithoutANameIsComparedByNumber:WriteRestrictionTest.SingleFileEntry:\
WriteRestrictionTest.LinkIsJudgedByItsTarget:WriteRestrictionTest.ShellCharactersInPathsAreJustNames")
endif()
