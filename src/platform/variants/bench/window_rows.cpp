// SPDX-License-Identifier: MIT
#include "window_rows.h"

#include <atomic>

namespace {

std::atomic<bool> gWindowRowsOnly{false};

}  // namespace

// Exported by name (the benchmark tree's export list adds it), with the C
// calling convention on every system.
extern "C" __attribute__((visibility("default"))) void ZRBench_SetWindowRowsOnly(int on) {
    gWindowRowsOnly.store(on != 0, std::memory_order_relaxed);
}

namespace zr::platform::bench {

bool windowRowsOnly() noexcept { return gWindowRowsOnly.load(std::memory_order_relaxed); }

}  // namespace zr::platform::bench
