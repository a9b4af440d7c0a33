// SPDX-License-Identifier: MIT
// The temporary files an output is written under, as both systems name and
// track them: the name .NAME.XXXXXX beside the target, and the files a
// terminating signal removes (entered here by the output code, removed by
// the signal or console-event handlers through removePending).
#pragma once

#include <cstddef>
#include <string>

namespace zrhost {

// The part of a target's name that its temporary name .NAME.XXXXXX keeps:
// all of `name`, or its first bytes, cut at a whole UTF-8 character, so that
// the temporary name has at most `nameMax` bytes.
std::string temporaryStem(const std::string& name, std::size_t nameMax);

// The tail of every temporary name, its six X replaced by makeTemp.
constexpr char kTempTail[] = ".XXXXXX";

// The folder of a path ("." for none) and its last name, at a slash or a
// backslash.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);

// Enters the temporary file `name`, relative to the folder descriptor
// `folder` (or the system's value for the current folder), among those a
// terminating signal removes; its slot, or -1 when none is free.
int remember(const std::string& name, int folder);
// Takes it out again.
void forget(const std::string& name, int folder);
// Removes every temporary file entered (async-signal-safe).
void removePending() noexcept;
// Removes one of them, as the system does (output_posix.cpp,
// output_win32.cpp); async-signal-safe.
void removeTemporaryFile(int folder, const char* name) noexcept;

}  // namespace zrhost
