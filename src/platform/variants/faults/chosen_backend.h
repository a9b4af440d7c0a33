// SPDX-License-Identifier: MIT
// The backend under the buffered file of the test builds: the system's own
// calls (os_backend.h), each counted and, where a test planned it, failed
// before it reaches the system, with the handles and row buffers counted,
// and a pause point before each open for reading (fault_injection.h). What
// is not written here (the sizes and the direct-row widths) is the
// system's own.
#pragma once

#include "fault_injection.h"
#include "platform/os_backend.h"

namespace zr::platform::backend {

using namespace os;

inline Handle openRead(const char* fileName, FileState* state) noexcept {
    faults::pauseAt(faults::Pause::BeforeOpen);
    *state = FileState{};
    if (faults::shouldFail(faults::Op::Open)) return kNoFile;
    const Handle handle = os::openRead(fileName, state);
    if (handle != kNoFile) faults::noteOpened(1);
    return handle;
}

inline Handle createWrite(const char* fileName) noexcept {
    if (faults::shouldFail(faults::Op::Create)) return kNoFile;
    const Handle handle = os::createWrite(fileName);
    if (handle != kNoFile) faults::noteOpened(1);
    return handle;
}

inline bool read(Handle file, void* to, std::uint32_t count, std::uint32_t* delivered) noexcept {
    return !faults::shouldFail(faults::Op::Read) && os::read(file, to, count, delivered);
}

inline bool readSpans(Handle file, const Span* spans, std::uint32_t count,
                      std::uint32_t* delivered) noexcept {
    return !faults::shouldFail(faults::Op::Read) && os::readSpans(file, spans, count, delivered);
}

inline bool unchangedSince(Handle file, const FileState& opened) noexcept {
    return !faults::shouldFail(faults::Op::Look) && os::unchangedSince(file, opened);
}

inline bool seek(Handle file, std::uint32_t distance) noexcept {
    return !faults::shouldFail(faults::Op::Seek) && os::seek(file, distance);
}

inline bool write(Handle file, const void* from, std::uint32_t count) noexcept {
    return !faults::shouldFail(faults::Op::Write) && os::write(file, from, count);
}

inline void close(Handle file) noexcept {
    (void)faults::shouldFail(faults::Op::Close);  // counted; a close cannot fail
    os::close(file);
    faults::noteOpened(-1);
}

// A planned fault refuses the delete with the handle still open, as a
// system would that refused it: the buffered file then closes the handle.
inline Discarded discard(Handle file, const char* fileName) noexcept {
    if (faults::shouldFail(faults::Op::Delete)) return Discarded::Refused;
    (void)faults::shouldFail(faults::Op::Close);  // counted as the close it also is
    const Discarded outcome = os::discard(file, fileName);
    faults::noteOpened(-1);
    return outcome;
}

inline bool remove(const char* fileName) noexcept {
    return !faults::shouldFail(faults::Op::Delete) && os::remove(fileName);
}

inline void* allocBlock(std::uint32_t size) noexcept {
    if (faults::shouldFail(faults::Op::Alloc)) return nullptr;
    void* block = os::allocBlock(size);
    if (block != nullptr) faults::noteRowBuffer(1);
    return block;
}

inline void freeBlock(void* block) noexcept {
    os::freeBlock(block);
    faults::noteRowBuffer(-1);
}

}  // namespace zr::platform::backend
