// SPDX-License-Identifier: MIT
// The POSIX backend (posix_backend.h): moving names, and deleting files: a
// delete by name, and a failed save's clean-up through its handle.
//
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
#include "platform/posix_backend.h"

#include <dirent.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pause_points.h"

namespace zr::platform::os {
namespace {

using emulation::baseOf;
using emulation::copyPath;
using emulation::folderOf;
using emulation::giveName;
using emulation::kAttempts;
using emulation::openFolderOf;
using emulation::privateName;
using emulation::removeChecked;
using emulation::statIn;
using emulation::statName;
using emulation::toFd;
using emulation::writable;
using faults::Pause;
using faults::pauseAt;
using posix::Descriptor;
using posix::closeKeepingErrno;
using posix::lockWholeFile;
using posix::openRegular;
using posix::sameFile;
using posix::statHeld;

// overlayfs's f_type: a file of its lower layer is copied up, whole, when
// it is opened for writing or renamed.
constexpr long kOverlayMagic = 0x794c7630;

// FUSE's (fuse and fuseblk).
constexpr long kFuseMagic = 0x65735546;

// Copies a name of a folder's entry into `to`, terminated.
bool copyName(char (&to)[NAME_MAX + 1], const char* name) noexcept {
    return copyPath(to, sizeof to, name, std::strlen(name));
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

// The longest name the folder takes, as the folder's file system says.
std::size_t nameMaxOf(int folder) noexcept {
    const long most = fpathconf(folder, _PC_NAME_MAX);
    return most > 0 && most < NAME_MAX ? static_cast<std::size_t>(most) : NAME_MAX;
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

// Whether the folder lies on overlayfs, where a write open copies a file of
// the lower layer up whole.
bool copiedUpOnWrite(int folder) noexcept {
    struct statfs info {};
    return fstatfs(folder, &info) == 0 && info.f_type == kOverlayMagic;
}

}  // namespace

namespace emulation {

bool copyPath(char* to, std::size_t room, const char* from, std::size_t length) noexcept {
    if (length >= room) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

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

int openFolderOf(const char* path, const char** base) noexcept {
    char folder[PATH_MAX];
    if (!splitPath(path, folder, base)) return -1;
    return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

const char* baseOf(const char* path) noexcept {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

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

void privateName(int folder, const char* base, unsigned salt, char (&name)[NAME_MAX + 1],
                 bool hidden) noexcept {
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

bool removeChecked(int folder, const char* base, const struct stat& checked,
                   int sharedHold) noexcept {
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

}  // namespace emulation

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

}  // namespace zr::platform::os
