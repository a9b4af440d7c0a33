// SPDX-License-Identifier: MIT
// A test seam between the buffered file and the operating-system backend, on
// every platform: make the Nth system call of one kind fail before it is
// made, so that tests can walk every fault point of a call. Built only into
// the test copy of the codec (ZR_FAULT_INJECTION); the shipped module has
// none of it. The counters belong to the calling thread.
#pragma once

#include <cstdint>

namespace zr::platform::faults {

enum class Op : unsigned { Open, Create, Read, Seek, Write, Close, Delete, Alloc, Count };

// Makes the `nth` (1-based) call of `op` from now on fail; 0 disables it.
// Alloc is the row buffer's allocation; Close is counted but cannot fail.
void failNth(Op op, std::uint64_t nth) noexcept;

// Clears every counter and every planned failure of this thread.
void reset() noexcept;

// Calls of `op` made on this thread since the last reset.
std::uint64_t calls(Op op) noexcept;

// Handles opened or created and not yet closed, and row buffers allocated and
// not yet freed, on this thread since the last reset.
std::int64_t openFiles() noexcept;
std::int64_t liveRowBuffers() noexcept;

// Consulted by the buffered file before each backend call.
bool shouldFail(Op op) noexcept;
void noteOpened(int delta) noexcept;
void noteRowBuffer(int delta) noexcept;

}  // namespace zr::platform::faults
