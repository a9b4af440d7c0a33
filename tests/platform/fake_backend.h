// SPDX-License-Identifier: MIT
// A scripted stand-in for the operating-system backend: files in memory, a
// log of every call the buffered file makes, and one planned failure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakeos {

using Bytes = std::vector<std::uint8_t>;

struct Backend {
    std::map<std::string, Bytes> files;
    // Every call, as "open", "create", "read@0+4096" (position and count),
    // "seek 14", "write@0+1110", "close", "discard NAME", "remove", "alloc 40", "free".
    std::vector<std::string> calls;
    // The 1-based index, in `calls`, of the call that fails; 0 for none.
    std::size_t failAt = 0;
    // Whether an open tells the file's size, as the POSIX backend's does.
    bool reportsSizes = false;
    // Handles given out and not yet closed.
    int openHandles = 0;
};

// The backend the buffered file of this test program runs on.
Backend& backend();
// Clears files, log, planned failure and handle count.
void reset();

}  // namespace fakeos
