# Runs systemd-analyze verify on a copy of the unit UNIT whose ExecStart is
# PROGRAM; any complaint fails, warnings included.
file(READ ${UNIT} text)
string(REGEX REPLACE "ExecStart=[^\n]*" "ExecStart=${PROGRAM}" text "${text}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/ZentravService.service "${text}")
execute_process(COMMAND ${ANALYZE} verify --man=no ${WORK}/ZentravService.service
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (status ${status}):\n${out}${err}")
endif()
message(STATUS "systemd-analyze verify: no complaints about the unit")
