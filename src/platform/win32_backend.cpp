// SPDX-License-Identifier: MIT
// The operating-system backend on Windows: the Win32 file and memory calls,
// with exactly the access, sharing and creation flags the module relies on.
#include "platform/os_backend.h"

#include <windows.h>

namespace zr::platform::os {
namespace {

HANDLE toWin(Handle file) noexcept { return reinterpret_cast<HANDLE>(file); }

Handle fromWin(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<Handle>(handle);
}

}  // namespace

Handle openRead(const char* fileName, FileState* state) noexcept {
    // The size would cost a call of its own (GetFileSizeEx), more than the
    // read past the end that it saves.
    *state = FileState{};
    if (fileName == nullptr) return kNoFile;
    return fromWin(CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

// FILE_SHARE_READ alone keeps every writer out while the file is open.
bool unchangedSince(Handle /*file*/, const FileState& /*opened*/) noexcept { return true; }

Handle createWrite(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    // DELETE access as well, for discard(); with no sharing, others see the
    // file as before. Where the right to delete is not granted, the file is
    // written all the same, and a failed save's delete fails as it would.
    HANDLE file = CreateFileA(fileName, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return fromWin(file);
}

bool read(Handle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) noexcept {
    DWORD got = 0;
    if (ReadFile(toWin(file), buffer, count, &got, nullptr) == 0) return false;
    *delivered = got;
    return true;
}

bool readSpans(Handle file, const Span* spans, std::uint32_t count,
               std::uint32_t* delivered) noexcept {
    // One ReadFile a span; a span it fills in part is the end of the file.
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        DWORD got = 0;
        if (ReadFile(toWin(file), spans[i].to, spans[i].count, &got, nullptr) == 0) return false;
        done += got;
        if (got < spans[i].count) break;
    }
    *delivered = done;
    return true;
}

// Only a run of rows in file order is one ReadFile; rows anywhere else
// would take one ReadFile each, which costs far more than the window's
// copy. Measured under Wine 8 (64-bit DLL, ZR_BENCH_SWEEP=1
// scripts/bench_wine.sh win64 2, the cases of a file interleaved, against
// the window-only module of the same run): a run in file order wins at
// every width, direct / window 0.83x for the 4-byte rows of the bilevel
// 32 x 1,000,000 file, 0.91x for the 24-byte rows of 7 x 1,000,000, and
// for 8-bit files of 16 MiB 0.94x at 32-byte rows, 0.68x at 64, 0.76x at
// 128, 0.82x at 256, 0.86x at 512, 0.80x at 1 KiB, 0.79x at 4 KiB.
std::uint32_t directRowsFrom(bool fileOrder) noexcept { return fileOrder ? 1 : kNeverDirect; }

bool seek(Handle file, std::uint32_t distance) noexcept {
    return SetFilePointer(toWin(file), static_cast<LONG>(distance), nullptr, FILE_BEGIN) !=
           INVALID_SET_FILE_POINTER;
}

bool write(Handle file, const void* buffer, std::uint32_t count) noexcept {
    // A write that takes fewer bytes than it was given has failed, whatever
    // WriteFile itself returns.
    DWORD written = 0;
    return WriteFile(toWin(file), buffer, count, &written, nullptr) != 0 && written == count;
}

void close(Handle file) noexcept { CloseHandle(toWin(file)); }

Discarded discard(Handle file, const char* /*fileName*/) noexcept {
    // The file this handle holds goes when the handle closes, whatever name
    // now leads to it.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool marked = SetFileInformationByHandle(toWin(file), FileDispositionInfo,
                                                   &disposition, sizeof disposition) != 0;
    CloseHandle(toWin(file));
    return marked ? Discarded::Gone : Discarded::Kept;
}

bool remove(const char* fileName) noexcept {
    return fileName != nullptr && DeleteFileA(fileName) != 0;
}

bool sizeAllowed(std::uint64_t /*bytes*/) noexcept { return true; }

void* allocBlock(std::uint32_t size) noexcept {
    // One byte at least, so that an empty row still has a block to point at.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size == 0 ? 1 : size);
    return block == nullptr ? nullptr : GlobalLock(block);
}

void freeBlock(void* block) noexcept {
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

}  // namespace zr::platform::os
