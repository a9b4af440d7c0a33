# SPDX-License-Identifier: MIT
# The names of the tests. Every CTest entry is AREA.NAME and carries the
# label AREA, where AREA is the folder of its sources (the index in
# docs/testing.md lists them), so that `ctest -R '^AREA\.'` or
# `ctest -L '^AREA$'` picks one area in every tree.
include(GoogleTest)

# zr_gtest_program(AREA PROGRAM [WORKING_DIRECTORY DIR] [CASE_TIMEOUT SECONDS]
#                  [PROGRAM_TIMEOUT SECONDS])
# The cases of a GoogleTest program. Natively each case is a test of its own,
# AREA.SUITE.CASE, found by listing the program's cases after the build; a
# cross build runs the whole program under the emulator as the one test
# AREA.PROGRAM. CASE_TIMEOUT bounds each case of a native tree,
# PROGRAM_TIMEOUT the whole program in a cross tree.
function(zr_gtest_program area program)
  cmake_parse_arguments(PARSE_ARGV 2 ZR "" "WORKING_DIRECTORY;CASE_TIMEOUT;PROGRAM_TIMEOUT" "")
  if(NOT ZR_WORKING_DIRECTORY)
    set(ZR_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${area}.${program} COMMAND ${program} WORKING_DIRECTORY ${ZR_WORKING_DIRECTORY})
    set_tests_properties(${area}.${program} PROPERTIES LABELS ${area})
    if(ZR_PROGRAM_TIMEOUT)
      set_tests_properties(${area}.${program} PROPERTIES TIMEOUT ${ZR_PROGRAM_TIMEOUT})
    endif()
  else()
    set(timeout)
    if(ZR_CASE_TIMEOUT)
      set(timeout TIMEOUT ${ZR_CASE_TIMEOUT})
    endif()
    gtest_discover_tests(${program} TEST_PREFIX ${area}. WORKING_DIRECTORY ${ZR_WORKING_DIRECTORY}
                         DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${area} ${timeout})
  endif()
endfunction()

# zr_label_tests(): each test the calling folder has added so far must be
# named AREA.NAME (anything else stops the configure step) and gets the
# label AREA. (The cases zr_gtest_program finds after the build get theirs
# from it.)
function(zr_label_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "^([a-z][a-z0-9_]*)\\.[A-Za-z0-9_]+$")
      message(FATAL_ERROR "the test '${test}' is not named AREA.NAME (see docs/testing.md)")
    endif()
    set_tests_properties(${test} PROPERTIES LABELS ${CMAKE_MATCH_1})
  endforeach()
endfunction()
