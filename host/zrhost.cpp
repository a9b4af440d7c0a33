// SPDX-License-Identifier: MIT
// zrhost: the reference host of the ZR_BMP.fmt module, on the command line.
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
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmp_look.h"
#include "console.h"
#include "module_host.h"
#include "output.h"
#include "picture.h"
#include "platform/module_library.h"

#ifndef ZRHOST_INSTALLED_MODULE
// A path relative to the folder of the program. The build can define another one, and the help
// text shows whichever is in force.
#define ZRHOST_INSTALLED_MODULE "../lib/zr/ZR_BMP.fmt"
#endif
#ifndef ZRHOST_VERSION
#define ZRHOST_VERSION "unknown"
#endif

namespace {

using zrhost::Image;
using zrhost::Layout;
using zrhost::Module;
using zrhost::resultName;

constexpr int kExitFailed = 1;
constexpr int kExitHostError = 2;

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
const char* const kUsageLayout =
    "LAYOUT of the host image the module fills or saves from:\n"
    "  --bottom-up        first row in memory is the bottom row (FLAG_BOTTOM_UP)\n"
    "  --bgr              24-bit pixels are blue, green, red (FLAG_BGR_ORDER)\n"
    "  --dword-rows       rows padded to 4 bytes as in a BMP file (FLAG_DWORD_ROWS)\n"
    "  --stride N         bytes from one row to the next\n"
    "  --cancel-at-row N  cancel from the progress callback at row N, as Ctrl-C does\n";

// The part of the help shared by the verbs. It is built at run time because the installed path
// comes from the build.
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

// An empty or unknown verb, "help" included, gets the text of all three verbs. The std::string in
// each sum is needed because two plain C strings cannot be added.
std::string usageText(const std::string& verb) {
    if (verb == "info") return kUsageInfo + commonUsage();
    if (verb == "load") return kUsageLoad + std::string(kUsageLayout) + kUsageOutput + commonUsage();
    if (verb == "convert") return kUsageConvert + std::string(kUsageLayout) + kUsageOutput + commonUsage();
    return std::string(kUsageInfo) + kUsageLoad + kUsageConvert + kUsageLayout + kUsageOutput + commonUsage();
}

// Without a verb the whole usage text is printed before the hint. With one, as in usage("load
// needs one file", "load"), just the message and "Try 'zrhost load --help' for more." appear. The
// exit code is returned so that callers can return the call itself.
int usage(const std::string& message, const std::string& verb = "") {
    if (!message.empty()) (void)std::fprintf(stderr, "zrhost: %s\n", message.c_str());
    (void)std::fprintf(stderr, "%sTry 'zrhost %s--help' for more.\n",
                       (verb.empty() ? usageText("") : "").c_str(), verb.empty() ? "" : (verb + " ").c_str());
    return kExitHostError;
}

// For failures on the host's side. Like usage and moduleFailure, it prints and hands back the exit
// code to return.
int hostFailure(const std::string& message) {
    (void)std::fprintf(stderr, "zrhost: %s\n", message.c_str());
    return kExitHostError;
}

// Why the module may have refused `file` with `code`, as zrhost sees it: the
// operating system's reason for a file error, else what the headers show.
std::string reasonFor(const std::string& file, std::int32_t code) {
    // Other codes get no reason: neither the file system nor the headers would explain them.
    if (code != RESULT_FILE_ERROR && code != RESULT_BAD_FORMAT) return "";
    if (code == RESULT_FILE_ERROR) {
        // When the system finds nothing wrong with the file, a file error falls through to what
        // its headers show.
        if (std::string why = zrhost::fileReason(file); !why.empty()) return why;
    }
    return zrhost::lookAtBmpFile(file).reason;
}

// A cancelled run prints the result code but leaves out the reason, since the file is not what
// stopped it.
int moduleFailure(const std::string& what, std::int32_t code, bool cancelled = false,
                  const std::string& reason = "") {
    (void)std::fprintf(stderr, "zrhost: %s: %s%s (%d)%s\n", what.c_str(), cancelled ? "cancelled, " : "",
                       resultName(code).c_str(), static_cast<int>(code),
                       reason.empty() || cancelled ? "" : (": " + reason).c_str());
    return kExitFailed;
}

// Tests by opening for reading, so a file that is there but cannot be read counts as absent.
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
    // With neither file present the path beside the program is returned all the same, so that
    // Module::open has a path to try and to fail on.
    return exists(installed) ? installed : beside;
}

bool parseNumber(const std::string& text, std::uint32_t& value) {
    // strtoull would accept leading blanks and a sign, and turn "-1" into a huge number. Requiring
    // a digit first shuts these out.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Rejects trailing text such as "12x", and values that fit 64 bits but not 32, such as
    // 4294967296. value is written only after all checks have passed.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// What the command line said, before it is checked against the verb. The Given fields record that
// an option appeared, which its value cannot tell: --dpi 72 equals the default.
struct Options {
    std::string modulePath;
    std::string verb;
    // The names after the verb, in order: inputs for info and load, IN and OUT for convert, the
    // topic for help.
    std::vector<std::string> files;
    std::string output;
    Layout layout;
    // 0 means that no row was asked for, which is why parse refuses 0 as a value.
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
std::string parse(int argc, char** argv, Options& o) {
    bool names = false;  // after "--": no more options
    // Options and names may come in any order, before or after the verb. Whether an option suits
    // the verb is left to misplacedOption, because the verb may not be known yet.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (names || a == "--") {
            // The first "--" is consumed as the switch. A second one is a name like any other
            // argument after it.
            if (!names) {
                names = true;
            } else if (o.verb.empty()) {
                o.verb = a;
            } else {
                o.files.push_back(a);
            }
            continue;
        }
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again. The value is not examined: in "-o --plain" the output is named "--plain".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](std::uint32_t& out) {
            std::string text;
            return value(text) && parseNumber(text, out);
        };
        if (a == "-h" || a == "--help") {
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
            // Each layout flag is added to those already set, so the three combine in any order.
            o.layout.flags |= FLAG_BOTTOM_UP;
            o.layoutGiven = true;
        } else if (a == "--bgr") {
            o.layout.flags |= FLAG_BGR_ORDER;
            o.layoutGiven = true;
        } else if (a == "--dword-rows") {
            o.layout.flags |= FLAG_DWORD_ROWS;
            o.layoutGiven = true;
        } else if (a == "--stride") {
            // layout.stride may be unset, which differs from any number, so the value is parsed
            // into a local first and stored once it is known to be good.
            std::uint32_t stride = 0;
            if (!number(stride)) return "--stride needs a number of bytes";
            o.layout.stride = stride;
            o.layoutGiven = true;
        } else if (a == "--cancel-at-row") {
            if (!number(o.cancelAtRow) || o.cancelAtRow == 0) return "--cancel-at-row needs a row from 1";
            o.layoutGiven = true;
        } else if (a == "--dpi") {
            if (!number(o.dpi)) return "--dpi needs a number";
            o.dpiGiven = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" does not get here: it is taken as a name.
            return "unknown option " + a;
        } else if (o.verb.empty()) {
            // The first name is the verb, and the ones after it are files.
            o.verb = a;
        } else {
            o.files.push_back(a);
        }
    }
    return "";
}

// What the options given do not fit in this verb, or "".
std::string misplacedOption(const Options& o) {
    // The module path, help and version are not tested here, since they go with any verb.
    if (o.verb == "info" && (!o.output.empty() || o.layoutGiven || o.plain || o.dpiGiven || o.force)) {
        return "info takes only file names";
    }
    if (o.verb == "load" && o.dpiGiven) return "--dpi is an option of convert";
    if (o.verb == "convert" && o.plain) return "--plain is an option of load";
    // For convert the output is the second name, so an -o would name it twice.
    if (o.verb == "convert" && !o.output.empty()) return "convert takes IN and OUT, without -o";
    return "";
}

// Checks the layout against the image it is for; empty when it fits.
std::string layoutProblem(const Layout& layout, std::uint32_t kind, std::uint32_t width) {
    // strideFor yields nothing when the layout cannot hold the row. If no stride was given, the
    // row itself is too long; otherwise the given stride is at fault and the message lists those
    // that would do.
    if (zrhost::strideFor(layout, kind, width)) return "";
    if (!layout.stride) return "a row of " + std::to_string(width) + " pixels is too long";
    return "stride " + std::to_string(*layout.stride) + " does not fit a " + zrhost::kindName(kind) +
           " row of " + std::to_string(width) + " pixels with these flags (allowed: " +
           zrhost::allowedStrides(kind, width, layout.flags) + ")";
}

// Where the report of a written OUT goes: standard output, unless OUT is
// standard output itself (a link to /dev/stdout), which then holds only OUT.
std::FILE* reportStream(const zrhost::Output& output) { return output.isStandardOutput() ? stderr : stdout; }

// The exit code once standard output is flushed and closed: a report that
// could not be written makes a successful run fail, as a failed write of a
// file does.
int closeStandardOutput(int exitCode) {
    // Small reports sit in the buffer until now, so a full disk may first show at this flush.
    // ferror also catches a write that failed earlier.
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    // The reason is kept before fclose, which can change errno.
    const int reason = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (written && closed) return exitCode;
    (void)std::fprintf(stderr, "zrhost: cannot write standard output: %s\n",
                       zrhost::systemReason(written ? errno : reason).c_str());
    // A lost report turns 0 into 2, while a run that had already failed keeps its own code.
    return exitCode == 0 ? kExitHostError : exitCode;
}

// Asks for the terminal state at each start, and passes a cancel row of 0 when no row is to stop
// the work.
zrhost::ProgressPlan plan(const std::string& label, std::uint32_t cancelAtRow) {
    return {label, zrhost::stderrIsTerminal(), cancelAtRow};
}

// ------------------------------------------------------------------ info

int runInfo(const Module& module, const std::vector<std::string>& files) {
    if (files.empty()) return usage("info needs at least one file", "info");
    constexpr int kColumns = 8;
    struct Row {
        std::string cells[kColumns];
    };
    std::vector<Row> rows;
    // The headings are an ordinary first row, so they count towards the widths too.
    rows.push_back({{"FILE", "PROBE", "HEADER", "KIND", "WIDTH", "HEIGHT", "XDPI", "YDPI"}});
    std::vector<std::string> notes;
    bool refused = false;
    for (const std::string& file : files) {
        FileInfo fileInfo{};
        ImageInfo info{};
        // Both calls are made whatever the first one returns, so that the table can show verdicts
        // that differ.
        const std::int32_t probe = module.fileInfo(file, fileInfo);
        const std::int32_t header = module.imageInfo(file, info);
        // The dashes stay in place when the header reader refuses the file, as info then holds
        // nothing to show.
        Row row{{file, resultName(probe), resultName(header), "-", "-", "-", "-", "-"}};
        if (header == RESULT_OK) {
            row.cells[3] = std::to_string(info.kind) + " " + zrhost::kindName(info.kind);
            row.cells[4] = std::to_string(info.width);
            row.cells[5] = std::to_string(info.height);
            row.cells[6] = std::to_string(info.xDpi);
            row.cells[7] = std::to_string(info.yDpi);
            // The header reader reads no pixels: say when the rows are not all there.
            if (std::string why = zrhost::lookAtBmpFile(file).reason; !why.empty()) {
                notes.push_back(file + ": warning: " + why.append("; loading it will fail"));
            }
        } else {
            // The exit code follows the header reader; the probe's verdict is shown but does not
            // count here.
            refused = true;
            const std::string why = reasonFor(file, header);
            notes.push_back(file + ": " + resultName(header) + " (" + std::to_string(header) + ")" +
                            (why.empty() ? "" : ": " + why));
        }
        rows.push_back(row);
    }
    std::size_t width[kColumns] = {};
    for (const Row& row : rows) {
        // Measured in terminal columns, not bytes: a name with an accented letter in UTF-8 has
        // more bytes than columns.
        for (int c = 0; c < kColumns; ++c) width[c] = std::max(width[c], zrhost::displayWidth(row.cells[c]));
    }
    for (const Row& row : rows) {
        std::string line;
        for (int c = 0; c < kColumns; ++c) {
            const std::string& cell = row.cells[c];
            // The width is the largest of its column, so this difference cannot fall below zero.
            const std::string pad(width[c] - zrhost::displayWidth(cell), ' ');
            // The numbers, from WIDTH on, are aligned right: under the five-letter heading, 640
            // gets two blanks in front. The text columns are aligned left.
            line += c >= 4 ? pad + cell : cell + (c < kColumns - 1 ? pad : "");
            if (c < kColumns - 1) line += "  ";
        }
        (void)std::printf("%s\n", line.c_str());
    }
    (void)std::fflush(stdout);
    // The table has been flushed by now, so the notes come after it where both streams share a
    // terminal.
    for (const std::string& note : notes) (void)std::fprintf(stderr, "zrhost: %s\n", note.c_str());
    return refused ? kExitFailed : 0;
}

// ------------------------------------------------------------------ load

// Loads `file` into `image`; an exit code on failure, -1 on success.
int loadInto(const Module& module, const std::string& file, const Layout& layout,
             std::uint32_t cancelAtRow, Image& image) {
    // The header is read first because the layout can be checked only against a known kind and
    // width. A stride that does not fit is then reported by the host, with exit code 2, before the
    // module is asked to load.
    ImageInfo info{};
    if (const std::int32_t code = module.imageInfo(file, info); code != RESULT_OK) {
        return moduleFailure("load " + file, code, false, reasonFor(file, code));
    }
    if (std::string problem = layoutProblem(layout, info.kind, info.width); !problem.empty()) {
        return hostFailure("load " + file + ": " + problem);
    }
    zrhost::startProgress(plan("loading " + file, cancelAtRow));
    const std::int32_t code = module.load(file, layout, zrhost::progressCallback(), 0, image);
    // Progress is ended on failure too, and before any message is printed. Its result tells a
    // cancelled load from one that failed by itself.
    const bool stopped = zrhost::finishProgress();
    if (code != RESULT_OK) return moduleFailure("load " + file, code, stopped, reasonFor(file, code));
    // Exit codes are 0 or more, so callers test for >= 0 to see whether to stop.
    return -1;
}

// Either order passes, and so do two equal colours, as long as each is pure black or pure white.
bool blackAndWhite(const RgbQuad colours[2]) {
    for (int i = 0; i < 2; ++i) {
        const RgbQuad& q = colours[i];
        const bool black = q.red == 0 && q.green == 0 && q.blue == 0;
        const bool white = q.red == 255 && q.green == 255 && q.blue == 255;
        if (!black && !white) return false;
    }
    return true;
}

// Choices that depend on the command line alone are checked first, then the output is planned,
// then the module loads. What depends on the picture, such as colour in a PGM, is checked before
// the output is opened.
int runLoad(const Module& module, const Options& o) {
    if (o.files.size() != 1) return usage("load needs one file", "load");
    if (o.output.empty()) return usage("load needs -o OUT", "load");
    zrhost::PictureType type = zrhost::pictureType(o.output);
    if (type == zrhost::PictureType::none) {
        return usage("the output of load is a .png, .pbm, .pgm, .ppm or .pnm file" + zrhost::deviceHint(o.output, ".png"),
                     "load");
    }
    if (o.plain && type == zrhost::PictureType::png) return usage("--plain is for PBM, PGM and PPM output", "load");
    const std::string& file = o.files[0];
    zrhost::Output output;
    std::string error;
    // Planned before the load so that an output that is refused costs no decoding.
    if (!output.plan(o.output, o.force, error)) return hostFailure(error);

    // Load, then see the picture with the colours the file stores.
    Image image;
    if (int exitCode = loadInto(module, file, o.layout, o.cancelAtRow, image); exitCode >= 0) {
        return exitCode;
    }
    const ImageRecord& r = image.record();
    // The image record does not supply these two colours, so for a bilevel image they are looked
    // up in the file again.
    const zrhost::BmpLook look = r.kind == KIND_BILEVEL ? zrhost::lookAtBmpFile(file) : zrhost::BmpLook{};
    // colours may point into look, which therefore has to outlive its uses below.
    const RgbQuad* colours = look.hasColours ? look.colours : zrhost::kBlackWhite;
    const bool bitmap = r.kind == KIND_BILEVEL && blackAndWhite(colours);

    // The file type holds the picture, in the channels it takes.
    const zrhost::ImageRows natural(image, colours);
    std::uint32_t channels = natural.channels;
    if (type == zrhost::PictureType::pnm) {
        // For .pnm the smallest fitting form is taken. A 24-bit image that happens to be all gray
        // still becomes PPM here, since the choice goes by its natural channels, not its pixels.
        type = bitmap ? zrhost::PictureType::pbm
                      : natural.channels == 1 ? zrhost::PictureType::pgm : zrhost::PictureType::ppm;
    }
    if (type == zrhost::PictureType::ppm) channels = 3;
    if (type == zrhost::PictureType::pbm && !bitmap) {
        return hostFailure(o.output + ": only a black and white picture fits a PBM file; use .pgm, .ppm or .png");
    }
    if (type == zrhost::PictureType::pgm || type == zrhost::PictureType::pbm) {
        // A one-channel picture passes at once; allGray is asked only about pictures with more
        // channels. PNG output skips this block and keeps the natural channels.
        if (natural.channels != 1 && !natural.allGray()) {
            return hostFailure(o.output + ": a colour picture does not fit a PGM file; use .ppm or .png");
        }
        channels = 1;
    }
    // A second view of the same image, now in the number of channels the file type takes.
    const zrhost::ImageRows rows(image, colours, channels);

    // Write under a temporary name, then put it in place.
    std::FILE* f = output.open(error);
    if (f == nullptr) return hostFailure(error);
    zrhost::startProgress(plan("writing " + o.output, 0));
    const zrhost::Written written =
        zrhost::writePicture(f, o.output, type, rows, o.plain, zrhost::progressCallback(), error);
    (void)zrhost::finishProgress();
    if (written != zrhost::Written::ok) {
        (void)std::fclose(f);
        // The stream is closed before the output is given up: Windows normally does not let an
        // open file be removed.
        output.abandon();
        // A cancelled write counts as an operation that was stopped, exit code 1; other write
        // failures are the host's own, exit code 2.
        if (written == zrhost::Written::cancelled) {
            (void)std::fprintf(stderr, "zrhost: writing %s: cancelled\n", o.output.c_str());
            return kExitFailed;
        }
        return hostFailure(error);
    }
    // f is handed to commit and not touched here again, whether or not commit succeeds.
    if (!output.commit(f, error)) return hostFailure(error);
    (void)std::fprintf(reportStream(output), "%s: %s %ux%u, %ux%u dpi -> %s\n", file.c_str(),
                       zrhost::kindName(r.kind).c_str(), r.width, r.height, r.xDpi, r.yDpi, o.output.c_str());
    return 0;
}

// --------------------------------------------------------------- convert

bool isBmpName(const std::string& path) {
    // Shorter names must leave here, because size() - 4 would wrap around. The name ".bmp" itself
    // passes.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // tolower is undefined for negative values, which a plain char can have for bytes above 127,
    // hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bmp";
}

int runConvert(const Module& module, const Options& o) {
    if (o.files.size() != 2) return usage("convert needs IN and OUT", "convert");
    const std::string& in = o.files[0];
    const std::string& out = o.files[1];
    if (!isBmpName(out)) {
        return usage("the output of convert is a .bmp file: " + out + zrhost::deviceHint(out, ".bmp"), "convert");
    }
    zrhost::Output output;
    std::string error;
    if (!output.plan(out, o.force, error)) return hostFailure(error);

    // The image to save: a picture by its signature, or else through the
    // module (a file whose first bytes say nothing goes by its name).
    Image image;
    const zrhost::Signature signature = zrhost::fileSignature(in);
    // Content goes before the name: a PNG called x.bmp is read as a picture. A file without a
    // known signature but called x.png is also read as one, so its failure is reported by the host
    // and not by the module.
    const bool isPicture = signature == zrhost::Signature::png || signature == zrhost::Signature::pnm ||
                           (signature == zrhost::Signature::none &&
                            zrhost::pictureType(in) != zrhost::PictureType::none);
    if (!isPicture) {
        // The load gets 0 as its cancel row, so --cancel-at-row acts on the save that follows.
        if (int exitCode = loadInto(module, in, o.layout, 0, image); exitCode >= 0) return exitCode;
        zrhost::grayLevelsAsValues(image);
        // The module saves bit 0 as black: a file stored lighter first is
        // inverted so that its copy shows the same picture.
        if (image.record().kind == KIND_BILEVEL) {
            const zrhost::BmpLook look = zrhost::lookAtBmpFile(in);
            if (look.hasColours && zrhost::lighterFirst(look.colours)) zrhost::invertBits(image);
        }
    } else {
        zrhost::Picture picture;
        if (!zrhost::readPicture(in, picture, error)) return hostFailure(error);
        // The kind comes first because the strides allowed depend on it, and the picture's own
        // channels do not settle it.
        const std::uint32_t kind = zrhost::chooseKind(picture);
        if (std::string problem = layoutProblem(o.layout, kind, picture.width); !problem.empty()) {
            return hostFailure("convert " + in + ": " + problem);
        }
        // A PNG's pHYs, else --dpi (default 72): PNM records no resolution.
        image = picture.hasResolution ? zrhost::imageOf(picture, o.layout, picture.xDpi, picture.yDpi)
                                      : zrhost::imageOf(picture, o.layout, o.dpi, o.dpi);
        // The layout was checked above, so an empty image here is put down to memory.
        if (!image) return hostFailure("convert " + in + ": not enough memory for the image");
    }

    // The module writes a temporary file (and deletes it if the save fails),
    // which then replaces OUT, or, for a device, is copied into it: the module
    // must never delete a device or a link to one.
    std::string scratch;
    // Each side of the choice is true on failure: a device needs a scratch file elsewhere, any
    // other output needs its temporary name reserved.
    if (output.direct() ? !zrhost::scratchName(scratch, error) : !output.reserve(error)) {
        return hostFailure(error);
    }
    const std::string& saveName = output.direct() ? scratch : output.writeName();
    zrhost::startProgress(plan("saving " + out, o.cancelAtRow));
    const std::int32_t code = module.save(saveName, image, zrhost::progressCallback(), 0);
    // Ended before the result is looked at, so a failed save finishes its progress as well.
    const bool stopped = zrhost::finishProgress();
    if (code != RESULT_OK) {
        if (output.direct()) zrhost::discardScratch(scratch);
        output.abandon();
        return moduleFailure("save " + out, code, stopped);
    }
    if (output.direct()) {
        std::FILE* f = output.open(error);
        // copyInto is not called when the device could not be opened.
        const bool copied = f != nullptr && zrhost::copyInto(scratch, f, out, error);
        // The scratch file goes whether or not the copy worked, as nothing below needs it.
        zrhost::discardScratch(scratch);
        // f is closed here only when the copy failed; otherwise commit receives it. The next line
        // does not call commit after a failed copy.
        if (f != nullptr && !copied) (void)std::fclose(f);
        if (!copied || !output.commit(f, error)) return hostFailure(error);
    } else if (!output.commit(nullptr, error)) {
        // In this branch the module wrote the file under its name, so commit was given no stream.
        return hostFailure(error);
    }
    const ImageRecord& r = image.record();
    (void)std::fprintf(reportStream(output), "%s -> %s: %s %ux%u, %ux%u dpi\n", in.c_str(), out.c_str(),
                       zrhost::kindName(r.kind).c_str(), r.width, r.height, r.xDpi, r.yDpi);
    return 0;
}

// Questions that need no module, such as --version and help, are answered first, so they work
// where none is installed. Parsing comes before them all: an unknown option beside --version is
// still a usage error.
int run(int argc, char** argv) {
    zrhost::useUtf8Console();
    Options o;
    if (std::string problem = parse(argc, argv, o); !problem.empty()) return usage(problem);
    if (o.version) {
        (void)std::printf("zrhost %s\n", ZRHOST_VERSION);
        return 0;
    }
    if (o.help || o.verb == "help") {
        // "help load" and "load --help" lead to the same text. Plain "help" has itself as its
        // topic, which usageText answers with everything.
        const std::string& topic = o.verb == "help" && !o.files.empty() ? o.files[0] : o.verb;
        (void)std::fputs(usageText(topic).c_str(), stdout);
        return 0;
    }
    if (o.verb.empty()) return usage("no verb");
    if (o.verb != "info" && o.verb != "load" && o.verb != "convert") {
        return usage("unknown verb " + o.verb);
    }
    // Checked before the module is looked for, so a misplaced option is reported even where no
    // module can be loaded.
    if (std::string problem = misplacedOption(o); !problem.empty()) return usage(problem, o.verb);
    if (o.modulePath.empty()) o.modulePath = defaultModulePath();
    if (o.modulePath.empty()) {
        return hostFailure("cannot find zrhost's own folder to load ZR_BMP.fmt from; "
                           "name the module with --module PATH");
    }
    std::string error;
    // The module lives until run returns, longer than the images, which are locals of runLoad and
    // runConvert and so are gone before it.
    std::unique_ptr<Module> module = Module::open(o.modulePath, error);
    if (!module) return hostFailure(error);

    // info leaves here before the signal handlers are installed, so an interrupt keeps its usual
    // effect during it.
    if (o.verb == "info") return runInfo(*module, o.files);
    zrhost::catchSignals();
    const int exitCode = o.verb == "load" ? runLoad(*module, o) : runConvert(*module, o);
    // Every image is back by now: the host released its own, and a load that
    // failed must have given its image back through freeImage.
    if (const std::size_t live = zrhost::liveImages(); live != 0) {
        (void)std::fprintf(stderr, "zrhost: %lu image(s) the module never gave back\n",
                           static_cast<unsigned long>(live));
        // Replaces the exit code of the verb, so even a run that wrote its output correctly fails
        // when an image is left over.
        return kExitHostError;
    }
    return exitCode;
}

}  // namespace

// Standard output is closed after run has returned, so nothing may print to it later. The exit
// code of run passes through the closing, which can still turn a success into a failure.
int main(int argc, char** argv) { return closeStandardOutput(run(argc, argv)); }
