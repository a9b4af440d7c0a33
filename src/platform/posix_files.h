// SPDX-License-Identifier: MIT
// What every POSIX program of this project that writes a file others read
// through the module shares with the module's backend (posix_backend.h):
// the whole-file locks that carry the sharing rules, with their fallback,
// and the open of a regular file that never waits and never opens anything
// else. zrhost's in-place writes use it (host/platform/output_posix.cpp),
// so that they and the module keep one another out by the same locks. It
// uses the C library and the system alone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

namespace zr::platform::posix {

// No open waits, none makes a terminal ours.
constexpr int kNoWait = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Closes a descriptor, keeping errno as it was.
void closeKeepingErrno(int fd) noexcept;

// One descriptor, closed when the owner goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) closeKeepingErrno(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Takes `fd` in place of the descriptor it held, which it closes.
    void reset(int fd) noexcept {
        if (fd_ >= 0) closeKeepingErrno(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Takes a lock on the whole file, never waiting: shared (a reader) or
// exclusive (a writer or a delete; needs a descriptor open for writing).
// Open-file-description locks; a kernel that does not know them (before
// Linux 3.15, EINVAL) gets flock(), whose locks also belong to one open
// file. False with EBUSY only when another opener holds a conflicting lock:
// a file system that keeps no locks leaves the file unchecked.
bool lockWholeFile(int fd, bool exclusive) noexcept;

// Whether an opener other than `fd`'s own open file holds any lock on the
// file that `fd` holds (whatever `fd` was opened for): true when one does,
// false when none does or the system cannot say.
bool othersHoldLocks(int fd) noexcept;

// The file-status calls as the system calls they are (see posix_files.cpp).
int statAt(int folder, const char* path, struct stat* info, int flags) noexcept;
int statHeld(int fd, struct stat* info) noexcept;

// The same file: device and inode.
bool sameFile(const struct stat& a, const struct stat& b) noexcept;

// Opens the regular file that `fileName` leads to (its last part followed
// when `follow` says so) for `access` (O_RDONLY, O_WRONLY or O_RDWR), and
// gives its fstat in `held`. Anything else is never opened for its data: a
// folder fails with EISDIR, a pipe, a device or (not followed) a link with
// EACCES. The name is first opened as a path alone (O_PATH), which never
// waits and never touches a device; its kind is read from that descriptor,
// and only then is that very file opened for its data, through
// /proc/self/fd, and checked to be it. Where /proc is missing, it is opened
// through its file handle, where the process may (CAP_DAC_READ_SEARCH) and
// the file system gives handles; otherwise the name is opened again, never
// waiting and never taking a terminal, and checked to be the same file
// before anything is read: a pipe swapped in meanwhile is opened (which
// releases a writer waiting on it) but closed unread.
int openRegular(const char* fileName, int access, bool follow, struct stat* held) noexcept;

// The magic link through which the file that `fd` holds is opened again.
struct ProcName {
    char text[32];
};
ProcName procNameOf(int fd) noexcept;

}  // namespace zr::platform::posix
