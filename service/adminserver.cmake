add_library(zentrav_adminserver STATIC AdminServer.cpp AdminRequests.cpp TableAudit.cpp DiscoveryServer.cpp)
target_include_directories(zentrav_adminserver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(zentrav_adminserver PUBLIC zentrav_shared zentrav_servicelog zentrav_protocol
  PRIVATE zentrav_metrics)

if(ZENTRAV_BUILD_TESTS)
  zentrav_add_test(AdminServerTest SOURCES tests/AdminServerTest.cpp LIBS zentrav_adminserver notify_test_support)
  zentrav_add_test(AdminRequestsTest SOURCES tests/AdminRequestsTest.cpp LIBS zentrav_adminserver)
  zentrav_add_test(TableAuditTest SOURCES tests/TableAuditTest.cpp LIBS zentrav_adminserver)
  # Broadcast discovery between two network namespaces: the test runs this
  # helper on each side through "ip netns exec".
  add_executable(DiscoveryPeer tests/DiscoveryPeer.cpp)
  target_link_libraries(DiscoveryPeer PRIVATE zentrav_adminserver)
  set_target_properties(DiscoveryPeer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  zentrav_add_test(DiscoveryNetnsTest SOURCES tests/DiscoveryNetnsTest.cpp LIBS zentrav_adminserver
    LABELS slow root)
  add_dependencies(DiscoveryNetnsTest DiscoveryPeer)
  target_compile_definitions(DiscoveryNetnsTest PRIVATE
    DISCOVERY_PEER="$<TARGET_FILE:DiscoveryPeer>")
endif()
