// SPDX-License-Identifier: MIT
// The operating-system backend on POSIX systems: our own emulation of the
// Windows file calls the module is written against. Another process may act
// between any two calls, and a file system may lack any of the newer calls
// (FUSE file systems, NFS, overlayfs, a system without /proc); each step
// says what it holds against that. docs/robustness.md lists what remains on
// each kind of file system.
//
// Three sources, one concern each, each with the rules it keeps atop it:
// posix_open.cpp, opening and locking (and the calls on an open handle);
// posix_create.cpp, creating; posix_names.cpp, name moves and deletes.
// posix_files.h holds the locks and the regular-file open that zrhost
// shares; this header, what the three share, and the rules of them all:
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
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/os_backend.h"
#include "platform/posix_files.h"

namespace zr::platform::os::emulation {

// A handle is its file's descriptor in the low 32 bits; a writing handle
// carries in the high 32 bits one more than the descriptor of the folder
// its file lay in when it was opened (0: none).
inline Handle handleOf(int fd, int folder = -1) noexcept {
    return static_cast<Handle>(static_cast<std::uint32_t>(fd)) |
           (static_cast<Handle>(folder + 1) << 32);
}
inline int toFd(Handle file) noexcept { return static_cast<int>(static_cast<std::uint32_t>(file)); }
inline int folderOf(Handle file) noexcept { return static_cast<int>(file >> 32) - 1; }

// A name that keeps changing under an open gives up after this many tries.
constexpr int kAttempts = 8;

inline int statName(const char* path, struct stat* info) noexcept {
    return posix::statAt(AT_FDCWD, path, info, 0);
}
inline int statLink(const char* path, struct stat* info) noexcept {
    return posix::statAt(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}
inline int statIn(int folder, const char* name, struct stat* info) noexcept {
    return posix::statAt(folder, name, info, AT_SYMLINK_NOFOLLOW);
}

inline bool writable(const struct stat& info) noexcept {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// posix_open.cpp.

// True when `fileName`, its links followed, still leads to the file that a
// descriptor holds (`held`, its fstat), with the name's status now in
// `now`; otherwise errno says whether the name went (ENOENT) or now leads
// elsewhere (EBUSY).
bool nameLeadsTo(const char* fileName, const struct stat& held, struct stat* now) noexcept;

// posix_names.cpp: paths.

// Copies `length` bytes of `from` to `to` (room for `room`), terminated.
bool copyPath(char* to, std::size_t room, const char* from, std::size_t length) noexcept;

// The folder a path lies in, into `folder`, and where its last part starts.
bool splitPath(const char* path, char (&folder)[PATH_MAX], const char** base) noexcept;

// A descriptor of the folder `path` lies in (O_PATH), and where its last
// part starts.
int openFolderOf(const char* path, const char** base) noexcept;

// The last part of a path.
const char* baseOf(const char* path) noexcept;

// posix_names.cpp: name moves.

// Gives the file under the private name `from` the name `to`, only if that
// is free (EEXIST otherwise): renameat2, or a link and the private name's
// unlink, or where the file system has neither (exfat-fuse, fusefat) or a
// link would not be the file held (FUSE) a plain rename to a name a look
// just found free (a file made under `to` between the look and the rename
// is replaced).
bool giveName(int folder, const char* from, const char* to) noexcept;

// A private name beside `base` in `folder`, ".BASE.zr-XXXXXX" (or, not
// `hidden`, "BASE.zr-XXXXXX"), the name shortened as far as the folder's
// longest name needs. `salt` varies the six letters between tries.
void privateName(int folder, const char* base, unsigned salt, char (&name)[NAME_MAX + 1],
                 bool hidden = true) noexcept;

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
                   int sharedHold = -1) noexcept;

}  // namespace zr::platform::os::emulation
