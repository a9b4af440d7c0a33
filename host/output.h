// Output files that are complete or absent. A picture or BMP file is written
// under a temporary name in the target's folder and renamed over the target
// only once every write and the close have succeeded; a failure, a cancel or
// a terminating signal removes the temporary file and leaves an existing
// target as it was. A link to a regular file stays a link: the file it
// points to is what gets replaced. A target that is not a regular file (a
// device such as /dev/full) is written directly, every write checked.
// A terminating signal (SIGTERM, SIGHUP, a second SIGINT) removes the
// temporary file before the program ends.
#pragma once

#include <cstdio>
#include <string>

namespace zrhost {

class Output {
public:
    // Plans the write of `target`. False, with `error` set, when the target
    // cannot be written at all (a folder, a missing folder).
    bool plan(const std::string& target, std::string& error);
    ~Output() { abandon(); }
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Whether the bytes go straight to the target (not a regular file).
    bool direct() const noexcept { return direct_; }
    // The name the bytes are written under: the temporary file, or the
    // target itself when direct.
    const std::string& writeName() const noexcept { return direct_ ? target_ : temp_; }
    const std::string& target() const noexcept { return target_; }

    // Opens writeName() for writing (a temporary file is created here, known
    // to the signal handlers from now on). Null, with `error` set, on failure.
    std::FILE* open(std::string& error);
    // Reserves the temporary name for a writer that creates the file itself
    // (the module's save). False, with `error` set, on failure.
    bool reserve(std::string& error);
    // Closes `file` (from open) and checks the close; then, unless direct,
    // gives the temporary file the target's permissions and renames it over
    // the target. False, with `error` set, on any failure, after abandon().
    bool commit(std::FILE* file, std::string& error);
    // Removes the temporary file, if any. Safe to call more than once.
    void abandon() noexcept;

private:
    std::string target_;  // what gets replaced: a link resolved to its file
    std::string temp_;
    bool direct_ = false;
    bool created_ = false;
    bool haveMode_ = false;
    unsigned mode_ = 0;
    long owner_ = -1;  // of the file replaced, -1 for a new one
    long group_ = -1;
};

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

// Catches SIGINT, SIGTERM and SIGHUP (the console events on Windows): the
// first SIGINT asks the running operation to stop (see interrupted()); a
// SIGTERM, a SIGHUP or a second SIGINT removes the temporary file being
// written and ends the program as that signal does.
void catchSignals();
bool interrupted();

// The text of errno's reason ("No space left on device").
std::string systemReason(int error);

}  // namespace zrhost
