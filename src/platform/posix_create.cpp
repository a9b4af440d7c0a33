// SPDX-License-Identifier: MIT
// The POSIX backend (posix_backend.h): creating a file to write, or opening an
// existing one to write over.
//
// - A new file is held before anyone can see it: made unnamed in its folder
//   (O_TMPFILE) or, where the system cannot, under a private name there
//   (.NAME.zr-XXXXXX), locked, and only then given its name, if the name is
//   still free. A save that fails before that leaves nothing. Through a
//   symbolic link that leads nowhere it makes the file the link names, as
//   Windows does.
// - A create never truncates a file that another opener holds, nor a file
//   with no write permission at all; it truncates only once it holds the
//   file, from the size it sees then.
#include "platform/posix_backend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pause_points.h"

namespace zr::platform::os {
namespace {

using emulation::baseOf;
using emulation::copyPath;
using emulation::giveName;
using emulation::handleOf;
using emulation::kAttempts;
using emulation::nameLeadsTo;
using emulation::openFolderOf;
using emulation::privateName;
using emulation::removeChecked;
using emulation::splitPath;
using emulation::statLink;
using emulation::statName;
using emulation::writable;
using faults::Pause;
using faults::pauseAt;
using posix::Descriptor;
using posix::kNoWait;
using posix::lockWholeFile;
using posix::openRegular;
using posix::statHeld;

// Links followed by hand before the name counts as a loop, as the kernel's.
constexpr int kMaxLinks = 40;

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
    if (linkat(AT_FDCWD, posix::procNameOf(fd.get()).text, folder, base, AT_SYMLINK_FOLLOW) == 0) {
        return fd.release();
    }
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

}  // namespace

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

}  // namespace zr::platform::os
