// SPDX-License-Identifier: MIT
// What a test of the test builds asks of their backend (chosen_backend.h
// beside this file, around the system's own): make the Nth system call of
// one kind fail before it is made, so that tests can walk every fault point
// of a call; count the calls, the open handles and the row buffers; and act
// at the named pause points (platform/pause_points.h). The shipped module
// has none of it. The counters belong to the calling thread.
#pragma once

#include <cstdint>

#include "platform/pause_points.h"

namespace zr::platform::faults {

// Look is a load's last look at the file's state (unchangedSinceOpen).
enum class Op : unsigned { Open, Create, Read, Seek, Write, Close, Delete, Alloc, Look, Count };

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

using PauseAction = void (*)(void* context);

// Runs `action(context)` at every pass of this thread through `point` from
// now on; a null action clears it. reset() clears them all.
void onPause(Pause point, PauseAction action, void* context) noexcept;

// Consulted by the fault backend before each call of the system's.
bool shouldFail(Op op) noexcept;
void noteOpened(int delta) noexcept;
void noteRowBuffer(int delta) noexcept;

}  // namespace zr::platform::faults
