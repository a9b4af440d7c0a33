// SPDX-License-Identifier: MIT
#include "platform/posix_files.h"

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zr::platform::posix {

void closeKeepingErrno(int fd) noexcept {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool lockWholeFile(int fd, bool exclusive) noexcept {
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINVAL) {
        if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) return true;
    } else if (errno != EAGAIN && errno != EACCES) {
        return true;
    }
    errno = EBUSY;
    return false;
}

bool othersHoldLocks(int fd) noexcept {
    // Asking never needs write access; an opener's shared lock conflicts
    // with the exclusive one asked about, this open file's own locks not.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
    if (errno != EINVAL) return false;
    // flock() only tells by trying: this open file's shared lock becomes
    // exclusive when no other opener holds one, and goes back to shared
    // either way (a refused change may have dropped it).
    const bool refused = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    (void)flock(fd, LOCK_SH | LOCK_NB);
    return refused;
}

// On 64-bit Linux the kernel's struct stat is the C library's own, and
// glibc's wrappers now carry a symbol version (2.33) that the older systems
// the module loads on lack: the calls are made as the system calls they are.
static_assert(sizeof(void*) == 8, "the kernel's struct stat is the C library's on 64-bit Linux alone");
int statAt(int folder, const char* path, struct stat* info, int flags) noexcept {
    return static_cast<int>(syscall(SYS_newfstatat, folder, path, info, flags));
}
int statHeld(int fd, struct stat* info) noexcept { return static_cast<int>(syscall(SYS_fstat, fd, info)); }

ProcName procNameOf(int fd) noexcept {
    ProcName name{};
    (void)std::snprintf(name.text, sizeof name.text, "/proc/self/fd/%d", fd);
    return name;
}

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The file `fd` holds, opened anew for `access`, and checked to be the
// file `held` describes: -1 with EBUSY when it is another.
int checkedSame(int fd, const struct stat& held) noexcept {
    struct stat now {};
    if (fd < 0) return -1;
    if (statHeld(fd, &now) != 0 || !sameFile(now, held)) {
        closeKeepingErrno(fd);
        errno = EBUSY;
        return -1;
    }
    return fd;
}

// The file that `path` (an O_PATH descriptor of `fileName`) holds, opened
// for `access` through its file handle, with no name looked up again: -1
// where the process may not open by handle (it takes CAP_DAC_READ_SEARCH)
// or the file system gives no handles. The handle is read against the
// folder `fileName` lies in, opened as a folder, which is never anything
// else (the kernel takes no O_PATH descriptor for it).
int openByHandle(const char* fileName, int path, int access) noexcept {
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (name_to_handle_at(path, "", handle, &mountId, AT_EMPTY_PATH) != 0) return -1;
    char folder[PATH_MAX] = ".";
    const char* slash = std::strrchr(fileName, '/');
    if (slash != nullptr) {
        const std::size_t length = slash == fileName ? 1 : static_cast<std::size_t>(slash - fileName);
        if (length >= sizeof folder) return -1;
        std::memcpy(folder, fileName, length);
        folder[length] = '\0';
    }
    const Descriptor mount(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (mount.get() < 0) return -1;
    return open_by_handle_at(mount.get(), handle, access | kNoWait);
}

}  // namespace

int openRegular(const char* fileName, int access, bool follow, struct stat* held) noexcept {
    const int nofollow = follow ? 0 : O_NOFOLLOW;
    const Descriptor path(open(fileName, O_PATH | O_CLOEXEC | nofollow));
    if (path.get() < 0) return -1;
    if (statHeld(path.get(), held) != 0) return -1;
    if (!S_ISREG(held->st_mode)) {
        errno = S_ISDIR(held->st_mode) ? EISDIR : EACCES;
        return -1;
    }
    const int fd = open(procNameOf(path.get()).text, access | kNoWait);
    if (fd >= 0 || errno != ENOENT) return checkedSame(fd, *held);
    // No /proc: the file through its handle, or else the name once more,
    // which must still be that file.
    const int byHandle = openByHandle(fileName, path.get(), access);
    if (byHandle >= 0) return checkedSame(byHandle, *held);
    return checkedSame(open(fileName, access | kNoWait | nofollow), *held);
}

}  // namespace zr::platform::posix
