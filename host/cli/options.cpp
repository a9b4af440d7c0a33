// SPDX-License-Identifier: MIT
// The options of zrhost and its usage texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"

namespace zrhost::cli {

namespace {

// Turns the command line into an Options and produces the usage texts. parse only fills fields and
// stops at the first argument it cannot take. Whether the options suit the verb is left to
// misplacedOption, which therefore runs after parse and once the verb is known to be a real one.
// Both return an empty string for success or the sentence to show, which the caller hands to
// usage, the function that prints it and gives the exit code.
const char* const kUsageInfo =
    "usage: zrhost [--module PATH] info FILE...\n"
    "  One row per file: the probe's and the header reader's verdicts, kind, size and\n"
    "  resolution. For each refused file, the reason zrhost sees in its headers.\n";
const char* const kUsageLoad =
    "usage: zrhost [--module PATH] load FILE [LAYOUT] [--plain] [--force] -o OUT\n"
    "  Loads FILE into a host image of LAYOUT and writes the picture it shows to OUT,\n"
    "  by OUT's extension: .png, .pbm (black and white pictures), .pgm (gray\n"
    "  pictures), .ppm, or .pnm (whichever of the three holds the picture).\n"
    "  -o, --output OUT   the picture file to write\n"
    "  --plain            the text forms of PBM, PGM and PPM (P1, P2, P3)\n"
    "  --force            replace OUT even when it is read-only\n";
const char* const kUsageConvert =
    "usage: zrhost [--module PATH] convert IN OUT.bmp [LAYOUT] [--dpi N] [--force]\n"
    "  Saves IN through the module as the BMP file OUT. IN is a BMP file the module\n"
    "  reads, or a PNG, PBM, PGM or PPM picture, known by its content whatever its\n"
    "  name, which is saved as the smallest kind that holds it, at the resolution\n"
    "  of a PNG's pHYs chunk.\n"
    "  --dpi N            the resolution of a PNG without pHYs or a PNM picture\n"
    "                     (default 72)\n"
    "  --force            replace OUT even when it is read-only\n";
// How load and convert write OUT.
const char* const kUsageOutput =
    "OUT is complete or absent: written under a temporary name beside it\n"
    "(.NAME.XXXXXX), then renamed over it. A link stays a link (the file it leads\n"
    "to is replaced); another hard link to the file keeps the old content. A\n"
    "read-only OUT is refused without --force. OUT in a folder zrhost cannot\n"
    "write is overwritten in place once the whole result is ready and its room\n"
    "reserved. A device or a pipe is written directly, by a name with the\n"
    "extension: a link to it (ln -s /dev/stdout out.png), or NUL.bmp on Windows.\n";
// Shared by load and convert. The flags combine, and rows to cancel at count from 1, since parse
// refuses 0.
const char* const kUsageLayout =
    "LAYOUT of the host image the module fills or saves from:\n"
    "  --bottom-up        first row in memory is the bottom row (FLAG_BOTTOM_UP)\n"
    "  --bgr              24-bit pixels are blue, green, red (FLAG_BGR_ORDER)\n"
    "  --dword-rows       rows padded to 4 bytes as in a BMP file (FLAG_DWORD_ROWS)\n"
    "  --stride N         bytes from one row to the next\n"
    "  --cancel-at-row N  cancel from the progress callback at row N, as Ctrl-C does\n";

// Names the same ZRHOST_INSTALLED_MODULE path that the module search falls back to, so the help
// follows the build's setting.
std::string commonUsage() {
    return std::string(
               "Every verb:\n"
               "  --module PATH      the module to load; default ZR_BMP.fmt beside zrhost, else\n"
               "                     ") +
           ZRHOST_INSTALLED_MODULE +
           " from zrhost's folder (the installed layout)\n"
           "  --                 ends the options: every argument after it is a name\n"
           "  -h, --help         this text (after a verb: that verb's)\n"
           "  --version          zrhost's version\n";
}

// Accepts plain decimal from 0 to 4294967295 and leaves value untouched on failure. The first
// character must be a digit because strtoull would also take leading blanks and a sign, turning
// "-1" into a huge number.
bool parseNumber(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The end test refuses trailing text such as "12x" and "0x10", which stops at the x. The range
    // test refuses 4294967296, which the cast below would turn into 0.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

// A name that is not one of the three verbs, "help" and the empty string included, gets the text
// of all of them.
std::string usageText(const std::string& verb) {
    if (verb == "info") return kUsageInfo + commonUsage();
    // The std::string around one constant is needed because two char pointers cannot be added.
    if (verb == "load") return kUsageLoad + std::string(kUsageLayout) + kUsageOutput + commonUsage();
    if (verb == "convert") return kUsageConvert + std::string(kUsageLayout) + kUsageOutput + commonUsage();
    return std::string(kUsageInfo) + kUsageLoad + kUsageConvert + kUsageLayout + kUsageOutput + commonUsage();
}

// Without a verb the whole usage text follows the message; with one, only the hint does, as in
// "Try 'zrhost load --help' for more."
int usage(const std::string& message, const std::string& verb) {
    if (!message.empty()) (void)std::fprintf(stderr, "zrhost: %s\n", message.c_str());
    (void)std::fprintf(stderr, "%sTry 'zrhost %s--help' for more.\n",
                       (verb.empty() ? usageText("") : "").c_str(), verb.empty() ? "" : (verb + " ").c_str());
    return kExitHostError;
}

// Parses the command line; returns an empty string or what is wrong.
std::string parse(int argc, char** argv, Options& o) {
    bool names = false;  // after "--": no more options
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Only the first "--" is a switch; a second one is a name like any other. After it
        // "convert -- -a.bmp b.bmp" reads -a.bmp as a file, and the verb itself may still follow
        // if none was given.
        if (names || a == "--") {
            if (!names) {
                names = true;
            } else if (o.verb.empty()) {
                o.verb = a;
            } else {
                o.files.push_back(a);
            }
            continue;
        }
        // Takes the next argument whatever it looks like, even one starting with a dash, and moves
        // i past it so the loop does not read it again.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // False both for a missing argument and for a malformed number, so each option has one
        // message for the two.
        auto number = [&](std::uint32_t& out) {
            std::string text;
            return value(text) && parseNumber(text, out);
        };
        if (a == "-h" || a == "--help") {
            // Parsing goes on, so a verb after --help still picks its text and a later bad option
            // is still reported instead of the help.
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--module") {
            if (!value(o.modulePath)) return "--module needs a path";
        } else if (a == "-o" || a == "--output") {
            if (!value(o.output)) return a + " needs a file name";
        } else if (a == "--plain") {
            o.plain = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--bottom-up") {
            o.layout.flags |= FLAG_BOTTOM_UP;
            o.layoutGiven = true;
        } else if (a == "--bgr") {
            o.layout.flags |= FLAG_BGR_ORDER;
            o.layoutGiven = true;
        } else if (a == "--dword-rows") {
            o.layout.flags |= FLAG_DWORD_ROWS;
            o.layoutGiven = true;
        } else if (a == "--stride") {
            // Goes through a local because the layout's stride can also be unset, which
            // layoutProblem tests. Whether the number suits the picture is checked there, once
            // kind and width are known.
            std::uint32_t stride = 0;
            if (!number(stride)) return "--stride needs a number of bytes";
            o.layout.stride = stride;
            o.layoutGiven = true;
        } else if (a == "--cancel-at-row") {
            if (!number(o.cancelAtRow) || o.cancelAtRow == 0) return "--cancel-at-row needs a row from 1";
            // Not a property of the layout, but marking it so makes misplacedOption refuse it for
            // info.
            o.layoutGiven = true;
        } else if (a == "--dpi") {
            if (!number(o.dpi)) return "--dpi needs a number";
            // Kept apart from the value so that load refuses even "--dpi 72", the default.
            o.dpiGiven = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" is too short to match and passes as a name. Values must be separate
            // arguments: "--module=PATH" ends here.
            return "unknown option " + a;
        } else if (o.verb.empty()) {
            o.verb = a;
        } else {
            o.files.push_back(a);
        }
    }
    // A missing verb is no error here, because --help and --version work without one.
    return "";
}

// What the options given do not fit in this verb, or "".
std::string misplacedOption(const Options& o) {
    if (o.verb == "info" && (!o.output.empty() || o.layoutGiven || o.plain || o.dpiGiven || o.force)) {
        return "info takes only file names";
    }
    if (o.verb == "load" && o.dpiGiven) return "--dpi is an option of convert";
    if (o.verb == "convert" && o.plain) return "--plain is an option of load";
    if (o.verb == "convert" && !o.output.empty()) return "convert takes IN and OUT, without -o";
    return "";
}

}  // namespace zrhost::cli
