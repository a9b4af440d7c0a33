// SPDX-License-Identifier: MIT
// What the verbs share: the reports of a failure, the reasons zrhost sees,
// the check of a layout, the progress of one operation and a load.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "console.h"
#include "module_host.h"
#include "output.h"

namespace zrhost::cli {

// Reports a failure of the host's own; its exit code.
int hostFailure(const std::string& message);
// Why the module may have refused `file` with `code`, as zrhost sees it: the
// operating system's reason for a file error, else what the headers show.
std::string reasonFor(const std::string& file, std::int32_t code);
// Reports what the module answered `what` with; its exit code.
int moduleFailure(const std::string& what, std::int32_t code, bool cancelled = false,
                  const std::string& reason = "");
// Checks the layout against the image it is for; empty when it fits.
std::string layoutProblem(const Layout& layout, std::uint32_t kind, std::uint32_t width);
// Where the report of a written OUT goes: standard output, unless OUT is
// standard output itself (a link to /dev/stdout), which then holds only OUT.
std::FILE* reportStream(const zrhost::Output& output);
// The progress of one operation, with a bar when stderr is a terminal.
zrhost::ProgressPlan plan(const std::string& label, std::uint32_t cancelAtRow);
// Loads `file` into `image`; an exit code on failure, -1 on success.
int loadInto(const Module& module, const std::string& file, const Layout& layout,
             std::uint32_t cancelAtRow, Image& image);

}  // namespace zrhost::cli
