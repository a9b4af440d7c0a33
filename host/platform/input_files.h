// SPDX-License-Identifier: MIT
// The files zrhost reads itself (a picture, a BMP file's first bytes): only
// regular files. On Linux nothing else is opened, not even to look at it: a
// FIFO without a writer or a device would hold the open or feed it forever.
// The kind of file is seen before the open, the open never waits, and the
// file opened is seen again. Windows opens the name as it always has.
// input_posix.cpp and input_win32.cpp; the length of an open file too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zrhost {

// Opens `path` to read, in binary. Null when it cannot be read: `why` then
// says what the name is instead of a regular file, in the words of zrhost's
// reasons ("a folder, not a file", "a FIFO, not a regular file"), or is
// empty, and errno holds the system's reason.
std::FILE* openInput(const std::string& path, std::string& why);

// The length of an open file; as large as can be when it cannot be told.
std::uint64_t fileLength(std::FILE* f);

}  // namespace zrhost
