# SPDX-License-Identifier: MIT
# The host's pure functions, directly: natively against the installed
# GoogleTest; in the Linux ARM64 tree against the one tests/ builds from
# Debian's sources with the cross compiler (its target, gtest_main, is made
# after this folder), run under the cross-compiling emulator as one test.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  enable_testing()
  add_executable(zr_host_unit_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/host_unit_test.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/input_test.cpp)
  target_link_libraries(zr_host_unit_tests PRIVATE zr_host zr_test_support gtest_main)
  add_test(NAME zr_host_unit_tests COMMAND zr_host_unit_tests)
  set_tests_properties(zr_host_unit_tests PROPERTIES TIMEOUT 600)
elseif(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest)
  if(GTest_FOUND)
    enable_testing()
    include(GoogleTest)
    add_executable(zr_host_unit_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/host_unit_test.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/input_test.cpp)
    # The tests' own BMP builder (tests/support), for the headers.
    target_link_libraries(zr_host_unit_tests PRIVATE zr_host zr_test_support GTest::gtest_main)
    gtest_discover_tests(zr_host_unit_tests DISCOVERY_TIMEOUT 60)
  endif()
endif()

# Tests of zrhost on the bundled samples, run by check_zrhost.py. The program
# runs as CTest runs any executable of this build: under the cross-compiling
# emulator (Wine) for the Windows build, directly otherwise. zrhost gets only
# paths relative to its working folder, which Wine maps like any other.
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
foreach(case info load load_refused usage cancel convert convert_pictures pillow pnm png outputs signals names policy
             bilevel reasons inputs cli resolution loading unicode sharing)
  add_test(NAME zrhost.${case}
           COMMAND ${ZR_HOST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_zrhost.py ${case}
                   ${ZR_HOST_TEST_DIR} -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zrhost>)
  set_tests_properties(zrhost.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endforeach()
