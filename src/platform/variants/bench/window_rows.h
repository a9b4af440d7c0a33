// SPDX-License-Identifier: MIT
// The benchmark's switch, in the module of a benchmark tree alone
// (ZR_BUILD_BENCH): besides the six entry points that module exports
//
//   extern "C" void ZRBench_SetWindowRowsOnly(int on);
//
// which a benchmark finds by name (dlsym, GetProcAddress). While `on` is
// nonzero, every load of the module reads all its rows through the
// read-ahead window, as if no row were wide enough to go straight into the
// image (directRowsFrom answers kNeverDirect): the row path that the direct
// reads are measured against, in the same process and the same round. 0
// gives the module its own choice back. It holds for the whole process,
// from the next load on, and changes nothing else. The shipped module has
// no such name.
#pragma once

extern "C" void ZRBench_SetWindowRowsOnly(int on);

namespace zr::platform::bench {

// Whether the switch is on now.
bool windowRowsOnly() noexcept;

}  // namespace zr::platform::bench
