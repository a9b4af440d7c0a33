// SPDX-License-Identifier: MIT
// Output files that are complete or absent. A picture or BMP file is written
// under a temporary name in the target's folder (.NAME.XXXXXX, NAME cut
// short to fit the file-name limit) and renamed over the target only once
// every write and the close have succeeded; a failure, a cancel or a
// terminating signal before then removes the temporary file and leaves an
// existing target as it was. A terminating signal once the new file is in
// place (renamed, or copied in place) ends the program with the file
// complete.
//
// What the target is decides how it is written, as the system sees it (the
// name is opened or resolved by the system, never followed by hand):
// - a regular file, or a link to one, is replaced: a link stays a link and
//   the file it leads to is what gets replaced, keeping its permissions and,
//   for root, its owner. Another hard link to the file keeps the old content.
//   On Linux the temporary file is made and renamed relative to a descriptor
//   of the target's folder, so a target whose path passes PATH_MAX is
//   replaced as any other.
// - a read-only target (no write permission for this user, or no write bit
//   at all, as on Windows, where even an administrator must clear it) is
//   refused unless the caller forces the write.
// - a regular file in a folder this user cannot write, or one the system
//   has no name for (an open file that was deleted, reached through
//   /proc/self/fd), is written in place: the whole result goes to a scratch
//   file first, the room for it is reserved in the target, and only then is
//   the target overwritten, with terminating signals held back meanwhile.
// - anything else (a device such as /dev/full, a pipe, a terminal) is
//   written directly, every write checked.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/output_target.h"
#include "platform/signals.h"
#include "platform/system_reason.h"
#include "platform/temporary_files.h"

namespace zrhost {

class Output {
public:
    // Plans the write of `target`. False, with `error` set, when the target
    // cannot be written at all (a folder, a missing folder) or is read-only
    // and `force` is false.
    bool plan(const std::string& target, bool force, std::string& error) {
        return way_.plan(target, force, target + " is read-only; --force replaces it", error);
    }

    // Whether the bytes go straight to the target (not a file that can be
    // replaced or written in place: a device, a pipe).
    bool direct() const noexcept { return way_.direct(); }
    // Whether the target is the process's standard output (a link to
    // /dev/stdout, say), which then carries nothing else.
    bool isStandardOutput() const noexcept { return way_.isStandardOutput(); }
    // The name the bytes are written under: the temporary or scratch file
    // (once created by open or reserve; a name that works from any folder,
    // through /proc/self/fd where the folder's path is too long), or the
    // target itself when direct.
    const std::string& writeName() const noexcept { return way_.writeName(); }
    const std::string& target() const noexcept { return way_.target(); }

    // Opens writeName() for writing (a temporary file is created here, known
    // to the signal handlers from now on). Null, with `error` set, on failure.
    std::FILE* open(std::string& error);
    // Reserves the temporary name for a writer that creates the file itself
    // (the module's save). False, with `error` set, on failure.
    bool reserve(std::string& error) { return way_.reserve(error); }
    // Closes `file` (from open) and checks the close; then, unless direct,
    // puts the temporary file in place: renamed over the target with the
    // target's permissions, or copied into it in place. False, with `error`
    // set, on any failure, after abandon().
    bool commit(std::FILE* file, std::string& error);
    // Removes the temporary file, if any. Safe to call more than once.
    void abandon() noexcept { way_.abandon(); }

private:
    OutputTarget way_;  // this system's way of writing the target
};

// Copies the whole of file `from` into `to` (opened by the caller), every
// write checked. False, with `error` set, on failure.
bool copyInto(const std::string& from, std::FILE* to, const std::string& toName,
              std::string& error);

}  // namespace zrhost
