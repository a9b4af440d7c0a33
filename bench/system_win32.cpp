// SPDX-License-Identifier: MIT
// The benchmark's system calls on Windows, with the flags the module's own
// calls use.
#include <windows.h>

#include <limits>

#include "system.h"

namespace zrbench::sys {
namespace {

HANDLE openShared(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool readAll(HANDLE h, std::uint8_t* to, std::size_t count) {
    if (count > std::numeric_limits<DWORD>::max()) return false;
    DWORD got = 0;
    return ReadFile(h, to, static_cast<DWORD>(count), &got, nullptr) != 0 && got == count;
}

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

const char* name() { return "windows"; }

void* loadLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* exportOf(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

OpenFile::OpenFile(const std::string& path) : handle_(reinterpret_cast<std::intptr_t>(openShared(path))) {}
OpenFile::~OpenFile() {
    if (isOpen()) CloseHandle(toHandle(handle_));
}
bool OpenFile::isOpen() const { return toHandle(handle_) != INVALID_HANDLE_VALUE; }
bool OpenFile::readAt(std::uint64_t offset, std::uint8_t* to, std::size_t count) const {
    if (offset > 0x7FFFFFFFu) return false;
    const auto distance = static_cast<LONG>(offset);
    return SetFilePointer(toHandle(handle_), distance, nullptr, FILE_BEGIN) == static_cast<DWORD>(distance) &&
           readAll(toHandle(handle_), to, count);
}

bool openReadClose(const std::string& path, std::uint8_t* to, std::size_t count) {
    const HANDLE h = openShared(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = readAll(h, to, count);
    CloseHandle(h);
    return ok;
}

bool threeOpens(const std::string& path) {
    for (int i = 0; i < 3; ++i) {
        const HANDLE h = openShared(path);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
    }
    return true;
}

bool createWriteClose(const std::string& path, const std::uint8_t* from, std::size_t count) {
    if (count > std::numeric_limits<DWORD>::max()) return false;
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, from, static_cast<DWORD>(count), &put, nullptr) != 0 && put == count;
    CloseHandle(h);
    return ok;
}

}  // namespace zrbench::sys
