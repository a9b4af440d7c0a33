// SPDX-License-Identifier: MIT
// The POSIX backend (posix_backend.h): opening for reading, under the reader's
// lock, and the calls on an open handle.
//
// - A read delivers the whole count unless the file ends first; a seek
//   fails for a distance that is negative as a signed 32-bit number; a
//   write completes its block or fails.
#include "platform/posix_backend.h"

#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zr::platform::os {
namespace {

using emulation::folderOf;
using emulation::handleOf;
using emulation::nameLeadsTo;
using emulation::toFd;
using posix::Descriptor;
using posix::lockWholeFile;
using posix::openRegular;
using posix::sameFile;
using posix::statHeld;

}  // namespace

namespace emulation {

bool nameLeadsTo(const char* fileName, const struct stat& held, struct stat* now) noexcept {
    if (statName(fileName, now) != 0) return false;
    if (sameFile(held, *now)) return true;
    errno = EBUSY;
    return false;
}

}  // namespace emulation

Handle openRead(const char* fileName, FileState* state) noexcept {
    *state = FileState{};
    if (fileName == nullptr) return kNoFile;
    struct stat held {};
    Descriptor fd(openRegular(fileName, O_RDONLY, true, &held));
    if (fd.get() < 0) return kNoFile;
    // Locked, the file is the one the name leads to, or it is given up; as
    // it is now is what the load's last look compares with.
    struct stat now {};
    if (!lockWholeFile(fd.get(), false) || !nameLeadsTo(fileName, held, &now)) return kNoFile;
    if (now.st_size >= 0) state->size = static_cast<std::uint64_t>(now.st_size);
    state->modified[0] = now.st_mtim.tv_sec;
    state->modified[1] = now.st_mtim.tv_nsec;
    state->changed[0] = now.st_ctim.tv_sec;
    state->changed[1] = now.st_ctim.tv_nsec;
    return handleOf(fd.release());
}

bool unchangedSince(Handle file, const FileState& opened) noexcept {
    struct stat now {};
    if (statHeld(toFd(file), &now) != 0) return false;
    return static_cast<std::uint64_t>(now.st_size) == opened.size &&
           now.st_mtim.tv_sec == opened.modified[0] && now.st_mtim.tv_nsec == opened.modified[1] &&
           now.st_ctim.tv_sec == opened.changed[0] && now.st_ctim.tv_nsec == opened.changed[1];
}

bool read(Handle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) noexcept {
    // The whole count, as ReadFile reads from a file, unless the file ends
    // first: one read() moves at most about 2 GiB, and may stop short.
    auto* to = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(toFd(file), to + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    *delivered = done;
    return true;
}

bool readSpans(Handle file, const Span* spans, std::uint32_t count,
               std::uint32_t* delivered) noexcept {
    // readv() as often as it stops short, each time from the first byte it
    // has not filled, until every span is full or the file ends.
    constexpr std::uint32_t kVectors = 64;
    Span at = count > 0 ? spans[0] : Span{nullptr, 0};
    std::uint32_t next = 1;
    std::uint32_t done = 0;
    while (at.count > 0 || next < count) {
        if (at.count == 0) {
            at = spans[next++];
            continue;
        }
        struct iovec vectors[kVectors];
        vectors[0] = {at.to, at.count};
        std::uint32_t n = 1;
        for (std::uint32_t i = next; i < count && n < kVectors; ++i) {
            vectors[n++] = {spans[i].to, spans[i].count};
        }
        const ssize_t got = ::readv(toFd(file), vectors, static_cast<int>(n));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        auto left = static_cast<std::size_t>(got);
        done += static_cast<std::uint32_t>(got);
        // Past the spans that were filled; into the one filled in part.
        while (left > 0) {
            const std::uint32_t take = left < at.count ? static_cast<std::uint32_t>(left) : at.count;
            at.to = static_cast<unsigned char*>(at.to) + take;
            at.count -= take;
            left -= take;
            if (at.count == 0 && next < count) at = spans[next++];
        }
    }
    *delivered = done;
    return true;
}

// Measured with the benchmark's window-only module beside a module that
// reads every row straight into the image (ZR_BENCH_SWEEP=1 zr_bench, its
// cases interleaved, 8-bit files of 16 MiB, medians of 9, 15-CPU EPYC,
// Linux 7.3): rows in file order, one span a read, gain from 64 bytes
// (direct / window: 32 B 0.96x, 64 B 0.72x, 128 B 0.78x, 256 B 0.72x,
// 512 B 0.77x, 1 KiB 0.69x, 2 KiB 0.86x, 8 KiB 0.93x), while the 4- and
// 24-byte rows of the 32 x and 7 x 1,000,000 files ran 1.19x and 1.12x slower:
// there the kernel's copy into the image costs more than the reader's copy
// out of a window the cache holds. Rows anywhere else, one span a row, gain
// from 2 KiB (256 B 1.79x, 1 KiB 1.29x, 2 KiB 0.76x, 4 KiB 0.95x, 8 KiB
// 0.87x).
std::uint32_t directRowsFrom(bool fileOrder) noexcept { return fileOrder ? 64 : 2048; }

bool seek(Handle file, std::uint32_t distance) noexcept {
    if (static_cast<std::int32_t>(distance) < 0) {
        errno = EINVAL;
        return false;
    }
    return lseek(toFd(file), static_cast<off_t>(distance), SEEK_SET) >= 0;
}

bool write(Handle file, const void* buffer, std::uint32_t count) noexcept {
    const auto* from = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t put = ::write(toFd(file), from, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        from += put;
        count -= static_cast<std::uint32_t>(put);
    }
    return true;
}

void close(Handle file) noexcept {
    if (folderOf(file) >= 0) ::close(folderOf(file));
    ::close(toFd(file));
}

bool sizeAllowed(std::uint64_t bytes) noexcept {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return bytes <= static_cast<std::uint64_t>(limit.rlim_cur);
}

void* allocBlock(std::uint32_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace zr::platform::os
