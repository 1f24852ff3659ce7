# Process frame (data module, daemon loop), schedules and the table files;
# ZentravService itself and the demo set-up helper.
add_library(zentrav_service STATIC
  ServiceRuntime.cpp
  DaemonApplication.cpp
  Scheduler.cpp
  TableFiles.cpp
)
target_include_directories(zentrav_service PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(zentrav_service PUBLIC zentrav_shared zentrav_servicelog zentrav_measure
  zentrav_notify zentrav_checkcycle zentrav_adminserver zentrav_metrics_http)
target_compile_definitions(zentrav_service PRIVATE ZENTRAV_BUILD_VERSION="${ZENTRAV_VERSION}")

add_executable(ZentravService main.cpp)
target_link_libraries(ZentravService PRIVATE zentrav_service)

# Writes a small set of settings tables for the demo installation.
add_executable(zentrav-demo-setup DemoSetup.cpp)
target_link_libraries(zentrav-demo-setup PRIVATE zentrav_shared)

if(ZENTRAV_BUILD_TESTS)
  zentrav_add_test(SchedulerTest SOURCES tests/SchedulerTest.cpp LIBS zentrav_service)
  zentrav_add_test(ServiceRuntimeTest SOURCES tests/ServiceRuntimeTest.cpp LIBS zentrav_service)
  zentrav_add_test(DaemonApplicationTest SOURCES tests/DaemonApplicationTest.cpp LIBS zentrav_service)
  # Starts the built program; it must exist first. The test of the default
  # port makes a network namespace of its own, and the impostors run as
  # another user: root only.
  zentrav_add_test(ServiceProcessTest SOURCES tests/ServiceProcessTest.cpp LIBS zentrav_service
    ROOT_TESTS "ServiceProcessTest.WritesAnAbsentRootDirAndLeavesPortAlone:Impostor/ImpostorPidFileTest.*:\
ServiceProcessTest.UnderSystemdTheLogAlsoGoesToTheJournalInUtf8WithItsCodeAndPriority")
  add_dependencies(ServiceProcessTest ZentravService)
endif()
