// SPDX-License-Identifier: MIT
// src/platform/: the module's bottom layer, the only place that talks to
// the operating system: this interface, the buffered file, and one whole
// backend per system behind os_backend.h (win32_backend.cpp; on POSIX
// systems posix_backend.h and its three sources), which CMake picks, under
// the variant of the build (variants/). May use the C++ library, the
// system's own API in its backends, and the public header; nothing above it.
//
// The file layer the codec runs on: open, read, seek, write, close and
// delete files by name, and allocate the one row buffer of a call. Each
// function behaves as the Win32 call given beside it, with its access,
// sharing and creation flags; the buffered file (buffered_file.cpp) adds a
// read-ahead window and a write-behind buffer, the same on every platform,
// over a thin backend per operating system (os_backend.h). The codec sees
// only this interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/copy_bytes.h"

namespace zr::platform {

// An open file; null is the invalid handle.
struct OpenFile;
using FileHandle = OpenFile*;

// What a reading handle's window holds: bytes[cursor, end) are the next
// bytes of the file (a writing handle's is empty).
struct ReadWindow {
    unsigned char* bytes = nullptr;
    std::uint32_t cursor = 0;
    std::uint32_t end = 0;
};

// What a writing handle's write-behind buffer holds: out[0, end) waits to
// go out, out[end, capacity) is free. `accepting` is false on a reading
// handle and once a write has failed.
struct WriteRoom {
    unsigned char* out = nullptr;
    std::uint32_t end = 0;
    std::uint32_t capacity = 0;
    bool accepting = false;
};

// Every open file starts with these, so that a read the window holds in
// full, or a write the buffer has room for, is an inline step of its
// caller and costs no call.
struct FileFront {
    ReadWindow window;
    WriteRoom room;
};

inline ReadWindow& windowOf(FileHandle file) noexcept {
    return reinterpret_cast<FileFront*>(file)->window;
}

inline WriteRoom& roomOf(FileHandle file) noexcept {
    return reinterpret_cast<FileFront*>(file)->room;
}

// Opens an existing file for reading, shared with other readers
// (CreateFileA: GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING). Fails while
// the file is open for writing elsewhere.
FileHandle openForRead(const char* fileName) noexcept;

// Whether the file a reading handle holds is still as its open found it
// (its size and times): false when a program that keeps none of the
// sharing rules changed it while it was read, or the look fails.
bool unchangedSinceOpen(FileHandle file) noexcept;

// Creates a file, or truncates an existing one, for writing with no sharing
// (CreateFileA: GENERIC_WRITE, share 0, CREATE_ALWAYS). Fails, leaving the
// file as it was, while the file is open anywhere else.
FileHandle createForWrite(const char* fileName) noexcept;

// The reads the window cannot serve on its own (buffered_file.cpp).
bool readBlockThrough(FileHandle file, unsigned char* to, std::uint32_t count,
                      std::uint32_t* delivered) noexcept;
const unsigned char* readViewThrough(FileHandle file, unsigned char* scratch,
                                     std::uint32_t count) noexcept;

// Reads up to `count` bytes. False when the read fails; otherwise
// `*delivered` holds the bytes read, fewer than `count` only at end of file.
inline bool readBlock(FileHandle file, void* buffer, std::uint32_t count,
                      std::uint32_t* delivered) noexcept {
    ReadWindow& w = windowOf(file);
    auto* to = static_cast<unsigned char*>(buffer);
    if (count <= w.end - w.cursor) [[likely]] {
        const std::uint32_t at = w.cursor;
        w.cursor = at + count;
        *delivered = count;
        copyBytes(to, w.bytes + at, count);
        return true;
    }
    return readBlockThrough(file, to, count, delivered);
}

// Reads exactly `count` bytes and shows where they are: inside the window
// when it holds them all, otherwise in `scratch` (room for `count` bytes),
// which the read fills. Null when the read fails or comes short, as for
// readExactly. The bytes stay valid until the next call on the handle.
inline const unsigned char* readView(FileHandle file, unsigned char* scratch,
                                     std::uint32_t count) noexcept {
    ReadWindow& w = windowOf(file);
    // A writing handle has no window at all.
    if (count <= w.end - w.cursor && w.bytes != nullptr) [[likely]] {
        const unsigned char* at = w.bytes + w.cursor;
        w.cursor += count;
        return at;
    }
    return readViewThrough(file, scratch, count);
}

// Reads exactly `count` bytes: false when the read fails or comes short.
inline bool readExactly(FileHandle file, void* buffer, std::uint32_t count) noexcept {
    std::uint32_t delivered = 0;
    return readBlock(file, buffer, count, &delivered) && delivered == count;
}

// Shows the next whole blocks of `count` bytes that the window holds, at
// most `most` of them, and moves past them: `*blocks` gets how many (0 when
// the window holds less than one block, and nothing moves). Costs no call;
// a caller reads on with readView when it gets none.
inline const unsigned char* viewHeldBlocks(FileHandle file, std::uint32_t count, std::uint64_t most,
                                           std::uint32_t* blocks) noexcept {
    ReadWindow& w = windowOf(file);
    const std::uint32_t held = w.end - w.cursor;
    std::uint64_t whole = count == 0 ? most : held / count;
    if (whole > most) whole = most;
    const unsigned char* at = w.bytes + w.cursor;
    *blocks = static_cast<std::uint32_t>(whole);
    w.cursor += static_cast<std::uint32_t>(whole) * count;
    return at;
}

// Reading rows straight into their place in memory, past the window, for
// rows wide enough that this wins (directRowsFrom).
//
// A row is `rowLength` file bytes, of which the first `keep` go to memory
// and the rest, at most kRowDiscardBytes, are dropped. The first row goes
// to `first`, each next one `step` bytes further on (negative: before).
constexpr std::uint32_t kRowDiscardBytes = 16;
struct RowRun {
    unsigned char* first;
    std::ptrdiff_t step;
    std::uint32_t keep;
    std::uint32_t rowLength;
};

// The narrowest `rowLength` that readRowsInto serves better than the window
// on this system, for rows in file order (a run of them is one block of
// memory: step == keep == rowLength) or for others. Never while a benchmark
// tree's switch says so (variants/bench/window_rows.h).
std::uint32_t directRowsFrom(bool fileOrder) noexcept;

// Reads the next rows of `run`, at most `most` of them and at most the
// window's size in all (one row at least), what the window still holds
// first: `*asked` gets the rows this call read, `*delivered` the rows that
// arrived whole (fewer only at end of file; the bytes of a part row may
// already lie in memory). False when a read fails. The row buffer and
// window stay the only memory a load holds: the rows go to the caller's.
bool readRowsInto(FileHandle file, const RowRun& run, std::uint64_t most, std::uint32_t* asked,
                  std::uint32_t* delivered) noexcept;

// Sets the position `distance` bytes from the start (SetFilePointer,
// FILE_BEGIN, no high part). A distance that is negative as a signed 32-bit
// number fails; a position past the end of the file succeeds.
bool seekFromStart(FileHandle file, std::uint32_t distance) noexcept;

// The writes the buffer cannot take on its own (buffered_file.cpp).
bool writeBlockThrough(FileHandle file, const unsigned char* from, std::uint32_t count) noexcept;

// Accepts a whole block for writing (WriteFile), or fails. Blocks may be
// held back: only completeWrites() says that they reached the file.
inline bool writeBlock(FileHandle file, const void* buffer, std::uint32_t count) noexcept {
    WriteRoom& w = roomOf(file);
    const auto* from = static_cast<const unsigned char*>(buffer);
    if (w.accepting && count <= w.capacity - w.end) [[likely]] {
        const std::uint32_t at = w.end;
        w.end = at + count;
        copyBytes(w.out + at, from, count);
        return true;
    }
    return writeBlockThrough(file, from, count);
}

// Room for the next `count` bytes in the write-behind buffer, when it has
// it: the caller fills all `count` bytes, which then count as written, as
// if by writeBlock. Null when the buffer has no room for them, or the
// handle takes no more writes: the caller writes the block with writeBlock
// (which refuses it on such a handle).
inline unsigned char* writeSpace(FileHandle file, std::uint32_t count) noexcept {
    WriteRoom& w = roomOf(file);
    // An accepting handle always has its buffer; the test says so outright.
    if (!w.accepting || w.out == nullptr || count > w.capacity - w.end) return nullptr;
    unsigned char* at = w.out + w.end;
    w.end += count;
    return at;
}

// Makes every byte that writeBlock accepted reach the file; false when any
// of them could not be written.
bool completeWrites(FileHandle file) noexcept;

// Closes the handle (CloseHandle), sending out what a writing handle still
// holds; the outcome is not reported.
void closeFile(FileHandle file) noexcept;

// Deletes the file that a handle of createForWrite holds, through the
// handle, and closes it (os_backend.h: discard): that file, never another
// that has taken its name meanwhile. What the handle still holds is not sent
// out. A delete that the backend refuses before it begins (the test builds'
// fault backend refuses so) leaves the handle to close as closeFile closes
// it. `fileName` is the name it was created by.
void discardFile(FileHandle file, const char* fileName) noexcept;

// Deletes a file by name (DeleteFileA). Only a regular file, or a symbolic
// link itself, is ever removed; never a read-only file or an open one.
bool deleteFile(const char* fileName) noexcept;

// Whether this process may write a file of `bytes` bytes at all: false when
// a limit on the size of the files it writes (RLIMIT_FSIZE on POSIX
// systems) would stop it short. Windows sets no such limit.
bool fileSizeAllowed(std::uint64_t bytes) noexcept;

// The row buffer: GlobalAlloc(GMEM_FIXED) + GlobalLock, released through
// GlobalHandle, GlobalUnlock and GlobalFree. A size of 0 gives a valid,
// empty block. Null when the memory cannot be had.
void* allocRowBuffer(std::uint32_t size) noexcept;
void freeRowBuffer(void* block) noexcept;

}  // namespace zr::platform
