// SPDX-License-Identifier: MIT
// What the benchmark does with the system's own calls, one file per system
// (system_posix.cpp, system_win32.cpp): loading the module as a host
// loads it, and the file calls of the limits a load and a save are
// measured against. Each limit is one call of the system's, with no
// buffering of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrbench::sys {

// The system whose goals a run is held to: "linux" or "windows".
const char* name();

// The library at `path`, loaded as a host loads it (dlopen, LoadLibraryA),
// and one of its exports by name; null when either is missing.
void* loadLibrary(const std::string& path);
void* exportOf(void* library, const char* name);

// A file held open for reading for the length of a case.
class OpenFile {
public:
    explicit OpenFile(const std::string& path);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool isOpen() const;
    // One read (pread; SetFilePointer + ReadFile) of `count` bytes from
    // `offset` into `to`: false unless all of them came.
    bool readAt(std::uint64_t offset, std::uint8_t* to, std::size_t count) const;

private:
    std::intptr_t handle_;
};

// Open + one read of `count` bytes into `to` + close.
bool openReadClose(const std::string& path, std::uint8_t* to, std::size_t count);

// The opens a load makes, without their reads: three times the open for
// reading with read sharing as the module makes it, and its close. Windows:
// CreateFileA(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING) and CloseHandle;
// POSIX systems: the module's emulation of it, through the functions its
// backend opens with (src/platform/posix_files.h): the regular-file open,
// the shared whole-file lock and the check that the name still leads to
// the file held.
bool threeOpens(const std::string& path);

// Create (or truncate) + one write of `count` bytes + close.
bool createWriteClose(const std::string& path, const std::uint8_t* from, std::size_t count);

}  // namespace zrbench::sys
