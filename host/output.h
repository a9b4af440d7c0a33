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

namespace zrhost {

class Output {
public:
    // Plans the write of `target`. False, with `error` set, when the target
    // cannot be written at all (a folder, a missing folder) or is read-only
    // and `force` is false.
    bool plan(const std::string& target, bool force, std::string& error);
    ~Output() {
        abandon();
        closeFolder();
    }
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Whether the bytes go straight to the target (not a file that can be
    // replaced or written in place: a device, a pipe).
    bool direct() const noexcept { return way_ == Way::direct; }
    // Whether the target is the process's standard output (a link to
    // /dev/stdout, say), which then carries nothing else.
    bool isStandardOutput() const noexcept { return standardOutput_; }
    // The name the bytes are written under: the temporary or scratch file
    // (once created by open or reserve; a name that works from any folder,
    // through /proc/self/fd where the folder's path is too long), or the
    // target itself when direct.
    const std::string& writeName() const noexcept { return direct() ? target_ : tempPath_; }
    const std::string& target() const noexcept { return target_; }

    // Opens writeName() for writing (a temporary file is created here, known
    // to the signal handlers from now on). Null, with `error` set, on failure.
    std::FILE* open(std::string& error);
    // Reserves the temporary name for a writer that creates the file itself
    // (the module's save). False, with `error` set, on failure.
    bool reserve(std::string& error);
    // Closes `file` (from open) and checks the close; then, unless direct,
    // puts the temporary file in place: renamed over the target with the
    // target's permissions, or copied into it in place. False, with `error`
    // set, on any failure, after abandon().
    bool commit(std::FILE* file, std::string& error);
    // Removes the temporary file, if any. Safe to call more than once.
    void abandon() noexcept;

private:
    enum class Way { replace, inPlace, direct };
    bool commitInPlace(std::string& error);
    // Replaced through a temporary file in `folder` (a descriptor, now the
    // Output's) beside the target, which is `name` there.
    void besideTarget(int folder, const std::string& name);
    void closeFolder() noexcept;

    std::string target_;  // what gets replaced: a link resolved to its file
    // The temporary or scratch file, relative to folder_: a descriptor of the
    // target's folder, or the current folder (a whole path, on Windows
    // always); tempPath_ names it from anywhere.
    std::string temp_;
    std::string tempPath_;
    std::string name_;  // the target's name in folder_
    int folder_ = -1;
    Way way_ = Way::replace;
    bool created_ = false;
    bool haveMode_ = false;
    bool standardOutput_ = false;
    bool clearReadOnly_ = false;  // Windows: a forced write over a read-only file
    unsigned mode_ = 0;
    long owner_ = -1;  // of the file replaced, -1 for a new one
    long group_ = -1;
};

// The part of a target's name that its temporary name .NAME.XXXXXX keeps:
// all of `name`, or its first bytes, cut at a whole UTF-8 character, so that
// the temporary name has at most `nameMax` bytes.
std::string temporaryStem(const std::string& name, std::size_t nameMax);

// Copies the whole of file `from` into `to` (opened by the caller), every
// write checked. False, with `error` set, on failure.
bool copyInto(const std::string& from, std::FILE* to, const std::string& toName,
              std::string& error);

// A new, empty temporary file outside the target's folder (in TMPDIR), for a
// writer whose result is then copied into a target that is not a regular
// file. Known to the signal handlers until discardScratch.
bool scratchName(std::string& name, std::string& error);
// Removes a scratch file.
void discardScratch(const std::string& name);

// Sets up the signals (the console events on Windows) for a run that
// writes: the first SIGINT asks the running operation to stop (see
// interrupted()); SIGTERM, SIGHUP, SIGQUIT or a second SIGINT removes the
// temporary files being written and ends the program as that signal does.
// A signal ignored when the program started stays ignored (nohup, a
// background job). SIGPIPE and SIGXFSZ are ignored, so that a write to a
// pipe with no reader or past the file-size limit fails, is reported and
// cleaned up.
void catchSignals();
bool interrupted();

// The text of errno's reason ("No space left on device").
std::string systemReason(int error);

}  // namespace zrhost
