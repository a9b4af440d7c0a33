// SPDX-License-Identifier: MIT
// How this system writes an output file that is complete or absent (the
// rules are output.h's): where the temporary file goes, how the target is
// looked at, replaced, written in place or written directly, and how a
// temporary file is removed. output_posix.cpp and output_win32.cpp each
// define all of it; what both share is in temporary_files.h, and the
// flushing and closing of the file written is the caller's (output.cpp).
#pragma once

#include <cstdio>
#include <string>

#include "temporary_files.h"

namespace zrhost {

class OutputTarget {
public:
    OutputTarget() = default;
    ~OutputTarget() {
        abandon();
        closeFolder();
    }
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // Plans the write of `target`. False, with `error` set, when the target
    // cannot be written at all (a folder, a missing folder), or with
    // `error` = `readOnly` when it is read-only and `force` is false.
    bool plan(const std::string& target, bool force, const std::string& readOnly, std::string& error);

    bool direct() const noexcept { return way_ == Way::direct; }
    bool isStandardOutput() const noexcept { return standardOutput_; }
    const std::string& writeName() const noexcept { return direct() ? target_ : tempPath_; }
    const std::string& target() const noexcept { return target_; }

    // Creates the temporary file (known to the signal handlers from now on)
    // unless direct. False, with `error` set, on failure.
    bool reserve(std::string& error);
    // Opens writeName() for writing, once reserved; null with errno set.
    std::FILE* openForWriting();
    // Puts the closed temporary file in place (not for direct): renamed over
    // the target with the target's permissions, or copied into it in place.
    // False, with `error` set, on any failure, after abandon().
    bool putInPlace(std::string& error);
    // Removes the temporary file, if any. Safe to call more than once.
    void abandon() noexcept;

private:
    enum class Way { replace, inPlace, direct };
    // Forgets any earlier plan: `target` as named, to be replaced.
    void restart(const std::string& target) {
        closeFolder();
        target_ = target;
        way_ = Way::replace;
        haveMode_ = false;
        standardOutput_ = false;
        clearReadOnly_ = false;
        owner_ = group_ = -1;
    }
    // The temporary file is gone or in place: no signal removes it now.
    void forgetTemporary() noexcept {
        forget(temp_, folder_);
        created_ = false;
    }
    bool commitInPlace(std::string& error);
    // Replaced through a temporary file in `folder` (a descriptor, now the
    // target's) beside the target, which is `name` there.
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

// A new, empty temporary file outside the target's folder (in TMPDIR, or
// Windows' folder for temporary files), for a writer whose result is then
// copied into a target that is not a regular file. Known to the signal
// handlers until discardScratch.
bool scratchName(std::string& name, std::string& error);
// Removes a scratch file.
void discardScratch(const std::string& name);

// How to name a device or a pipe as OUT, which must have the extension, for
// the refusal of a name without it: through a link with the extension, to
// OUT itself when it is a device or a pipe (on Windows, a device's name
// takes the extension).
std::string deviceHint(const std::string& out, const char* extension);

}  // namespace zrhost
