// SPDX-License-Identifier: MIT
// The benchmark's one harness, the same on every system: paired rounds.
// This machine's speed moves by 20-40 % within seconds, more than the
// goals' margins, so a shape's cases are never timed each on its own: a
// group of them (a load, the limits it is held to, the path it is compared
// with) is timed round after round, each case once a round, the first case
// one later each round, and every ratio is taken within a round, where a
// change of the machine's speed falls on both of its sides. The report
// holds every case's time in every round; bench/goal_table.py takes the
// ratios and their medians.
#pragma once

#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "bench_common.h"

namespace zrbench {

// How long a group runs: rounds until `seconds` have passed and at least
// `minRounds` were made, `maxRounds` at most; after one untimed round that
// warms the page cache, the libraries and the allocator.
struct Plan {
    double seconds = 1.0;
    std::size_t minRounds = 3;
    std::size_t maxRounds = 1000;
};

// One case of a group: `run` is timed, `prepare` (may be empty) runs
// before each call, untimed: the removal of the file a save makes, so
// that no save waits for the write-back of the file it replaces.
struct Step {
    std::string name;
    std::function<bool()> run;
    std::function<void()> prepare;
};

// The rounds of a run and what was not timed, written as JSON for the
// goal table.
class Report {
public:
    // What a failed call makes of the run: the module's calls fail it; the
    // other libraries' leave their group out, each case with the reason.
    enum class OnFailure { FailRun, LeaveOut };
    // Runs the steps in rounds and keeps their times; when a call fails,
    // says so on the standard error and keeps none of the group's.
    void rounds(const std::string& shape, const std::string& group, const std::string& layout,
                const std::vector<Step>& steps, const Plan& plan, OnFailure onFailure);
    // A case that its check before timing turned away, and why.
    void untimed(const std::string& shape, const std::string& caseName, const std::string& reason);
    // A library the benchmark knows, built into this program or not, and
    // the layout of what it hands back.
    void library(const std::string& name, const std::string& label, bool built, const std::string& layout);
    bool failed() const { return failed_; }
    bool write(const std::string& path, const std::string& context) const;

private:
    struct Group {
        std::string shape, name, layout;
        std::vector<std::string> cases;
        std::vector<std::vector<double>> rounds;  // microseconds, rounds[round][case]
    };
    struct Untimed {
        std::string shape, caseName, reason;
    };
    struct Library {
        std::string name, label, layout;
        bool built;
    };
    std::vector<Group> groups_;
    std::vector<Untimed> untimed_;
    std::vector<Library> libraries_;
    bool failed_ = false;
};

// What every group of a run shares.
struct Harness {
    const FormatFunctionTable* module = nullptr;
    std::string dir;       // the generated files
    Plan plan;             // the module's groups
    Plan libraryPlan;      // the other libraries' groups, whose cases take up to a second
    std::regex filter;     // of "SHAPE/GROUP"
    bool wanted(const std::string& shape, const std::string& group) const;
};

// One load of `path` through `module` into `image`, as a host makes it,
// with the host's progress callback.
bool loadOnce(const FormatFunctionTable& module, HostImage& image, const std::string& path);
// One save of `image` to `path`, with the host's progress callback.
bool saveOnce(const FormatFunctionTable& module, HostImage& image, const std::string& path);

// A JSON string of `text`, quoted.
std::string jsonString(const std::string& text);

}  // namespace zrbench
