// SPDX-License-Identifier: MIT
// zrhost's command line, apart from the work: the options parsed once, the
// usage texts, and each verb as a function of its own on the parsed options
// and the loaded module (info.cpp, load.cpp, convert.cpp; main.cpp starts
// the program). May use the host's core (module_host.h, picture.h,
// output.h, console.h, bmp_look.h) and the platform layer below it;
// nothing of the host uses this folder.
//
//   zrhost [--module PATH] info FILE...
//   zrhost [--module PATH] load FILE [LAYOUT] [--plain] [--force] -o OUT.png|.pbm|.pgm|.ppm|.pnm
//   zrhost [--module PATH] convert IN OUT.bmp [LAYOUT] [--dpi N] [--force]
//   zrhost [VERB] --help | -h;  zrhost --version
//
// Exit codes: 0 success; 1 the module refused or failed (the message names
// its result code and, where zrhost sees one, the reason) or the operation
// was cancelled; 2 a usage error or a failure of the host's own (the module
// cannot be loaded, a picture file cannot be read or written, the report
// cannot be written to standard output).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_host.h"

#ifndef ZRHOST_INSTALLED_MODULE
#define ZRHOST_INSTALLED_MODULE "../lib/zr/ZR_BMP.fmt"
#endif
#ifndef ZRHOST_VERSION
#define ZRHOST_VERSION "unknown"
#endif

namespace zrhost::cli {

constexpr int kExitFailed = 1;
constexpr int kExitHostError = 2;

// What the command line asks for.
struct Options {
    std::string modulePath;
    std::string verb;
    std::vector<std::string> files;
    std::string output;
    Layout layout;
    std::uint32_t cancelAtRow = 0;
    std::uint32_t dpi = 72;
    bool help = false;
    bool version = false;
    bool plain = false;
    bool force = false;
    bool layoutGiven = false;  // any of the layout options or --cancel-at-row
    bool dpiGiven = false;
};

// Parses the command line; returns an empty string or what is wrong.
std::string parse(int argc, char** argv, Options& o);

// What the options given do not fit in this verb, or "".
std::string misplacedOption(const Options& o);

// The text of `zrhost VERB --help` ("" for the whole of zrhost's).
std::string usageText(const std::string& verb);
// Reports a usage error (`message`, when given) with a pointer to the help,
// the whole usage when no verb is known; the exit code of a usage error.
int usage(const std::string& message, const std::string& verb = "");

// The verbs, each on the parsed options and the module loaded for them.
int runInfo(const Module& module, const Options& o);
int runLoad(const Module& module, const Options& o);
int runConvert(const Module& module, const Options& o);

}  // namespace zrhost::cli
