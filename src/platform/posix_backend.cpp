// The operating-system backend on POSIX systems: our own emulation of the
// Windows file calls the module is written against.
//
// - Sharing: a reader holds a shared open-file-description lock on the whole
//   file, a writer an exclusive one, so that a file being written cannot be
//   opened by a reader and a file being read cannot be created over.
// - No open ever waits: a pipe with no writer (or no reader) fails at once,
//   and only a regular file can be opened for reading.
// - A create never truncates a file that another opener holds, nor a file
//   with no write permission at all, and one that fails removes the file
//   only when this call made it.
// - A seek fails for a distance that is negative as a signed 32-bit number,
//   and on a file that cannot seek (a pipe).
// - A write completes its block or fails.
// - A delete removes a regular file or a symbolic link itself, nothing else;
//   like Windows it refuses a file with no write permission at all, and a
//   file that an opener holds (no opener shares deletion).
#include "platform/os_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zr::platform::os {
namespace {

int toFd(Handle file) noexcept { return static_cast<int>(file); }

// Only a conflicting opener is a sharing violation; a file system that keeps
// no locks leaves the file unshared-checked.
bool lockWholeFile(int fd, short type) noexcept {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

// True when some opener holds a lock on the file that an exclusive lock
// would conflict with.
bool heldByAnOpener(int fd) noexcept {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Closes a descriptor, keeping errno as it was.
void closeKeepingErrno(int fd) noexcept {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the file this call created, unless the name now leads elsewhere.
void removeOwnNewFile(const char* fileName, int fd) noexcept {
    struct stat mine {};
    struct stat named {};
    if (fstat(fd, &mine) == 0 && lstat(fileName, &named) == 0 && sameFile(mine, named)) {
        unlink(fileName);
    }
}

// Opens `fileName` to write without waiting, and says whether this call made
// the file.
int openToWrite(const char* fileName, bool* created) noexcept {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (;;) {
        int fd = open(fileName, kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *created = fd >= 0;
            return fd;
        }
        fd = open(fileName, kFlags);
        // The name went away between the two opens: create it after all.
        if (fd >= 0 || errno != ENOENT) {
            *created = false;
            return fd;
        }
    }
}

}  // namespace

Handle openRead(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return kNoFile;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lockWholeFile(fd, F_RDLCK)) {
        closeKeepingErrno(fd);
        return kNoFile;
    }
    return fd;
}

Handle createWrite(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    bool created = false;
    const int fd = openToWrite(fileName, &created);
    if (fd < 0) return kNoFile;
    bool ready = lockWholeFile(fd, F_WRLCK);
    if (ready && !created) {
        // Truncate only once no other opener holds the file. Something that
        // is not a regular file (a device) is written as it is, and waits
        // for its writes as with any other open.
        struct stat info {};
        ready = fstat(fd, &info) == 0;
        if (ready && S_ISREG(info.st_mode)) {
            // Like Windows, never create over a read-only file, not even
            // with the rights to write it anyway: the failed save's delete
            // would refuse it too, and leave it truncated.
            ready = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
                    (info.st_size == 0 || ftruncate(fd, 0) == 0);
            if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) errno = EACCES;
        } else if (ready) {
            const int flags = fcntl(fd, F_GETFL);
            ready = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        }
    }
    if (!ready) {
        if (created) removeOwnNewFile(fileName, fd);
        closeKeepingErrno(fd);
        return kNoFile;
    }
    return fd;
}

bool read(Handle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) noexcept {
    // One call, as ReadFile makes: a regular file comes short only at its end.
    for (;;) {
        const ssize_t got = ::read(toFd(file), buffer, count);
        if (got >= 0) {
            *delivered = static_cast<std::uint32_t>(got);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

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

void close(Handle file) noexcept { ::close(toFd(file)); }

bool remove(const char* fileName) noexcept {
    if (fileName == nullptr) return false;
    struct stat named {};
    if (lstat(fileName, &named) != 0) return false;
    if (S_ISLNK(named.st_mode)) return unlink(fileName) == 0;
    if (!S_ISREG(named.st_mode) || (named.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EPERM;
        return false;
    }
    // Refused while any opener holds the file, as no open shares deletion.
    constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = open(fileName, O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = open(fileName, O_WRONLY | kFlags);
    // A file this process may neither read nor write cannot be asked for its
    // openers; it goes as it would on Windows.
    if (fd < 0) return errno == EACCES && unlink(fileName) == 0;
    struct stat opened {};
    const bool unheld = fstat(fd, &opened) == 0 && sameFile(opened, named) && !heldByAnOpener(fd);
    const bool removed = unheld && unlink(fileName) == 0;
    closeKeepingErrno(fd);
    if (!unheld) errno = EBUSY;
    return removed;
}

void* allocBlock(std::uint32_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace zr::platform::os
