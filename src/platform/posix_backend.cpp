// SPDX-License-Identifier: MIT
// The operating-system backend on POSIX systems: our own emulation of the
// Windows file calls the module is written against. Another process may act
// between any two calls, and a file system may lack any of the newer calls
// (FUSE file systems, NFS, overlayfs, a system without /proc); each step
// below says what it holds against that. docs/robustness.md lists what
// remains on each kind of file system.
//
// - Sharing: a reader holds a shared lock on the whole file, a writer and a
//   delete an exclusive one (posix_files.h), so that a file being written
//   cannot be opened by a reader, a file being read cannot be created over,
//   and a file that either holds cannot be deleted. Programs that take
//   these locks are kept out; a program that writes the file in place
//   without them cannot be kept out, but a load notices the change in the
//   file's size or times (unchangedSince) and fails.
// - Only a regular file is ever opened to read or write (openRegular).
// - Every open takes its lock first and then checks that the name still
//   leads to the file it holds: one that a delete removed in the meantime
//   is given up, never used.
// - A new file is held before anyone can see it: made unnamed in its folder
//   (O_TMPFILE) or, where the system cannot, under a private name there
//   (.NAME.zr-XXXXXX), locked, and only then given its name, if the name is
//   still free. A save that fails before that leaves nothing. Through a
//   symbolic link that leads nowhere it makes the file the link names, as
//   Windows does.
// - A create never truncates a file that another opener holds, nor a file
//   with no write permission at all; it truncates only once it holds the
//   file, from the size it sees then.
// - A name goes only after a check of the very thing it names: it is first
//   moved to a private name beside it, what moved is compared with the
//   file checked, and only that is unlinked; anything else is moved back.
//   On a full disk, and on overlayfs (where the move would copy a file of
//   the lower layer up whole), the name is checked once more and unlinked,
//   as `rm` does.
//   A delete removes a regular file or a symbolic link itself, nothing
//   else; like Windows it refuses a file with no write permission at all, a
//   file this user cannot open for writing (it could not hold it against
//   openers), a file that an opener holds, a link that leads nowhere and a
//   link to a folder.
// - A writing handle keeps a descriptor of its file's folder: a failed
//   save's clean-up finds its file there by its inode, wherever it was
//   renamed to within that folder, and whatever became of the folder's path.
// - A read delivers the whole count unless the file ends first; a seek
//   fails for a distance that is negative as a signed 32-bit number; a
//   write completes its block or fails.
#include "platform/os_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pause_points.h"
#include "platform/posix_files.h"

namespace zr::platform::os {
namespace {

using faults::Pause;
using faults::pauseAt;
using posix::closeKeepingErrno;
using posix::Descriptor;
using posix::kNoWait;
using posix::lockWholeFile;
using posix::openRegular;
using posix::sameFile;
using posix::statAt;
using posix::statHeld;

// A handle is its file's descriptor in the low 32 bits; a writing handle
// carries in the high 32 bits one more than the descriptor of the folder
// its file lay in when it was opened (0: none).
Handle handleOf(int fd, int folder = -1) noexcept {
    return static_cast<Handle>(static_cast<std::uint32_t>(fd)) |
           (static_cast<Handle>(folder + 1) << 32);
}
int toFd(Handle file) noexcept { return static_cast<int>(static_cast<std::uint32_t>(file)); }
int folderOf(Handle file) noexcept { return static_cast<int>(file >> 32) - 1; }

// A name that keeps changing under an open gives up after this many tries.
constexpr int kAttempts = 8;
// Links followed by hand before the name counts as a loop, as the kernel's.
constexpr int kMaxLinks = 40;
// overlayfs's f_type: a file of its lower layer is copied up, whole, when
// it is opened for writing or renamed.
constexpr long kOverlayMagic = 0x794c7630;
// FUSE's (fuse and fuseblk).
constexpr long kFuseMagic = 0x65735546;

int statName(const char* path, struct stat* info) noexcept { return statAt(AT_FDCWD, path, info, 0); }
int statLink(const char* path, struct stat* info) noexcept {
    return statAt(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}
int statIn(int folder, const char* name, struct stat* info) noexcept {
    return statAt(folder, name, info, AT_SYMLINK_NOFOLLOW);
}

bool writable(const struct stat& info) noexcept {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// True when `fileName`, its links followed, still leads to the file that a
// descriptor holds (`held`, its fstat), with the name's status now in
// `now`; otherwise errno says whether the name went (ENOENT) or now leads
// elsewhere (EBUSY).
bool nameLeadsTo(const char* fileName, const struct stat& held, struct stat* now) noexcept {
    if (statName(fileName, now) != 0) return false;
    if (sameFile(held, *now)) return true;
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


// Copies a name of a folder's entry into `to`, terminated.
bool copyName(char (&to)[NAME_MAX + 1], const char* name) noexcept {
    return copyPath(to, sizeof to, name, std::strlen(name));
}

// A descriptor of the folder `path` lies in (O_PATH), and where its last
// part starts.
int openFolderOf(const char* path, const char** base) noexcept {
    char folder[PATH_MAX];
    if (!splitPath(path, folder, base)) return -1;
    return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A name that does not exist in `folder`, looked at just now.
bool freeIn(int folder, const char* name) noexcept {
    struct stat info {};
    if (statIn(folder, name, &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

// renameat2 with RENAME_NOREPLACE, called directly: glibc has had a wrapper
// only since 2.28. EINVAL or ENOSYS where the kernel or the file system
// has none (FUSE file systems, NFS, Linux before 3.15).
constexpr unsigned kRenameNoReplace = 1;
int renameNoReplace(int folder, const char* from, const char* to) noexcept {
    return static_cast<int>(syscall(SYS_renameat2, folder, from, folder, to, kRenameNoReplace));
}
bool noReplaceRefused() noexcept { return errno == EINVAL || errno == ENOSYS; }

// Moves the name `from` to a private name `to` in one folder, never over an
// existing name: renameat2, or where it is refused a plain rename to a name
// that a look just found free (a file made under that very private name
// between the look and the rename would be replaced: nothing else can be).
bool moveToPrivate(int folder, const char* from, const char* to) noexcept {
    if (renameNoReplace(folder, from, to) == 0) return true;
    if (!noReplaceRefused()) return false;
    return freeIn(folder, to) && renameat(folder, from, folder, to) == 0;
}

// Whether a second name of a file in the folder would be a file of its own
// to the kernel: on FUSE, whose path-based library (bindfs) makes each name
// a node of its own, with its own locks and its own cached size.
bool linksAreNodes(int folder) noexcept {
    struct statfs info {};
    return fstatfs(folder, &info) != 0 || info.f_type == kFuseMagic;
}

// Gives the file under the private name `from` the name `to`, only if that
// is free (EEXIST otherwise): renameat2, or a link and the private name's
// unlink, or where the file system has neither (exfat-fuse, fusefat) or a
// link would not be the file held (FUSE) a plain rename to a name a look
// just found free (a file made under `to` between the look and the rename
// is replaced).
bool giveName(int folder, const char* from, const char* to) noexcept {
    if (renameNoReplace(folder, from, to) == 0) return true;
    if (!noReplaceRefused()) return false;
    if (linksAreNodes(folder)) return freeIn(folder, to) && renameat(folder, from, folder, to) == 0;
    if (linkat(folder, from, folder, to, 0) == 0) {
        if (unlinkat(folder, from, 0) == 0) return true;
        const int saved = errno;
        (void)unlinkat(folder, to, 0);
        errno = saved;
        return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return false;
    return freeIn(folder, to) && renameat(folder, from, folder, to) == 0;
}

// The longest name the folder takes, as the folder's file system says.
std::size_t nameMaxOf(int folder) noexcept {
    const long most = fpathconf(folder, _PC_NAME_MAX);
    return most > 0 && most < NAME_MAX ? static_cast<std::size_t>(most) : NAME_MAX;
}

// A private name beside `base` in `folder`, ".BASE.zr-XXXXXX" (or, not
// `hidden`, "BASE.zr-XXXXXX"), the name shortened as far as the folder's
// longest name needs. `salt` varies the six letters between tries.
void privateName(int folder, const char* base, unsigned salt, char (&name)[NAME_MAX + 1],
                 bool hidden = true) noexcept {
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
    const std::size_t most = nameMaxOf(folder) - kFrame;
    const std::size_t keep = std::strlen(base) < most ? std::strlen(base) : most;
    (void)std::snprintf(name, sizeof name, "%s%.*s.zr-%s", hidden ? "." : "", static_cast<int>(keep),
                        base, letters);
}

// A file moved to a private name that turned out not to be the one
// checked goes back to its name. Where that name was taken meanwhile (by a
// rename over it, or a create that found it free), the file is what that
// rename would have replaced, or that create truncated: it is neither
// removed, since it was never checked, nor left hidden, but stays beside
// the name, in sight, as "BASE.zr-XXXXXX", for its owner to find.
void putBack(int folder, const char* hidden, const char* base) noexcept {
    const int saved = errno;
    if (!giveName(folder, hidden, base) && errno == EEXIST) {
        char beside[NAME_MAX + 1];
        for (unsigned salt = 0; salt < static_cast<unsigned>(kAttempts); ++salt) {
            privateName(folder, base, salt, beside, false);
            if (moveToPrivate(folder, hidden, beside) || errno != EEXIST) break;
        }
    }
    errno = saved;
}

// Removes `base` from `folder` only if it names the file `checked`
// describes (its lstat, or the fstat of a descriptor that holds it): the
// name moves to a private one first, what moved is compared with
// `checked`, and the private name is unlinked if it is that file and no
// opener other than `sharedHold` (a descriptor holding the file with a
// shared lock, or -1 where the caller holds it exclusively) holds it; it is
// moved back otherwise. A file system too full for the private name gets
// the name as checked just before, removed (a rename over it between that
// look and the unlink would lose the renamed file, as it would `rm`); so
// does overlayfs, where a shared hold is taken (remove), since a move of a
// file of its lower layer would copy the file up whole, and a move of a
// held file there and back would change the times its loads compare.
// False, with errno, when nothing was removed; EBUSY when the name led to
// another file or another opener holds it.
bool removeChecked(int folder, const char* base, const struct stat& checked,
                   int sharedHold = -1) noexcept {
    // A name that already leads elsewhere is left alone, unmoved: only a
    // program that replaces it after this look makes the move find so.
    struct stat named {};
    if (statIn(folder, base, &named) != 0) return false;
    if (!sameFile(named, checked)) {
        errno = EBUSY;
        return false;
    }
    const auto held = [&] { return sharedHold >= 0 && posix::othersHoldLocks(sharedHold); };
    const bool move = sharedHold < 0;
    char hidden[NAME_MAX + 1];
    bool moved = false;
    for (unsigned salt = 0; salt < static_cast<unsigned>(kAttempts) && move && !moved; ++salt) {
        privateName(folder, base, salt, hidden);
        moved = moveToPrivate(folder, base, hidden);
        if (!moved && errno != EEXIST) break;
    }
    if (!moved) {
        if (move && errno != ENOSPC && errno != EDQUOT) return false;
        if (statIn(folder, base, &named) != 0) return false;
        if (!sameFile(named, checked) || held()) {
            errno = EBUSY;
            return false;
        }
        return unlinkat(folder, base, 0) == 0;
    }
    struct stat now {};
    if (statIn(folder, hidden, &now) == 0 && sameFile(now, checked) && !held()) {
        return unlinkat(folder, hidden, 0) == 0;
    }
    // Not the file checked, or held: it goes back where it was.
    putBack(folder, hidden, base);
    errno = EBUSY;
    return false;
}

// The name in `folder` of the file `held` describes: the name `hint` when
// it leads there, otherwise the entry of its inode, wherever it was renamed
// to within the folder. The entries' inode numbers pick the one to look at;
// where the folder's own entry "." does not carry the folder's inode, the
// file system gives none (FUSE file systems that keep no inode numbers give
// every entry 0xffffffff), and every entry is looked at. False when no name
// in the folder leads to it.
bool findIn(int folder, const char* hint, const struct stat& held, char (&name)[NAME_MAX + 1]) noexcept {
    struct stat info {};
    if (statIn(folder, hint, &info) == 0 && sameFile(info, held) &&
        copyName(name, hint)) {
        return true;
    }
    struct stat folderInfo {};
    if (statHeld(folder, &folderInfo) != 0) return false;
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        closeKeepingErrno(listing);
        return false;
    }
    bool numbered = true;
    bool found = false;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        if (pass == 1) {
            if (numbered) break;
            rewinddir(entries);
        }
        while (const dirent* entry = readdir(entries)) {
            if (pass == 0 && std::strcmp(entry->d_name, ".") == 0) numbered = entry->d_ino == folderInfo.st_ino;
            if (pass == 0 && entry->d_ino != held.st_ino) continue;
            if (statIn(folder, entry->d_name, &info) == 0 && sameFile(info, held) &&
                copyName(name, entry->d_name)) {
                found = true;
                break;
            }
        }
    }
    closedir(entries);
    return found;
}

// A new file named `base` in `folder`, held before it has a name: unnamed
// (O_TMPFILE), locked, then linked to `base` if that is still free. -1
// with EEXIST when the name was taken meanwhile, with EOPNOTSUPP where
// unnamed files cannot be made or linked (no /proc).
int createUnnamed(int folder, const char* base, struct stat* held) noexcept {
    Descriptor fd(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // Before Linux 3.11 the flag reads as O_DIRECTORY alone.
        if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
        return -1;
    }
    if (!lockWholeFile(fd.get(), true) || statHeld(fd.get(), held) != 0) return -1;
    pauseAt(Pause::BeforeCreateLink);
    // AT_EMPTY_PATH would need a capability on older kernels; the magic
    // link does not.
    char proc[32];
    (void)std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
    if (linkat(AT_FDCWD, proc, folder, base, AT_SYMLINK_FOLLOW) == 0) return fd.release();
    if (errno == ENOENT) {
        struct stat folderInfo {};
        // The folder is still there, so it is /proc that is not.
        if (statHeld(folder, &folderInfo) == 0 && folderInfo.st_nlink > 0) errno = EOPNOTSUPP;
    }
    return -1;
}

// A new file named `base` in `folder`, made under a private name there,
// locked, then given `base` if that is still free: -1 with EEXIST when the
// name was taken meanwhile. A failure leaves nothing under either name.
int createPrivate(int folder, const char* base, struct stat* held) noexcept {
    char hidden[NAME_MAX + 1];
    Descriptor fd;
    for (unsigned salt = 0; salt < static_cast<unsigned>(kAttempts) && fd.get() < 0; ++salt) {
        privateName(folder, base, salt, hidden);
        Descriptor made(openat(folder, hidden, O_WRONLY | O_CREAT | O_EXCL | kNoWait, 0666));
        if (made.get() < 0 && errno != EEXIST) return -1;
        fd.reset(made.release());
    }
    if (fd.get() < 0) return -1;
    // Its status first, so that a failure below still knows what to remove.
    if (statHeld(fd.get(), held) != 0) {
        const int saved = errno;
        (void)unlinkat(folder, hidden, 0);
        errno = saved;
        return -1;
    }
    if (lockWholeFile(fd.get(), true)) {
        pauseAt(Pause::BeforeCreateLink);
        if (giveName(folder, hidden, base)) return fd.release();
    }
    const int saved = errno;
    (void)removeChecked(folder, hidden, *held);
    errno = saved;
    return -1;
}

// Opens `fileName` to write, held exclusively, with a descriptor of the
// folder its file lies in (`folder`, where its name is `made`), and says
// whether this call made the file. Bounded: a name that keeps changing
// between the steps fails.
int openToWrite(const char* fileName, struct stat* held, bool* created, Descriptor* folder,
                char (&made)[PATH_MAX]) noexcept {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Where the name's links end: at an existing file, or at a name
        // that does not exist, where the file is made, as Windows does.
        const int found = danglingTarget(fileName, made);
        if (found < 0) return -1;
        const char* base = nullptr;
        Descriptor place(openFolderOf(made, &base));
        if (place.get() < 0) return -1;
        if (found == 0) {
            // An existing file, if a regular one.
            Descriptor fd(openRegular(fileName, O_WRONLY, true, held));
            if (fd.get() < 0 && errno == ENOENT) continue;
            if (fd.get() < 0 || !lockWholeFile(fd.get(), true)) return -1;
            *created = false;
            folder->reset(place.release());
            return fd.release();
        }
        int madeFd = createUnnamed(place.get(), base, held);
        if (madeFd < 0 && errno == EOPNOTSUPP) madeFd = createPrivate(place.get(), base, held);
        if (madeFd >= 0) {
            *created = true;
            folder->reset(place.release());
            return madeFd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EBUSY;
    return -1;
}

// The last part of a path.
const char* baseOf(const char* path) noexcept {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// Whether the folder lies on overlayfs, where a write open copies a file of
// the lower layer up whole.
bool copiedUpOnWrite(int folder) noexcept {
    struct statfs info {};
    return fstatfs(folder, &info) == 0 && info.f_type == kOverlayMagic;
}

}  // namespace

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

Handle createWrite(const char* fileName) noexcept {
    if (fileName == nullptr) return kNoFile;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat held {};
        bool created = false;
        Descriptor folder;
        char made[PATH_MAX];
        Descriptor fd(openToWrite(fileName, &held, &created, &folder, made));
        if (fd.get() < 0) return kNoFile;
        // A delete came between the open and the lock, or the name now leads
        // elsewhere (a link re-pointed): the file held is no longer the one
        // named. A file this call made goes again; then try anew.
        struct stat named {};
        if (!nameLeadsTo(fileName, held, &named)) {
            if (errno != ENOENT && errno != EBUSY) return kNoFile;
            if (created) (void)removeChecked(folder.get(), baseOf(made), held);
            continue;
        }
        if (!created) {
            // Like Windows, never create over a read-only file, not even with
            // the rights to write it anyway; truncate only now that no other
            // opener holds the file, from what it holds now.
            if (statHeld(fd.get(), &held) != 0) return kNoFile;
            if (!writable(held)) {
                errno = EACCES;
                return kNoFile;
            }
            if (held.st_size != 0 && ftruncate(fd.get(), 0) != 0) return kNoFile;
        }
        const int folderFd = folder.release();
        return handleOf(fd.release(), folderFd);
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

void close(Handle file) noexcept {
    if (folderOf(file) >= 0) ::close(folderOf(file));
    ::close(toFd(file));
}

Discarded discard(Handle file, const char* fileName) noexcept {
    // Still locked, so no opener can take the file meanwhile: it goes from
    // the name it has now in the folder it was made or opened in, only if
    // that name still holds it, and whatever its permissions, since this
    // call made it or truncated it. A file moved out of that folder
    // meanwhile is left where it went.
    const Descriptor fd(toFd(file));
    const Descriptor folder(folderOf(file));
    pauseAt(Pause::BeforeDiscard);
    struct stat held {};
    if (statHeld(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return Discarded::Kept;
    if (held.st_nlink == 0) return Discarded::Gone;  // no name leads to it any more
    char name[NAME_MAX + 1];
    if (folder.get() < 0 || !findIn(folder.get(), baseOf(fileName), held, name)) return Discarded::Kept;
    return removeChecked(folder.get(), name, held) ? Discarded::Gone : Discarded::Kept;
}

bool remove(const char* fileName) noexcept {
    if (fileName == nullptr) return false;
    const char* base = nullptr;
    const Descriptor folder(openFolderOf(fileName, &base));
    struct stat named {};
    if (folder.get() < 0 || statIn(folder.get(), base, &named) != 0) return false;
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
        return removeChecked(folder.get(), base, named);
    }
    if (!S_ISREG(named.st_mode) || !writable(named)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : EACCES;
        return false;
    }
    // Held while the name is checked and removed: the file held is the one
    // the name leads to, itself, and a regular file, whatever was put in its
    // place since the look above. Held exclusively, which takes a
    // descriptor open for writing: a file this user cannot open so stays.
    // On overlayfs such an open would copy the file up first, so it is held
    // shared, refused to writers, and no other opener may hold it when its
    // name goes; the name is not moved first there (removeChecked).
    const bool shared = copiedUpOnWrite(folder.get());
    if (shared && faccessat(folder.get(), base, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    struct stat opened {};
    const Descriptor fd(openRegular(fileName, shared ? O_RDONLY : O_WRONLY, false, &opened));
    if (fd.get() < 0 || !lockWholeFile(fd.get(), !shared)) return false;
    // As it is now that it is held: a file whose name went before the lock
    // was taken is not found again below.
    struct stat held {};
    if (statHeld(fd.get(), &held) != 0) return false;
    if (!writable(held)) {
        errno = EACCES;
        return false;
    }
    pauseAt(Pause::BeforeRemove);
    return removeChecked(folder.get(), base, held, shared ? fd.get() : -1);
}

bool sizeAllowed(std::uint64_t bytes) noexcept {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return bytes <= static_cast<std::uint64_t>(limit.rlim_cur);
}

void* allocBlock(std::uint32_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void freeBlock(void* block) noexcept { std::free(block); }

}  // namespace zr::platform::os
