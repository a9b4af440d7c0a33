# SPDX-License-Identifier: MIT
# The host's pure functions, directly (host/tests/unit, the tests host.*):
# natively against the installed GoogleTest; in the Linux ARM64 tree against
# the one tests/ builds from Debian's sources with the cross compiler (its
# target, gtest_main, is made after this folder), run under the
# cross-compiling emulator as one test.
set(ZR_HOST_UNIT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/host_unit_test.cpp
                         ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/input_test.cpp)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  enable_testing()
  add_executable(zr_host_unit_tests ${ZR_HOST_UNIT_SOURCES})
  target_link_libraries(zr_host_unit_tests PRIVATE zr_host zr_test_support gtest_main)
  zr_gtest_program(host zr_host_unit_tests PROGRAM_TIMEOUT 600)
elseif(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest)
  if(GTest_FOUND)
    enable_testing()
    add_executable(zr_host_unit_tests ${ZR_HOST_UNIT_SOURCES})
    # The tests' own BMP builder (tests/support), for the headers.
    target_link_libraries(zr_host_unit_tests PRIVATE zr_host zr_test_support GTest::gtest_main)
    zr_gtest_program(host zr_host_unit_tests)
  endif()
endif()

# zrhost end to end (host/tests/zrhost, the tests zrhost.*): each function
# case_NAME of an area file host/tests/zrhost/AREA.py is the test zrhost.NAME,
# which that file runs (AREA.py NAME WORKDIR -- ZRHOST_COMMAND...). The
# program runs as CTest runs any executable of this build: under the
# cross-compiling emulator (Wine) for the Windows build, directly otherwise.
# zrhost gets only paths relative to its working folder, which Wine maps
# like any other.
find_program(ZR_HOST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ZR_HOST_PYTHON)
  find_program(ZR_HOST_PYTHON NAMES python3)
endif()
if(NOT ZR_HOST_PYTHON)
  message(WARNING "python3 not found: the zrhost tests are not built")
  return()
endif()

# The top level enables testing after it adds this folder.
enable_testing()
set(ZR_HOST_TEST_DIR ${CMAKE_BINARY_DIR}/host-tests)
file(GLOB ZR_HOST_AREAS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/zrhost/*.py)
# A case added to an area file is a new test: the file's content decides.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZR_HOST_AREAS})
foreach(area IN LISTS ZR_HOST_AREAS)
  file(STRINGS ${area} cases REGEX "^def case_[a-z0-9_]+\\(")
  foreach(case IN LISTS cases)
    string(REGEX REPLACE "^def case_([a-z0-9_]+)\\(.*" "\\1" case "${case}")
    add_test(NAME zrhost.${case}
             COMMAND ${ZR_HOST_PYTHON} ${area} ${case} ${ZR_HOST_TEST_DIR}
                     -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zrhost>)
    set_tests_properties(zrhost.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
  endforeach()
endforeach()
zr_label_tests()
