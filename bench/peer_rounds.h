// SPDX-License-Identifier: MIT
// The other libraries in the benchmark's rounds (peers.h): where the build
// has them (peer_rounds.cpp), or none (peer_rounds_none.cpp, the Windows
// builds).
#pragma once

#include "bench_common.h"
#include "harness.h"

namespace zrbench {

// Every library the benchmark knows, built or not, with the layout of the
// image it hands back, into the report.
void listLibraries(Report& report);

// For each library built in, after its checks before timing, two groups
// of rounds: PEER_loads, its load of the shape's file beside the module's
// load into that library's own layout (PEER_load, PEER_module_load), and
// PEER_saves, its save of its image beside the module's save of the
// module's image in that layout (PEER_save, PEER_module_save). A case
// whose check fails is left out, with its reason.
void libraryRounds(const Harness& h, const BenchShape& s, Report& report);

}  // namespace zrbench
