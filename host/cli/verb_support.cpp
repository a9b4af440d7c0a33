// SPDX-License-Identifier: MIT
#include "verb_support.h"

#include "bmp_look.h"
#include "cli.h"

namespace zrhost::cli {

int hostFailure(const std::string& message) {
    (void)std::fprintf(stderr, "zrhost: %s\n", message.c_str());
    return kExitHostError;
}

// Why the module may have refused `file` with `code`, as zrhost sees it: the
// operating system's reason for a file error, else what the headers show.
std::string reasonFor(const std::string& file, std::int32_t code) {
    if (code != RESULT_FILE_ERROR && code != RESULT_BAD_FORMAT) return "";
    if (code == RESULT_FILE_ERROR) {
        if (std::string why = zrhost::fileReason(file); !why.empty()) return why;
    }
    return zrhost::lookAtBmpFile(file).reason;
}

int moduleFailure(const std::string& what, std::int32_t code, bool cancelled,
                  const std::string& reason) {
    (void)std::fprintf(stderr, "zrhost: %s: %s%s (%d)%s\n", what.c_str(), cancelled ? "cancelled, " : "",
                       resultName(code).c_str(), static_cast<int>(code),
                       reason.empty() || cancelled ? "" : (": " + reason).c_str());
    return kExitFailed;
}

// Checks the layout against the image it is for; empty when it fits.
std::string layoutProblem(const Layout& layout, std::uint32_t kind, std::uint32_t width) {
    if (zrhost::strideFor(layout, kind, width)) return "";
    if (!layout.stride) return "a row of " + std::to_string(width) + " pixels is too long";
    return "stride " + std::to_string(*layout.stride) + " does not fit a " + zrhost::kindName(kind) +
           " row of " + std::to_string(width) + " pixels with these flags (allowed: " +
           zrhost::allowedStrides(kind, width, layout.flags) + ")";
}

// Where the report of a written OUT goes: standard output, unless OUT is
// standard output itself (a link to /dev/stdout), which then holds only OUT.
std::FILE* reportStream(const zrhost::Output& output) { return output.isStandardOutput() ? stderr : stdout; }

zrhost::ProgressPlan plan(const std::string& label, std::uint32_t cancelAtRow) {
    return {label, zrhost::stderrIsTerminal(), cancelAtRow};
}

// Loads `file` into `image`; an exit code on failure, -1 on success.
int loadInto(const Module& module, const std::string& file, const Layout& layout,
             std::uint32_t cancelAtRow, Image& image) {
    ImageInfo info{};
    if (const std::int32_t code = module.imageInfo(file, info); code != RESULT_OK) {
        return moduleFailure("load " + file, code, false, reasonFor(file, code));
    }
    if (std::string problem = layoutProblem(layout, info.kind, info.width); !problem.empty()) {
        return hostFailure("load " + file + ": " + problem);
    }
    zrhost::startProgress(plan("loading " + file, cancelAtRow));
    const std::int32_t code = module.load(file, layout, zrhost::progressCallback(), 0, image);
    const bool stopped = zrhost::finishProgress();
    if (code != RESULT_OK) return moduleFailure("load " + file, code, stopped, reasonFor(file, code));
    return -1;
}

}  // namespace zrhost::cli
