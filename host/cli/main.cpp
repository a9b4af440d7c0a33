// SPDX-License-Identifier: MIT
// zrhost: the reference host of the ZR_BMP.fmt module, on the command line
// (see cli.h): the options parsed, the module found and loaded, the verb run
// and standard output closed.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "console.h"
#include "module_host.h"
#include "output.h"
#include "platform/module_library.h"
#include "verb_support.h"

namespace {

using namespace zrhost::cli;
using zrhost::Module;

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    (void)std::fclose(f);
    return true;
}

// ZR_BMP.fmt beside the program, else where the install rules put it; empty
// when the program cannot find its own folder.
std::string defaultModulePath() {
    const std::string dir = zrhost::programFolder();
    if (dir.empty()) return std::string();
    std::string beside = dir + "/ZR_BMP.fmt";
    if (exists(beside)) return beside;
    const std::string installed = dir + "/" + ZRHOST_INSTALLED_MODULE;
    return exists(installed) ? installed : beside;
}

// The exit code once standard output is flushed and closed: a report that
// could not be written makes a successful run fail, as a failed write of a
// file does.
int closeStandardOutput(int exitCode) {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int reason = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (written && closed) return exitCode;
    (void)std::fprintf(stderr, "zrhost: cannot write standard output: %s\n",
                       zrhost::systemReason(written ? errno : reason).c_str());
    return exitCode == 0 ? kExitHostError : exitCode;
}

int run(int argc, char** argv) {
    zrhost::useUtf8Console();
    Options o;
    if (std::string problem = parse(argc, argv, o); !problem.empty()) return usage(problem);
    if (o.version) {
        (void)std::printf("zrhost %s\n", ZRHOST_VERSION);
        return 0;
    }
    if (o.help || o.verb == "help") {
        const std::string& topic = o.verb == "help" && !o.files.empty() ? o.files[0] : o.verb;
        (void)std::fputs(usageText(topic).c_str(), stdout);
        return 0;
    }
    if (o.verb.empty()) return usage("no verb");
    if (o.verb != "info" && o.verb != "load" && o.verb != "convert") {
        return usage("unknown verb " + o.verb);
    }
    if (std::string problem = misplacedOption(o); !problem.empty()) return usage(problem, o.verb);
    if (o.modulePath.empty()) o.modulePath = defaultModulePath();
    if (o.modulePath.empty()) {
        return hostFailure("cannot find zrhost's own folder to load ZR_BMP.fmt from; "
                           "name the module with --module PATH");
    }
    std::string error;
    std::unique_ptr<Module> module = Module::open(o.modulePath, error);
    if (!module) return hostFailure(error);

    if (o.verb == "info") return runInfo(*module, o);
    zrhost::catchSignals();
    const int exitCode = o.verb == "load" ? runLoad(*module, o) : runConvert(*module, o);
    // Every image is back by now: the host released its own, and a load that
    // failed must have given its image back through freeImage.
    if (const std::size_t live = zrhost::liveImages(); live != 0) {
        (void)std::fprintf(stderr, "zrhost: %lu image(s) the module never gave back\n",
                           static_cast<unsigned long>(live));
        return kExitHostError;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) { return closeStandardOutput(run(argc, argv)); }
