// SPDX-License-Identifier: MIT
// A test seam between the buffered file and the operating-system backend, on
// every platform: make the Nth system call of one kind fail before it is
// made, so that tests can walk every fault point of a call. Built only into
// the test copy of the codec (ZR_FAULT_INJECTION); the shipped module has
// none of it. The counters belong to the calling thread.
#pragma once

#include <cstdint>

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

// Named points where a test acts between two system calls of one entry
// point, as another thread or process might: before each open of a file for
// reading (the buffered file), and inside the POSIX backend between a check
// and the step that relies on it. The shipped module has no such points.
enum class Pause : unsigned {
    BeforeOpen,        // before a file is opened for reading
    BeforeCreateLink,  // a new file, held, before it takes its name
    BeforeRemove,      // a delete, its file checked and held, before the name goes
    BeforeDiscard,     // a failed save's clean-up, before the name goes
    Count
};
using PauseAction = void (*)(void* context);

// Runs `action(context)` at every pass of this thread through `point` from
// now on; a null action clears it. reset() clears them all.
void onPause(Pause point, PauseAction action, void* context) noexcept;

#ifdef ZR_FAULT_INJECTION
void pauseAt(Pause point) noexcept;
#else
inline void pauseAt(Pause /*point*/) noexcept {}
#endif

// Consulted by the buffered file before each backend call.
bool shouldFail(Op op) noexcept;
void noteOpened(int delta) noexcept;
void noteRowBuffer(int delta) noexcept;

}  // namespace zr::platform::faults
