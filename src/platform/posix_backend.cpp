// SPDX-License-Identifier: MIT
// The operating-system backend on POSIX systems: our own emulation of the
// Windows file calls the module is written against. Another process may act
// between any two calls; each step below says what it holds against that.
//
// - Sharing: a reader holds a shared lock on the whole file, a writer and a
//   delete an exclusive one, so that a file being written cannot be opened
//   by a reader, a file being read cannot be created over, and a file that
//   either holds cannot be deleted. The locks are open-file-description
//   locks; a kernel without them (before Linux 3.15) gets flock(), which has
//   the same per-open-file meaning for whole files.
// - Only a regular file is ever opened to read or write. The name is first
//   opened as a path alone (O_PATH), which never waits and never touches a
//   device; its kind is read from that descriptor, and only then is that
//   very file opened for its data, through /proc/self/fd. Where /proc is
//   missing, the name is opened again and checked to be the same file.
// - Every open takes its lock first and then checks that the name still
//   leads to the file it holds: one that a delete removed in the meantime
//   is given up, never used.
// - A new file is made unnamed in its folder (O_TMPFILE), locked, and only
//   then linked to the name, if the name is still free: no other opener can
//   take it first, and a save that fails before that leaves nothing. Where
//   the kernel or the file system has no unnamed files, it is created by
//   name and locked at once. Through a symbolic link that leads nowhere it
//   makes the file the link names, as Windows does.
// - A create never truncates a file that another opener holds, nor a file
//   with no write permission at all.
// - A name goes only after a check of the very thing it names: it is first
//   moved to a private name beside it (.NAME.zr-XXXXXX), what moved is
//   compared with the file checked, and only that is unlinked; anything
//   else is moved back. A delete removes a regular file or a symbolic link
//   itself, nothing else; like Windows it refuses a file with no write
//   permission at all, a file this user cannot open for writing (it could
//   not hold it against openers), a file that an opener holds, a link that
//   leads nowhere and a link to a folder.
// - A read delivers the whole count unless the file ends first; a seek
//   fails for a distance that is negative as a signed 32-bit number; a
//   write completes its block or fails.
#include "platform/os_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"

namespace zr::platform::os {
namespace {

using faults::Pause;
using faults::pauseAt;

int toFd(Handle file) noexcept { return static_cast<int>(file); }

// A name that keeps changing under an open gives up after this many tries.
constexpr int kAttempts = 8;
// Links followed by hand before the name counts as a loop, as the kernel's.
constexpr int kMaxLinks = 40;
// No open waits, none makes a terminal ours.
constexpr int kNoWait = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Closes a descriptor, keeping errno as it was.
void closeKeepingErrno(int fd) noexcept {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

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

private:
    int fd_;
};

// Only a conflicting opener is a sharing violation; a file system that keeps
// no locks leaves the file unshared-checked. A kernel that does not know
// open-file-description locks (EINVAL) gets flock().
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

// The file-status calls, made as the system calls they are: on 64-bit Linux
// the kernel's struct stat is the C library's own, and glibc's wrappers now
// carry a symbol version (2.33) that the older systems the module loads on
// lack.
static_assert(sizeof(void*) == 8, "the kernel's struct stat is the C library's on 64-bit Linux alone");
int statAt(int folder, const char* path, struct stat* info, int flags) noexcept {
    return static_cast<int>(syscall(SYS_newfstatat, folder, path, info, flags));
}
int statName(const char* path, struct stat* info) noexcept { return statAt(AT_FDCWD, path, info, 0); }
int statLink(const char* path, struct stat* info) noexcept {
    return statAt(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}
int statHeld(int fd, struct stat* info) noexcept { return static_cast<int>(syscall(SYS_fstat, fd, info)); }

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
    if (statName(fileName, &named) != 0) return false;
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

// The folder a path lies in, into `folder`, and where its last part starts.
bool splitPath(const char* path, char (&folder)[PATH_MAX], const char** base) noexcept {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        folder[0] = '.';
        folder[1] = '\0';
        *base = path;
        return true;
    }
    *base = slash + 1;
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    return copyPath(folder, sizeof folder, path, length);
}

// The magic link through which the file that `fd` holds is opened again.
struct ProcName {
    char text[32];
};
ProcName procNameOf(int fd) noexcept {
    ProcName name{};
    (void)std::snprintf(name.text, sizeof name.text, "/proc/self/fd/%d", fd);
    return name;
}

// Whether the kernel keeps other users' links in sticky folders from being
// followed (fs.protected_symlinks); where it cannot be read, it is taken to.
bool kernelProtectsLinks() noexcept {
    const int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char setting = '1';
    const bool got = ::read(fd, &setting, 1) == 1;
    ::close(fd);
    return !got || setting != '0';
}

// A link the kernel would refuse to follow: with fs.protected_symlinks set,
// in a folder that everyone may write and that keeps its files to their
// owners, a link owned neither by this process's user nor by the folder's
// owner.
bool protectedLink(const char* path, const struct stat& link) noexcept {
    char folder[PATH_MAX];
    const char* base = nullptr;
    if (!splitPath(path, folder, &base)) return true;
    struct stat info {};
    if (statName(folder, &info) != 0) return true;
    const bool guarded = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return guarded && link.st_uid != geteuid() && link.st_uid != info.st_uid &&
           kernelProtectsLinks();
}

// Where the chain of symbolic links that `fileName` starts ends, when it
// ends at a name that does not exist: 1 with that name in `target`, 0 when
// the chain now ends at an existing file (the caller tries again), -1 with
// errno when it cannot be followed.
int danglingTarget(const char* fileName, char (&target)[PATH_MAX]) noexcept {
    if (!copyPath(target, sizeof target, fileName, std::strlen(fileName))) return -1;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (statLink(target, &info) != 0) return errno == ENOENT ? 1 : -1;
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

// Opens the regular file that `fileName` leads to (its last part followed
// when `follow` says so) for `access`, and gives its fstat in `held`.
// Anything else is never opened for its data: a folder fails with EISDIR,
// a pipe, a device or (not followed) a link with EACCES.
int openRegular(const char* fileName, int access, bool follow, struct stat* held) noexcept {
    Descriptor path(open(fileName, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (path.get() < 0) return -1;
    if (statHeld(path.get(), held) != 0) return -1;
    if (!S_ISREG(held->st_mode)) {
        errno = S_ISDIR(held->st_mode) ? EISDIR : EACCES;
        return -1;
    }
    const int fd = open(procNameOf(path.get()).text, access | kNoWait);
    if (fd >= 0 || errno != ENOENT) return fd;
    // No /proc: the name once more, which must still be that file.
    Descriptor again(open(fileName, access | kNoWait | (follow ? 0 : O_NOFOLLOW)));
    struct stat now {};
    if (again.get() < 0 || statHeld(again.get(), &now) != 0) return -1;
    if (!sameFile(now, *held)) {
        errno = EBUSY;
        return -1;
    }
    return again.release();
}

// renameat2 with RENAME_NOREPLACE, called directly: glibc has had a wrapper
// only since 2.28.
constexpr unsigned kRenameNoReplace = 1;
int renameNoReplace(int folder, const char* from, const char* to) noexcept {
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, folder, from, folder, to, kRenameNoReplace));
#else
    (void)folder, (void)from, (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

// Moves `from` to `to` in one folder, never over an existing name: by
// renameat2 or, where the kernel or the file system has none, by a link
// and an unlink.
bool moveName(int folder, const char* from, const char* to) noexcept {
    if (renameNoReplace(folder, from, to) == 0) return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
    if (linkat(folder, from, folder, to, 0) != 0) return false;
    if (unlinkat(folder, from, 0) == 0) return true;
    const int saved = errno;
    (void)unlinkat(folder, to, 0);
    errno = saved;
    return false;
}

// A private name beside `base` in its folder, ".BASE.zr-XXXXXX", the
// name shortened as far as the folder's longest name needs. `salt` varies
// the six letters between tries.
void privateName(const char* base, unsigned salt, char (&name)[NAME_MAX + 1]) noexcept {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 40) ^
                      static_cast<std::uint64_t>(syscall(SYS_gettid)) ^
                      (static_cast<std::uint64_t>(salt) << 20) ^
                      reinterpret_cast<std::uintptr_t>(&now);
    // splitmix64's finaliser spreads every input bit over the letters.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    char letters[7];
    for (char& c : letters) {
        c = kLetters[x % (sizeof kLetters - 1)];
        x /= sizeof kLetters - 1;
    }
    letters[6] = '\0';
    constexpr std::size_t kFrame = 1 + 1 + 3 + 6;  // ".", ".", "zr-", XXXXXX
    const std::size_t keep = std::strlen(base) < NAME_MAX - kFrame ? std::strlen(base) : NAME_MAX - kFrame;
    (void)std::snprintf(name, sizeof name, ".%.*s.zr-%s", static_cast<int>(keep), base, letters);
}

// Removes the name `path` only if it names the file `checked` describes
// (its lstat, or the fstat of a descriptor that holds it): the name moves
// to a private one first, and what moved is compared with `checked`; the
// private name is unlinked if it is that file, and moved back otherwise.
// When that move back fails (a third program took the name meanwhile), the
// other file stays under the private name. False, with errno, when nothing
// was removed; EBUSY when the name led to another file.
bool removeChecked(const char* path, const struct stat& checked) noexcept {
    char folderPath[PATH_MAX];
    const char* base = nullptr;
    if (!splitPath(path, folderPath, &base)) return false;
    Descriptor folder(open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    // A name that already leads elsewhere is left alone, unmoved: only a
    // program that replaces it after this look makes the move find so.
    struct stat named {};
    if (statAt(folder.get(), base, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!sameFile(named, checked)) {
        errno = EBUSY;
        return false;
    }
    char hidden[NAME_MAX + 1];
    bool moved = false;
    for (unsigned salt = 0; salt < static_cast<unsigned>(kAttempts) && !moved; ++salt) {
        privateName(base, salt, hidden);
        moved = moveName(folder.get(), base, hidden);
        if (!moved && errno != EEXIST) break;
    }
    if (!moved) {
        // A file system with neither renameat2 nor links: the name, as
        // looked at above, is removed.
        if (errno != EPERM && errno != EOPNOTSUPP) return false;
        return unlinkat(folder.get(), base, 0) == 0;
    }
    struct stat now {};
    if (statAt(folder.get(), hidden, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, checked)) {
        return unlinkat(folder.get(), hidden, 0) == 0;
    }
    // Not the file checked: it goes back where it was, if it can.
    (void)moveName(folder.get(), hidden, base);
    errno = EBUSY;
    return false;
}

// The name the file that `fd` holds lies under now, renames included, as
// the system keeps it. A file made unnamed and linked later is known to the
// system by its unnamed entry alone, and where the system cannot say (no
// /proc, a path longer than PATH_MAX) it is the name it was opened by,
// `fileName`, its links followed where that can be done.
const char* ownPath(int fd, const char* fileName, char (&path)[PATH_MAX]) noexcept {
    static constexpr char kDeleted[] = " (deleted)";
    const ssize_t length = readlink(procNameOf(fd).text, path, sizeof path);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof path && path[0] == '/') {
        path[length] = '\0';
        const std::size_t tail = sizeof kDeleted - 1;
        const auto got = static_cast<std::size_t>(length);
        if (got < tail || std::strcmp(path + got - tail, kDeleted) != 0) return path;
    }
    return realpath(fileName, path) != nullptr ? path : fileName;
}

// A new file at `target`, held before it has a name: unnamed in the
// target's folder, locked, then linked to `target` if that is still free.
// -1 with EEXIST when the name was taken meanwhile, with EOPNOTSUPP where
// unnamed files cannot be made or linked (the caller creates by name).
int createUnnamed(const char* target, struct stat* held) noexcept {
    char folder[PATH_MAX];
    const char* base = nullptr;
    if (!splitPath(target, folder, &base)) return -1;
    Descriptor fd(open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // Before Linux 3.11 the flag reads as O_DIRECTORY alone.
        if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
        return -1;
    }
    if (!lockWholeFile(fd.get(), true) || statHeld(fd.get(), held) != 0) return -1;
    pauseAt(Pause::BeforeCreateLink);
    // AT_EMPTY_PATH would need a capability on older kernels; the magic
    // link does not.
    if (linkat(AT_FDCWD, procNameOf(fd.get()).text, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) {
        return fd.release();
    }
    if (errno == ENOENT) {
        struct stat folderInfo {};
        // The folder is there, so it is /proc that is not.
        if (statName(folder, &folderInfo) == 0) errno = EOPNOTSUPP;
    }
    return -1;
}

// A new file at `target` by name, locked at once.
int createNamed(const char* target, struct stat* held) noexcept {
    Descriptor fd(open(target, O_WRONLY | O_CREAT | O_EXCL | kNoWait, 0666));
    if (fd.get() < 0) return -1;
    // Another opener got in before the lock: the file is theirs now, and
    // stays.
    if (!lockWholeFile(fd.get(), true) || statHeld(fd.get(), held) != 0) return -1;
    return fd.release();
}

// Opens `fileName` to write, held exclusively, and says whether this call
// made the file, and where (`made`). Bounded: a name that keeps changing
// between the steps fails.
int openToWrite(const char* fileName, struct stat* held, bool* created,
                char (&made)[PATH_MAX]) noexcept {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // An existing file, if a regular one.
        Descriptor fd(openRegular(fileName, O_WRONLY, true, held));
        if (fd.get() >= 0) {
            if (!lockWholeFile(fd.get(), true)) return -1;
            *created = false;
            return fd.release();
        }
        if (errno != ENOENT) return -1;
        // The name leads nowhere: make the file there or, through a link that
        // leads nowhere, the file the link names, as Windows does.
        const int found = danglingTarget(fileName, made);
        if (found < 0) return -1;
        if (found == 0) continue;
        int madeFd = createUnnamed(made, held);
        if (madeFd < 0 && errno == EOPNOTSUPP) madeFd = createNamed(made, held);
        if (madeFd >= 0) {
            *created = true;
            return madeFd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EBUSY;
    return -1;
}

}  // namespace

Handle openRead(const char* fileName, std::uint64_t* size) noexcept {
    *size = kUnknownSize;
    if (fileName == nullptr) return kNoFile;
    struct stat held {};
    Descriptor fd(openRegular(fileName, O_RDONLY, true, &held));
    if (fd.get() < 0) return kNoFile;
    // Locked, the file is the one the name leads to, or it is given up.
    if (!lockWholeFile(fd.get(), false) || !nameLeadsTo(fileName, held)) return kNoFile;
    if (held.st_size >= 0) *size = static_cast<std::uint64_t>(held.st_size);
    return fd.release();
}

Handle createWrite(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat held {};
        bool created = false;
        char made[PATH_MAX];
        Descriptor fd(openToWrite(fileName, &held, &created, made));
        if (fd.get() < 0) return kNoFile;
        // A delete came between the open and the lock, or the name now leads
        // elsewhere (a link re-pointed): the file held is no longer the one
        // named. A file this call made goes again; then try anew.
        if (!nameLeadsTo(fileName, held)) {
            if (errno != ENOENT && errno != EBUSY) return kNoFile;
            if (created) (void)removeChecked(made, held);
            continue;
        }
        if (created) return fd.release();
        // Like Windows, never create over a read-only file, not even with the
        // rights to write it anyway; truncate only now that no other opener
        // holds the file.
        if (!writable(held)) {
            errno = EACCES;
            return kNoFile;
        }
        if (held.st_size != 0 && ftruncate(fd.get(), 0) != 0) return kNoFile;
        return fd.release();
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

void close(Handle file) noexcept { ::close(toFd(file)); }

bool discard(Handle file, const char* fileName) noexcept {
    // Still locked, so no opener can take the file meanwhile: it goes from
    // where it lies now, only if that name still holds it, and whatever its
    // permissions, since this call made it or truncated it.
    const Descriptor fd(toFd(file));
    struct stat held {};
    if (statHeld(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
    if (held.st_nlink == 0) return true;  // no name leads to it any more
    char path[PATH_MAX];
    const char* name = ownPath(fd.get(), fileName, path);
    pauseAt(Pause::BeforeDiscard);
    return removeChecked(name, held);
}

bool remove(const char* fileName) noexcept {
    if (fileName == nullptr) return false;
    struct stat named {};
    if (statLink(fileName, &named) != 0) return false;
    if (S_ISLNK(named.st_mode)) {
        // The link itself goes, if it leads to a file; as on Windows, one
        // that leads nowhere is not found, and one to a folder is refused.
        struct stat target {};
        if (statName(fileName, &target) != 0) return false;
        if (S_ISDIR(target.st_mode)) {
            errno = EACCES;
            return false;
        }
        pauseAt(Pause::BeforeRemove);
        return removeChecked(fileName, named);
    }
    if (!S_ISREG(named.st_mode) || !writable(named)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : EACCES;
        return false;
    }
    // Held exclusively while the name is checked and removed, which takes a
    // descriptor open for writing: a file this user cannot open so stays.
    // The file held is the one the name leads to, itself, and a regular
    // file, whatever was put in its place since the look above.
    struct stat opened {};
    const Descriptor fd(openRegular(fileName, O_WRONLY, false, &opened));
    if (fd.get() < 0 || !lockWholeFile(fd.get(), true)) return false;
    // As it is now that it is held: a file whose name went before the lock
    // was taken is not found again below.
    struct stat held {};
    if (statHeld(fd.get(), &held) != 0) return false;
    if (!writable(held)) {
        errno = EACCES;
        return false;
    }
    pauseAt(Pause::BeforeRemove);
    return removeChecked(fileName, held);
}

bool sizeAllowed(std::uint64_t bytes) noexcept {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return bytes <= static_cast<std::uint64_t>(limit.rlim_cur);
}

void* allocBlock(std::uint32_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace zr::platform::os
