// SPDX-License-Identifier: MIT
// zrhost's own look at a BMP file's headers: the two stored colours of a
// bilevel file, which the module does not hand over, and the reason a file
// is refused, in words. The module's result code stays the verdict; this
// only explains it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format_plugin.h"

namespace zrhost {

struct BmpLook {
    // Set for a 1-bit file whose colour table holds two entries.
    bool hasColours = false;
    RgbQuad colours[2] = {};
    // What in the headers a reader of 40-byte, uncompressed 1-, 4-, 8- and
    // 24-bit files would refuse, or why the file is too short; "" when
    // nothing is seen.
    std::string reason;
};

// Looks at the first `n` bytes of a file of `fileSize` bytes.
BmpLook lookAtBmp(const std::uint8_t* head, std::size_t n, std::uint64_t fileSize);
// The same for a file by name (nothing when it cannot be read or is no
// regular file).
BmpLook lookAtBmpFile(const std::string& path);

// The operating system's reason a file cannot be read ("no such file", "a
// folder", "permission denied", "an empty file"; on Linux also what a name
// that is no regular file is, "a FIFO, not a regular file", found without
// opening it), or "" when it opens and has bytes.
std::string fileReason(const std::string& path);

}  // namespace zrhost
