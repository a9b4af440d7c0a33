// SPDX-License-Identifier: MIT
// The files zrhost reads itself (a picture, a BMP file's first bytes): only
// regular files. On Linux nothing else is opened, not even to look at it: a
// FIFO without a writer or a device would hold the open or feed it forever.
// The kind of file is seen before the open, the open never waits, and the
// file opened is seen again. Windows opens the name as it always has.
#pragma once

#include <cstdio>
#include <string>

namespace zrhost {

// Opens `path` to read, in binary. Null when it cannot be read: `why` then
// says what the name is instead of a regular file, in the words of zrhost's
// reasons ("a folder, not a file", "a FIFO, not a regular file"), or is
// empty, and errno holds the system's reason.
std::FILE* openInput(const std::string& path, std::string& why);

}  // namespace zrhost
