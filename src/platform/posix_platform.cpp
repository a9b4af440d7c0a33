// The operating-system layer on POSIX systems: our own emulation of the
// Windows file calls the codec is written against.
//
// - Sharing: a reader holds a shared open-file-description lock on the whole
//   file, a writer an exclusive one, so that a file being written cannot be
//   opened by a reader and a file being read cannot be created over.
// - A create never truncates a file that another opener holds.
// - A seek fails for a distance that is negative as a signed 32-bit number,
//   and on a file that cannot seek (a pipe).
// - A write completes its block or fails.
// - A delete removes a regular file or a symbolic link itself, nothing else.
// - Reads and writes go through a 64 KiB buffer, so that a narrow row does
//   not cost a system call; completeWrites() pushes out what is held back
//   and reports whether all of it reached the file.
//
// What keeps a call cheap: the layer tracks the file position itself and
// reads with pread() at it, so a seek inside the buffered window costs no
// system call; the first read of an open fetches only a few KiB, since the
// probe and the header reader need no more than the headers; a request that
// finds the buffer empty and is at least as long as the buffer goes straight
// into the caller's memory; and a request the buffer already holds is served
// without leaving this file.
#include "platform/platform.h"

#include "platform/copy_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef ZR_FAULT_INJECTION
#include "platform/fault_injection.h"
#define ZR_INJECT(op) ::zr::platform::faults::shouldFail(::zr::platform::faults::Op::op)
#define ZR_NOTE_OPEN(delta) ::zr::platform::faults::noteOpened(delta)
#define ZR_NOTE_BUFFER(delta) ::zr::platform::faults::noteRowBuffer(delta)
#else
#define ZR_INJECT(op) false
#define ZR_NOTE_OPEN(delta) ((void)0)
#define ZR_NOTE_BUFFER(delta) ((void)0)
#endif

#if defined(__GNUC__)
#define ZR_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZR_NOINLINE __attribute__((noinline))
#else
#define ZR_LIKELY(x) (x)
#define ZR_NOINLINE
#endif

namespace zr::platform {

constexpr std::uint32_t kBufferSize = 64 * 1024;
// A save that fills the buffer once moves on to a larger one of its own:
// the page cache takes large writes at a much lower cost per byte.
constexpr std::uint32_t kLargeWriteBuffer = 256 * 1024;
// The first fill of a reading handle: the headers and colour table of any
// file the module reads lie within it.
constexpr std::uint32_t kFirstFill = 4 * 1024;

enum class Seekable : unsigned char { Unknown, Yes, No };

struct OpenFile {
    int fd = -1;
    bool writing = false;
    bool writeFailed = false;
    Seekable seekable = Seekable::Unknown;
    bool filled = false;  // reading: a fill has been made
    // Reading: buffer[pos, end) is file data not yet delivered, and `next`
    // is the file offset just past `end` (the offset of the next fill).
    // Writing: out[0, end) is accepted data not yet written; `out` is
    // `buffer` or, once that has filled, the larger block `large`.
    std::uint32_t pos = 0;
    std::uint32_t end = 0;
    off_t next = 0;
    unsigned char* out = nullptr;
    std::uint32_t capacity = 0;
    unsigned char* large = nullptr;
    unsigned char buffer[kBufferSize];
};

namespace {

bool lockWholeFile(int fd, short type) noexcept {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    // Only a conflicting opener is a sharing violation; a file system that
    // keeps no locks leaves the file unshared-checked.
    return errno != EAGAIN && errno != EACCES;
}

FileHandle adopt(int fd, bool writing) noexcept {
    // The buffer's pages are touched only as far as data reaches them.
    auto* file = static_cast<OpenFile*>(std::malloc(sizeof(OpenFile)));
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->writing = writing;
    file->writeFailed = false;
    file->seekable = Seekable::Unknown;
    file->filled = false;
    file->pos = 0;
    file->end = 0;
    file->next = 0;
    file->out = file->buffer;
    file->capacity = kBufferSize;
    file->large = nullptr;
    ZR_NOTE_OPEN(1);
    return file;
}

// One read of up to `count` bytes at the tracked position: pread() where the
// file can seek, read() on a pipe (found out by the first pread). -1 on
// failure, 0 at end of file.
ssize_t readAt(OpenFile* file, unsigned char* to, std::size_t count) noexcept {
    for (;;) {
        ssize_t got = file->seekable == Seekable::No ? read(file->fd, to, count)
                                                     : pread(file->fd, to, count, file->next);
        if (got >= 0) {
            if (file->seekable == Seekable::Unknown) file->seekable = Seekable::Yes;
            file->next += got;
            return got;
        }
        if (errno == EINTR) continue;
        if (errno == ESPIPE && file->seekable == Seekable::Unknown) {
            file->seekable = Seekable::No;
            continue;
        }
        return -1;
    }
}

bool writeFully(int fd, const unsigned char* from, std::size_t count) noexcept {
    while (count > 0) {
        ssize_t put = write(fd, from, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        from += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool flushWrites(OpenFile* file) noexcept {
    if (file->end > 0) {
        if (!writeFully(file->fd, file->out, file->end)) file->writeFailed = true;
        file->end = 0;
    }
    return !file->writeFailed;
}

// Refills the buffer with up to `size` bytes from the tracked position.
ssize_t fill(OpenFile* file, std::uint32_t size) noexcept {
    file->filled = true;
    file->pos = file->end = 0;
    ssize_t got = readAt(file, file->buffer, size);
    if (got > 0) file->end = static_cast<std::uint32_t>(got);
    return got;
}

// A read the buffer does not hold in full: what it holds, then fills or,
// for a large rest, straight into the caller's memory.
ZR_NOINLINE bool readThrough(OpenFile* file, unsigned char* to, std::uint32_t count,
                             std::uint32_t* delivered) noexcept {
    std::uint32_t done = file->end - file->pos;
    copyBytes(to, file->buffer + file->pos, done);
    file->pos = file->end;
    while (done < count) {
        const std::uint32_t want = count - done;
        if (want >= kBufferSize) {
            // Large blocks bypass the buffer; only end of file stops them.
            file->pos = file->end = 0;
            while (done < count) {
                ssize_t got = readAt(file, to + done, count - done);
                if (got < 0) return false;
                if (got == 0) break;
                done += static_cast<std::uint32_t>(got);
            }
            break;
        }
        ssize_t got = fill(file, !file->filled && want <= kFirstFill ? kFirstFill : kBufferSize);
        if (got < 0) return false;
        if (got == 0) break;
        const std::uint32_t take = file->end < want ? file->end : want;
        copyBytes(to + done, file->buffer, take);
        file->pos = take;
        done += take;
    }
    *delivered = done;
    return true;
}

// A write the buffer has no room for.
ZR_NOINLINE bool writeThrough(OpenFile* file, const unsigned char* from,
                              std::uint32_t count) noexcept {
    if (count >= file->capacity) {  // large blocks bypass the buffer
        if (!flushWrites(file)) return false;
        if (!writeFully(file->fd, from, count)) file->writeFailed = true;
        return !file->writeFailed;
    }
    // Top the buffer up, push it out whole, keep the rest of the block.
    const std::uint32_t first = file->capacity - file->end;
    std::memcpy(file->out + file->end, from, first);
    file->end = file->capacity;
    if (!flushWrites(file)) return false;
    if (file->large == nullptr) {
        file->large = static_cast<unsigned char*>(std::malloc(kLargeWriteBuffer));
        if (file->large != nullptr) {
            file->out = file->large;
            file->capacity = kLargeWriteBuffer;
        }
    }
    std::memcpy(file->out, from + first, count - first);
    file->end = count - first;
    return true;
}

}  // namespace

FileHandle openForRead(const char* fileName) noexcept {
    if (ZR_INJECT(Open) || fileName == nullptr) return nullptr;
    int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    if (!lockWholeFile(fd, F_RDLCK)) {
        close(fd);
        return nullptr;
    }
    return adopt(fd, false);
}

FileHandle createForWrite(const char* fileName) noexcept {
    if (ZR_INJECT(Create) || fileName == nullptr) return nullptr;
    int fd = open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Truncate only once no other opener holds the file; an empty file (one
    // just created) needs none.
    if (!lockWholeFile(fd, F_WRLCK) || fstat(fd, &info) != 0 ||
        (S_ISREG(info.st_mode) && info.st_size != 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    return adopt(fd, true);
}

bool readBlock(FileHandle file, void* buffer, std::uint32_t count,
               std::uint32_t* delivered) noexcept {
    if (ZR_INJECT(Read)) {
        if (count == 0) return false;
        --count;  // a short read
    }
    auto* to = static_cast<unsigned char*>(buffer);
    if (ZR_LIKELY(count <= file->end - file->pos)) {
        const std::uint32_t at = file->pos;
        file->pos = at + count;
        *delivered = count;
        copyBytes(to, file->buffer + at, count);
        return true;
    }
    return readThrough(file, to, count, delivered);
}

bool seekFromStart(FileHandle file, std::uint32_t distance) noexcept {
    if (ZR_INJECT(Seek) || static_cast<std::int32_t>(distance) < 0) return false;
    const auto target = static_cast<off_t>(distance);
    if (!file->writing) {
        if (file->seekable == Seekable::No) return false;
        // A target inside the buffered window costs no system call; a read
        // has shown by then that the file can seek.
        const off_t windowStart = file->next - static_cast<off_t>(file->end);
        if (file->seekable == Seekable::Yes && target >= windowStart && target <= file->next) {
            file->pos = static_cast<std::uint32_t>(target - windowStart);
            return true;
        }
        file->pos = file->end = 0;
        file->next = target;
        if (file->seekable == Seekable::Unknown) {
            // The first fill, made at the target, tells whether the file
            // can seek without a system call of its own.
            ssize_t got = fill(file, kFirstFill);
            if (got >= 0) return true;
            if (file->seekable == Seekable::No) return false;
        }
        if (lseek(file->fd, target, SEEK_SET) < 0) {
            if (errno == ESPIPE) file->seekable = Seekable::No;
            return false;
        }
        file->seekable = Seekable::Yes;
        file->next = target;
        return true;
    }
    if (!flushWrites(file)) return false;
    return lseek(file->fd, target, SEEK_SET) >= 0;
}

bool writeBlock(FileHandle file, const void* buffer, std::uint32_t count) noexcept {
    if (ZR_INJECT(Write) || file->writeFailed) return false;
    const auto* from = static_cast<const unsigned char*>(buffer);
    if (ZR_LIKELY(count <= file->capacity - file->end)) {
        const std::uint32_t at = file->end;
        file->end = at + count;
        copyBytes(file->out + at, from, count);
        return true;
    }
    return writeThrough(file, from, count);
}

bool completeWrites(FileHandle file) noexcept {
    if (ZR_INJECT(Write)) return false;
    return flushWrites(file);
}

void closeFile(FileHandle file) noexcept {
    (void)ZR_INJECT(Close);  // counted; a close cannot fail
    if (file->writing) flushWrites(file);
    close(file->fd);
    std::free(file->large);
    std::free(file);
    ZR_NOTE_OPEN(-1);
}

bool deleteFile(const char* fileName) noexcept {
    if (ZR_INJECT(Delete) || fileName == nullptr) return false;
    struct stat info {};
    if (lstat(fileName, &info) != 0) return false;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        errno = EPERM;
        return false;
    }
    return unlink(fileName) == 0;
}

void* allocRowBuffer(std::uint32_t size) noexcept {
    if (ZR_INJECT(Alloc)) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) ZR_NOTE_BUFFER(1);
    return block;
}

void freeRowBuffer(void* block) noexcept {
    std::free(block);
    ZR_NOTE_BUFFER(-1);
}

}  // namespace zr::platform
