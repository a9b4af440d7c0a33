// SPDX-License-Identifier: MIT
// The operating-system backend on POSIX systems: our own emulation of the
// Windows file calls the module is written against. Another process may act
// between any two calls; each step below says what it holds against that.
//
// - Sharing: a reader holds a shared open-file-description lock on the whole
//   file, a writer and a delete an exclusive one, so that a file being
//   written cannot be opened by a reader, a file being read cannot be
//   created over, and a file that either holds cannot be deleted.
// - Every open takes its lock first and then checks that the name still
//   leads to the file it holds: one that a delete removed in the meantime
//   is given up, never used. A delete, in turn, checks the name while it
//   holds its lock, so of a delete and an opener of the same file one fails,
//   never both succeed.
// - No open ever waits: a pipe with no writer (or no reader) fails at once,
//   and an open for reading looks at the kind of file first, so that only a
//   regular file is ever opened for reading.
// - A create never truncates a file that another opener holds, nor a file
//   with no write permission at all. Through a symbolic link that leads
//   nowhere it creates the file the link names, as Windows does.
// - A failed save's file goes through its handle: the file the handle holds,
//   wherever it now lies, whatever its permissions, and nothing else.
// - A read delivers the whole count unless the file ends first; a seek
//   fails for a distance that is negative as a signed 32-bit number, and on
//   a file that cannot seek (a pipe); a write completes its block or fails.
// - A delete removes a regular file or a symbolic link itself, nothing else;
//   like Windows it refuses a file with no write permission at all, a file
//   that an opener holds (no opener shares deletion), a link that leads
//   nowhere and a link to a folder.
#include "platform/os_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zr::platform::os {
namespace {

int toFd(Handle file) noexcept { return static_cast<int>(file); }

// A name that keeps changing under an open gives up after this many tries.
constexpr int kAttempts = 8;
// Links followed by hand before the name counts as a loop, as the kernel's.
constexpr int kMaxLinks = 40;

// Only a conflicting opener is a sharing violation; a file system that keeps
// no locks leaves the file unshared-checked.
bool lockWholeFile(int fd, short type) noexcept {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return true;
    errno = EBUSY;
    return false;
}

// True when some other opener holds a lock on the file that an exclusive
// lock would conflict with.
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

bool writable(const struct stat& info) noexcept {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// True when `fileName`, its links followed, still leads to the file that a
// descriptor holds (`held`, its fstat); otherwise errno says whether the
// name went (ENOENT) or now leads elsewhere (EBUSY).
bool nameLeadsTo(const char* fileName, const struct stat& held) noexcept {
    struct stat named {};
    if (stat(fileName, &named) != 0) return false;
    if (sameFile(held, named)) return true;
    errno = EBUSY;
    return false;
}

// Copies `length` bytes of `from` to `to` (room for `room`), terminated.
bool copyPath(char* to, std::size_t room, const char* from, std::size_t length) noexcept {
    if (length >= room) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

// A link the kernel would refuse to follow (fs.protected_symlinks): in a
// folder that everyone may write and that keeps its files to their owners,
// a link owned neither by this process's user nor by the folder's owner.
bool protectedLink(const char* path, const struct stat& link) noexcept {
    char folder[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else if (!copyPath(folder, sizeof folder, path, slash == path ? 1 : slash - path)) {
        return true;
    }
    struct stat info {};
    if (stat(folder, &info) != 0) return true;
    const bool guarded = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return guarded && link.st_uid != geteuid() && link.st_uid != info.st_uid;
}

// Where the chain of symbolic links that `fileName` starts ends, when it
// ends at a name that does not exist: 1 with that name in `target`, 0 when
// the chain now ends at an existing file (the caller tries again), -1 with
// errno when it cannot be followed.
int danglingTarget(const char* fileName, char (&target)[PATH_MAX]) noexcept {
    if (!copyPath(target, sizeof target, fileName, std::strlen(fileName))) return -1;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (lstat(target, &info) != 0) return errno == ENOENT ? 1 : -1;
        if (!S_ISLNK(info.st_mode)) return 0;
        if (hop == kMaxLinks) break;
        if (protectedLink(target, info)) {
            errno = EACCES;
            return -1;
        }
        char link[PATH_MAX];
        const ssize_t length = readlink(target, link, sizeof link - 1);
        if (length < 0) return errno == ENOENT ? 0 : -1;
        link[length] = '\0';
        // A relative link is read from the folder the link lies in.
        const char* slash = std::strrchr(target, '/');
        const std::size_t keep = link[0] == '/' || slash == nullptr ? 0 : slash - target + 1;
        if (keep + static_cast<std::size_t>(length) >= sizeof target) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(target + keep, link, static_cast<std::size_t>(length) + 1);
    }
    errno = ELOOP;
    return -1;
}

// The name the file that `fd` holds lies under now, renames included, as
// the system keeps it; `fileName`, its links resolved, where the system
// cannot say.
bool ownPath(int fd, const char* fileName, char (&path)[PATH_MAX]) noexcept {
    char proc[32];
    (void)std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(proc, path, sizeof path - 1);
    if (length > 0 && path[0] == '/') {
        path[length] = '\0';
        return true;
    }
    return realpath(fileName, path) != nullptr;
}

// Opens `fileName` to write without waiting, and says whether this call made
// the file. Bounded: a name that keeps changing between the two opens fails.
int openToWrite(const char* fileName, bool* created) noexcept {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = open(fileName, kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *created = fd >= 0;
            return fd;
        }
        fd = open(fileName, kFlags);
        if (fd >= 0 || errno != ENOENT) {
            *created = false;
            return fd;
        }
        // The name went away between the two opens, or it is a link that
        // leads nowhere: make the file it names, as Windows does.
        char target[PATH_MAX];
        const int found = danglingTarget(fileName, target);
        if (found < 0) return -1;
        if (found == 0) continue;
        fd = open(target, kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *created = fd >= 0;
            return fd;
        }
    }
    errno = EBUSY;
    return -1;
}

}  // namespace

Handle openRead(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    // The kind of file first: a pipe or a device is never opened at all.
    struct stat named {};
    if (stat(fileName, &named) != 0) return kNoFile;
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : EACCES;
        return kNoFile;
    }
    // Should the name change before the open, it still does not wait.
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return kNoFile;
    struct stat held {};
    bool ready = fstat(fd, &held) == 0;
    if (ready && !S_ISREG(held.st_mode)) {
        errno = EACCES;
        ready = false;
    }
    // Locked, the file is the one the name leads to, or it is given up.
    ready = ready && lockWholeFile(fd, F_RDLCK) && nameLeadsTo(fileName, held);
    if (!ready) {
        closeKeepingErrno(fd);
        return kNoFile;
    }
    return fd;
}

Handle createWrite(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool created = false;
        const int fd = openToWrite(fileName, &created);
        if (fd < 0) return kNoFile;
        // Another opener holds the file, even one this call just made: it is
        // theirs now, and stays.
        if (!lockWholeFile(fd, F_WRLCK)) {
            closeKeepingErrno(fd);
            return kNoFile;
        }
        // A delete came between the open and the lock, or the name now
        // leads elsewhere: the file held is no longer the one named. Try
        // again, as a create after that delete.
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            closeKeepingErrno(fd);
            return kNoFile;
        }
        if (!nameLeadsTo(fileName, info)) {
            const bool gone = errno == ENOENT || errno == EBUSY;
            closeKeepingErrno(fd);
            if (gone) continue;
            return kNoFile;
        }
        if (created) return fd;
        // Truncate only now that no other opener holds the file. Something
        // that is not a regular file (a device) is written as it is, and
        // waits for its writes as with any other open.
        bool ready = true;
        if (S_ISREG(info.st_mode)) {
            // Like Windows, never create over a read-only file, not even
            // with the rights to write it anyway.
            if (!writable(info)) {
                errno = EACCES;
                ready = false;
            }
            ready = ready && (info.st_size == 0 || ftruncate(fd, 0) == 0);
        } else {
            const int flags = fcntl(fd, F_GETFL);
            ready = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
        }
        if (!ready) {
            closeKeepingErrno(fd);
            return kNoFile;
        }
        return fd;
    }
    errno = EBUSY;
    return kNoFile;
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

bool discard(Handle file, const char* fileName) noexcept {
    // Still locked, so no opener can take the file meanwhile: it goes from
    // where it lies now, only if that name still holds it, and whatever its
    // permissions, since this call made it or truncated it.
    const int fd = toFd(file);
    struct stat held {};
    struct stat named {};
    char path[PATH_MAX];
    const bool removed = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                         ownPath(fd, fileName, path) && lstat(path, &named) == 0 &&
                         sameFile(held, named) && unlink(path) == 0;
    closeKeepingErrno(fd);
    return removed;
}

bool remove(const char* fileName) noexcept {
    if (fileName == nullptr) return false;
    struct stat named {};
    if (lstat(fileName, &named) != 0) return false;
    if (S_ISLNK(named.st_mode)) {
        // The link itself goes, if it leads to a file; as on Windows, one
        // that leads nowhere is not found, and one to a folder is refused.
        struct stat target {};
        if (stat(fileName, &target) != 0) return false;
        if (S_ISDIR(target.st_mode)) {
            errno = EACCES;
            return false;
        }
        return unlink(fileName) == 0;
    }
    if (!S_ISREG(named.st_mode) || !writable(named)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : EACCES;
        return false;
    }
    // An exclusive lock keeps every opener out while the name is checked and
    // removed; it takes a descriptor open for writing. Where only reading is
    // allowed, a shared lock keeps writers out and the other readers are
    // asked for.
    constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    short lockType = F_WRLCK;
    int fd = open(fileName, O_WRONLY | kFlags);
    if (fd < 0 && (errno == EACCES || errno == ETXTBSY || errno == EROFS)) {
        lockType = F_RDLCK;
        fd = open(fileName, O_RDONLY | kFlags);
    }
    // A file this process may neither read nor write cannot be locked; it
    // goes as it would on Windows.
    if (fd < 0) return errno == EACCES && unlink(fileName) == 0;
    // Locked, the name is looked at again: it must still be this file itself.
    struct stat held {};
    struct stat now {};
    bool unheld = lockWholeFile(fd, lockType);
    if (unheld && lockType == F_RDLCK && heldByAnOpener(fd)) {
        errno = EBUSY;
        unheld = false;
    }
    if (unheld && (fstat(fd, &held) != 0 || lstat(fileName, &now) != 0)) {
        unheld = false;
    } else if (unheld && !sameFile(held, now)) {
        errno = EBUSY;  // the name now leads to another file
        unheld = false;
    } else if (unheld && !writable(now)) {
        errno = EACCES;
        unheld = false;
    }
    const bool removed = unheld && unlink(fileName) == 0;
    closeKeepingErrno(fd);
    return removed;
}

void* allocBlock(std::uint32_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace zr::platform::os
