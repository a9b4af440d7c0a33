// SPDX-License-Identifier: MIT
// zrhost's terminal side: a progress bar on stderr, and Ctrl-C (see
// platform/signals.h) turned into a cancel that the progress callback hands to the
// module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format_plugin.h"
#include "platform/terminal.h"

namespace zrhost {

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

// The columns a terminal gives `text` (UTF-8): 2 for wide East Asian
// characters and emoji, 0 for combining marks and zero-width characters, 1
// for anything else, a byte that is not UTF-8 included.
std::size_t displayWidth(const std::string& text);

// The callback to hand to the module; its userData is ignored.
ProgressCallback progressCallback();

}  // namespace zrhost
