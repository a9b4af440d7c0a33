// SPDX-License-Identifier: MIT
// The thin operating-system backend under the buffered file: one function
// per system call the module makes, with no buffering and no position of its
// own. On Windows each is the Win32 call with the flags given beside it; on
// POSIX systems it is our emulation of that call. The buffered file is the
// only caller, through the variant of its build (variants/*/chosen_backend.h);
// the codec never sees this layer.
#pragma once

#include <cstdint>

namespace zr::platform::os {

// A handle of the operating system: a HANDLE on Windows, a descriptor on
// POSIX systems; kNoFile is the invalid one.
using Handle = std::intptr_t;
constexpr Handle kNoFile = -1;

// What an open for reading learnt of the file with no call of its own
// (POSIX systems: the status it checked the file by, under its lock): the
// size (kUnknownSize where it did not learn it), and the modification and
// change times, in seconds and nanoseconds (zero where it did not). A reader
// asks for no more than that size, and reads on past it only when it needs
// more bytes than the file had.
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
struct FileState {
    std::uint64_t size = kUnknownSize;
    std::int64_t modified[2] = {0, 0};
    std::int64_t changed[2] = {0, 0};
};

// CreateFileA(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING). Shared with
// other readers; fails while the file is open for writing elsewhere. Never
// waits for a writer of a pipe; only a regular file can be opened.
Handle openRead(const char* fileName, FileState* state) noexcept;

// Whether the file a reading handle holds is still as its open found it
// (`opened`): the same size and times. A program that writes the file in
// place without taking the module's locks changes them; nothing can keep
// such a program out on POSIX systems, but a load that it changed is then
// refused. Windows: true with no call, since the read sharing keeps every
// writer out while the file is open.
bool unchangedSince(Handle file, const FileState& opened) noexcept;

// CreateFileA(GENERIC_WRITE | DELETE, share 0, CREATE_ALWAYS). Fails,
// leaving the file as it was, while the file is open anywhere else; the
// DELETE access is for discard() alone, and changes nothing others see.
Handle createWrite(const char* fileName) noexcept;

// ReadFile at the file position: false when the read fails; otherwise
// `*delivered` holds the bytes read, fewer than `count` only at end of file
// (however many system reads that takes).
bool read(Handle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) noexcept;

// One stretch of memory that a scattered read fills.
struct Span {
    void* to;
    std::uint32_t count;
};

// One read from the file position into `spans[0, count)` in turn, as a
// read of their total: false when the read fails; otherwise `*delivered`
// holds the bytes read, fewer than the total only at end of file. POSIX
// systems: readv(), as few calls as the kernel allows; Windows: one
// ReadFile per span (the module gives it one, a run of rows in file order).
bool readSpans(Handle file, const Span* spans, std::uint32_t count,
               std::uint32_t* delivered) noexcept;

// The narrowest file row, in bytes, that a load reads straight into the
// image rather than through the read-ahead window, measured on each system:
// for rows that lie in the image one after the other in file order
// (`fileOrder`), and for rows anywhere else. kNeverDirect where the window
// always wins.
constexpr std::uint32_t kNeverDirect = 0xFFFFFFFFu;
std::uint32_t directRowsFrom(bool fileOrder) noexcept;

// SetFilePointer(FILE_BEGIN, no high part): a distance that is negative as a
// signed 32-bit number fails, as does a seek on a file that cannot seek; a
// position past the end succeeds.
bool seek(Handle file, std::uint32_t distance) noexcept;

// WriteFile at the file position: the whole block, or false.
bool write(Handle file, const void* buffer, std::uint32_t count) noexcept;

// CloseHandle; the outcome is not reported.
void close(Handle file) noexcept;

// Deletes the file that a handle of createWrite holds, through the handle
// (SetFileInformationByHandle: FILE_DISPOSITION_INFO), then closes it: that
// file, wherever it now lies and whatever its permissions, never another
// that has taken its name. `fileName` is the name it was created by, for a
// system that cannot name a file from its handle. Gone when it went, Kept
// when the system kept it; the handle is closed either way. Refused: the
// call was turned away before it began, the handle still open for the
// caller to close (the test builds' fault backend refuses so).
enum class Discarded : unsigned char { Gone, Kept, Refused };
Discarded discard(Handle file, const char* fileName) noexcept;

// DeleteFileA: only a regular file, or a symbolic link itself, is removed,
// never a read-only file, never a file that is open, never a link that leads
// nowhere or to a folder.
bool remove(const char* fileName) noexcept;

// False when the system's limit on the size of the files this process
// writes is below `bytes`; a write past it would raise a signal (SIGXFSZ)
// on POSIX systems. Always true on Windows, which has no such limit.
bool sizeAllowed(std::uint64_t bytes) noexcept;

// GlobalAlloc(GMEM_FIXED) + GlobalLock; GlobalHandle, GlobalUnlock and
// GlobalFree. A size of 0 gives a valid, empty block.
void* allocBlock(std::uint32_t size) noexcept;
void freeBlock(void* block) noexcept;

}  // namespace zr::platform::os
