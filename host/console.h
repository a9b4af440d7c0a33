// zrhost's terminal side: a progress bar on stderr, and Ctrl-C turned into
// a cancel that the progress callback hands to the module.
#pragma once

#include <cstdint>
#include <string>

#include "format_plugin.h"

namespace zrhost {

// Catches Ctrl-C (SIGINT on POSIX, the console control handler on Windows)
// from now on: the first one asks the running operation to stop, a second
// one ends the program as usual.
void catchInterrupts();
bool interrupted();

// Whether stderr is a terminal.
bool stderrIsTerminal();

// Images of at least this many rows get a progress bar on a terminal.
constexpr std::uint32_t kProgressBarMinRows = 256;

// What the progress callback does during one load or save.
struct ProgressPlan {
    std::string label;            // "loading NAME", "saving NAME"
    bool bar = false;             // draw a bar on stderr
    std::uint32_t cancelAtRow = 0;  // answer 0 at this 1-based row (0: never)
};

// Starts an operation: the callback follows `plan` until finishProgress.
void startProgress(const ProgressPlan& plan);
// Clears the bar; true when the operation was asked to stop (Ctrl-C or the
// planned row).
bool finishProgress();

// The callback to hand to the module; its userData is ignored.
ProgressCallback progressCallback();

}  // namespace zrhost
