# The service's base library: the daily log every area of the service writes.
add_library(zentrav_servicelog STATIC ServiceLog.cpp)
target_include_directories(zentrav_servicelog PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
# The journal as a second destination (sd_journal_send) when systemd starts the service.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(zentrav_servicelog PUBLIC zentrav_shared PRIVATE PkgConfig::SYSTEMD)

if(ZENTRAV_BUILD_TESTS)
  # The journal copy goes to a journald the test starts in a mount namespace
  # of its own, which needs root.
  zentrav_add_test(ServiceLogTest SOURCES tests/ServiceLogTest.cpp LIBS zentrav_servicelog
    ROOT_TESTS "ServiceLogTest.JournalEntriesCarryPriorityCodeUserAndPathInUtf8")
endif()
