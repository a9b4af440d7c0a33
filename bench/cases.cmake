# SPDX-License-Identifier: MIT
# zr_bench_cases_header(JSON HEADER): writes the shapes of the benchmark's
# table (bench/cases.json) as a C++ header for the programs, which read no
# JSON themselves: the shapes, then the 8-bit sweep files (names
# sweep8_WIDTH, each of the sweep's bytes). The goals are the goal table's
# (bench/goal_table.py), not the programs'. A change of the table
# configures the tree again.
function(zr_bench_cases_header json header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json})
  file(READ ${json} cases)
  set(rows "")
  string(JSON count LENGTH "${cases}" shapes)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${cases}" shapes ${i} name)
    string(JSON bits GET "${cases}" shapes ${i} bits)
    string(JSON width GET "${cases}" shapes ${i} width)
    string(JSON height GET "${cases}" shapes ${i} height)
    string(APPEND rows "    {\"${name}\", ${bits}u, ${width}u, ${height}u},\n")
  endforeach()
  set(sweep "")
  string(JSON sweep_bits GET "${cases}" sweep bits)
  string(JSON sweep_bytes GET "${cases}" sweep bytes)
  string(JSON count LENGTH "${cases}" sweep widths)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON width GET "${cases}" sweep widths ${i})
    math(EXPR height "${sweep_bytes} * 8 / (${width} * ${sweep_bits})")
    string(APPEND sweep "    {\"sweep${sweep_bits}_${width}\", ${sweep_bits}u, ${width}u, ${height}u},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT [=[
// Made by bench/cases.cmake from bench/cases.json; edit the table, not this.
#pragma once

#include "bench_common.h"

namespace zrbench::cases {

inline const BenchShape kShapes[] = {
@rows@};

inline const BenchShape kSweep[] = {
@sweep@};

}  // namespace zrbench::cases
]=] @ONLY)
endfunction()
