# The version of every program and of the protocol, in one place: the main
# project takes it as project(VERSION), the fuzz project (fuzz/, a separate
# CMake project) reads the same file, and core/ turns it into the
# generated header ProductVersion.h that the code uses.
#
# Peers compare the last four characters of the version text as a decimal
# number of at least 3, so the version reads <3-9>.<two digits>.
set(ZENTRAV_VERSION 3.02)
if(NOT ZENTRAV_VERSION MATCHES "^[3-9]\\.[0-9][0-9]$")
  message(FATAL_ERROR "ZENTRAV_VERSION ${ZENTRAV_VERSION}: a version reads <3-9>.<two digits>, since peers "
    "accept a version text by its last four characters")
endif()
