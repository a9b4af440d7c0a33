// SPDX-License-Identifier: MIT
// Named points where a test acts between two system calls of one entry
// point, as another thread or process might: inside the POSIX backend,
// between a check and the step that relies on it, and before each open of
// a file for reading (the fault backend of the test builds). One hook, one
// source per variant: variants/system/no_pauses.cpp, where it does nothing,
// in the module; variants/faults/fault_injection.cpp, which runs what a
// test set (faults::onPause), in the test builds.
#pragma once

namespace zr::platform::faults {

enum class Pause : unsigned {
    BeforeOpen,        // before a file is opened for reading
    BeforeCreateLink,  // a new file, held, before it takes its name
    BeforeRemove,      // a delete, its file checked and held, before the name goes
    BeforeDiscard,     // a failed save's clean-up, before the name goes
    Count
};

// Where this thread passes `point`.
void pauseAt(Pause point) noexcept;

}  // namespace zr::platform::faults
