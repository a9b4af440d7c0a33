// The operating-system layer on POSIX systems: our own emulation of the
// Windows file calls the codec is written against.
//
// - Sharing: a reader holds a shared open-file-description lock on the whole
//   file, a writer an exclusive one, so that a file being written cannot be
//   opened by a reader and a file being read cannot be created over.
// - A create never truncates a file that another opener holds.
// - A seek fails for a distance that is negative as a signed 32-bit number.
// - A write completes its block or fails.
// - A delete removes a regular file or a symbolic link itself, nothing else.
// - Reads and writes go through a 64 KiB buffer, so that a narrow row does
//   not cost a system call; completeWrites() pushes out what is held back
//   and reports whether all of it reached the file.
#include "platform/platform.h"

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

namespace zr::platform {

constexpr std::uint32_t kBufferSize = 64 * 1024;

struct OpenFile {
    int fd = -1;
    bool writing = false;
    bool writeFailed = false;
    // Reading: buffer[pos, end) is file data not yet delivered, and the
    // descriptor's offset lies just past `end`. Writing: buffer[0, end) is
    // accepted data not yet written.
    std::uint32_t pos = 0;
    std::uint32_t end = 0;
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
    auto* file = static_cast<OpenFile*>(std::malloc(sizeof(OpenFile)));
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->writing = writing;
    file->writeFailed = false;
    file->pos = 0;
    file->end = 0;
    ZR_NOTE_OPEN(1);
    return file;
}

// read() until `count` bytes or end of file; -1 on failure.
ssize_t readFully(int fd, unsigned char* to, std::size_t count) noexcept {
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, to + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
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
        if (!writeFully(file->fd, file->buffer, file->end)) file->writeFailed = true;
        file->end = 0;
    }
    return !file->writeFailed;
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
    // Truncate only once no other opener holds the file.
    if (!lockWholeFile(fd, F_WRLCK) || fstat(fd, &info) != 0 ||
        (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)) {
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
    std::uint32_t done = 0;
    while (done < count) {
        std::uint32_t held = file->end - file->pos;
        if (held > 0) {
            std::uint32_t take = held < count - done ? held : count - done;
            std::memcpy(to + done, file->buffer + file->pos, take);
            file->pos += take;
            done += take;
            continue;
        }
        std::uint32_t want = count - done;
        if (want >= kBufferSize) {  // large blocks bypass the buffer
            file->pos = file->end = 0;
            ssize_t got = readFully(file->fd, to + done, want);
            if (got < 0) return false;
            done += static_cast<std::uint32_t>(got);
            break;
        }
        ssize_t got = readFully(file->fd, file->buffer, kBufferSize);
        if (got < 0) return false;
        file->pos = 0;
        file->end = static_cast<std::uint32_t>(got);
        if (got == 0) break;
    }
    *delivered = done;
    return true;
}

bool seekFromStart(FileHandle file, std::uint32_t distance) noexcept {
    if (ZR_INJECT(Seek) || static_cast<std::int32_t>(distance) < 0) return false;
    if (!file->writing) {
        // A target inside the buffered window costs no system call.
        off_t bufferEnd = lseek(file->fd, 0, SEEK_CUR);
        if (bufferEnd >= 0) {
            off_t bufferStart = bufferEnd - static_cast<off_t>(file->end);
            auto target = static_cast<off_t>(distance);
            if (target >= bufferStart && target <= bufferEnd) {
                file->pos = static_cast<std::uint32_t>(target - bufferStart);
                return true;
            }
        }
        file->pos = file->end = 0;
    } else if (!flushWrites(file)) {
        return false;
    }
    return lseek(file->fd, static_cast<off_t>(distance), SEEK_SET) >= 0;
}

bool writeBlock(FileHandle file, const void* buffer, std::uint32_t count) noexcept {
    if (ZR_INJECT(Write) || file->writeFailed) return false;
    const auto* from = static_cast<const unsigned char*>(buffer);
    if (count >= kBufferSize) {  // large blocks bypass the buffer
        if (!flushWrites(file)) return false;
        if (!writeFully(file->fd, from, count)) file->writeFailed = true;
        return !file->writeFailed;
    }
    if (count > kBufferSize - file->end && !flushWrites(file)) return false;
    std::memcpy(file->buffer + file->end, from, count);
    file->end += count;
    return true;
}

bool completeWrites(FileHandle file) noexcept {
    if (ZR_INJECT(Write)) return false;
    return flushWrites(file);
}

void closeFile(FileHandle file) noexcept {
    (void)ZR_INJECT(Close);  // counted; a close cannot fail
    if (file->writing) flushWrites(file);
    close(file->fd);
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
