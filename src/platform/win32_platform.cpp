// The operating-system layer on Windows: the Win32 file and memory calls,
// with exactly the access, sharing and creation flags the codec relies on.
#include "platform/platform.h"

#include <windows.h>

namespace zr::platform {
namespace {

HANDLE toWin(FileHandle file) noexcept { return reinterpret_cast<HANDLE>(file); }

FileHandle fromWin(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<FileHandle>(handle);
}

}  // namespace

FileHandle openForRead(const char* fileName) noexcept {
    if (fileName == nullptr) return nullptr;
    return fromWin(CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle createForWrite(const char* fileName) noexcept {
    if (fileName == nullptr) return nullptr;
    return fromWin(CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool readBlock(FileHandle file, void* buffer, std::uint32_t count,
               std::uint32_t* delivered) noexcept {
    DWORD got = 0;
    if (ReadFile(toWin(file), buffer, count, &got, nullptr) == 0) return false;
    *delivered = got;
    return true;
}

bool seekFromStart(FileHandle file, std::uint32_t distance) noexcept {
    return SetFilePointer(toWin(file), static_cast<LONG>(distance), nullptr, FILE_BEGIN) !=
           INVALID_SET_FILE_POINTER;
}

bool writeBlock(FileHandle file, const void* buffer, std::uint32_t count) noexcept {
    DWORD written = 0;
    return WriteFile(toWin(file), buffer, count, &written, nullptr) != 0;
}

bool completeWrites(FileHandle) noexcept { return true; }

void closeFile(FileHandle file) noexcept { CloseHandle(toWin(file)); }

bool deleteFile(const char* fileName) noexcept {
    return fileName != nullptr && DeleteFileA(fileName) != 0;
}

void* allocRowBuffer(std::uint32_t size) noexcept {
    // One byte at least, so that an empty row still has a block to point at.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size == 0 ? 1 : size);
    return block == nullptr ? nullptr : GlobalLock(block);
}

void freeRowBuffer(void* block) noexcept {
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

}  // namespace zr::platform
