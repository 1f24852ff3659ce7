# Robustness tests of the service as a program: SIGKILL at random moments
# while tables are written, protocol abuse by many clients, a full disk.
# They start the built ZentravService, so it must exist first.
if(ZENTRAV_BUILD_TESTS)
  # The full-disk test mounts a small tmpfs, which needs root.
  set(CrashSafetyTest_LABELS slow)
  set(ProtocolAbuseTest_LABELS slow)
  set(FullDiskTest_LABELS slow root)
  foreach(test CrashSafetyTest ProtocolAbuseTest FullDiskTest)
    zentrav_add_test(${test} SOURCES tests/${test}.cpp LIBS zentrav_protocol zentrav_shared Threads::Threads
      LABELS ${${test}_LABELS})
    add_dependencies(${test} ZentravService)
    if(ZENTRAV_SANITIZE)
      target_compile_definitions(${test} PRIVATE ZENTRAV_SANITIZED=1)
    endif()
  endforeach()
endif()
