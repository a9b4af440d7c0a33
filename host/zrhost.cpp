// zrhost: the reference host of the ZR_BMP.fmt module, on the command line.
//
//   zrhost [--module PATH] info FILE...
//   zrhost [--module PATH] load FILE [layout] -o OUT.png|.ppm|.pgm|.pnm
//   zrhost [--module PATH] convert IN OUT.bmp [layout] [--dpi N]
//
// Exit codes: 0 success; 1 the module refused or failed (the message names
// its result code) or the operation was cancelled; 2 a usage error or a
// failure of the host's own (the module cannot be loaded, a picture file
// cannot be read or written).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "module_host.h"
#include "picture.h"

#ifndef ZRHOST_INSTALLED_MODULE
#define ZRHOST_INSTALLED_MODULE "../lib/zr/ZR_BMP.fmt"
#endif

namespace {

using zrhost::Image;
using zrhost::Layout;
using zrhost::Module;
using zrhost::resultName;

constexpr int kExitFailed = 1;
constexpr int kExitHostError = 2;

const char* const kUsage =
    "usage: zrhost [--module PATH] info FILE...\n"
    "       zrhost [--module PATH] load FILE [LAYOUT] -o OUT.png|.ppm|.pgm|.pnm\n"
    "       zrhost [--module PATH] convert IN OUT.bmp [LAYOUT] [--dpi N]\n"
    "LAYOUT of the host image the module fills or saves from:\n"
    "  --bottom-up        first row in memory is the bottom row (FLAG_BOTTOM_UP)\n"
    "  --bgr              24-bit pixels are blue, green, red (FLAG_BGR_ORDER)\n"
    "  --dword-rows       rows padded to 4 bytes as in a BMP file (FLAG_DWORD_ROWS)\n"
    "  --stride N         bytes from one row to the next\n"
    "  --cancel-at-row N  cancel from the progress callback at row N, as Ctrl-C does\n"
    "IN of convert is a BMP file the module reads, or a PNG or PNM picture; --dpi N\n"
    "gives such a picture's resolution (default 72). The module defaults to\n"
    "ZR_BMP.fmt beside zrhost.\n";

int usage(const std::string& message) {
    if (!message.empty()) (void)std::fprintf(stderr, "zrhost: %s\n", message.c_str());
    (void)std::fputs(kUsage, stderr);
    return kExitHostError;
}

int hostFailure(const std::string& message) {
    (void)std::fprintf(stderr, "zrhost: %s\n", message.c_str());
    return kExitHostError;
}

int moduleFailure(const std::string& what, std::int32_t code, bool cancelled = false) {
    (void)std::fprintf(stderr, "zrhost: %s: %s%s (%d)\n", what.c_str(), cancelled ? "cancelled, " : "",
                 resultName(code).c_str(), static_cast<int>(code));
    return kExitFailed;
}

std::string executableDirectory() {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n < MAX_PATH ? n : 0);
#else
    std::string p;
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) p.assign(buffer, static_cast<std::size_t>(n));
#endif
    const std::size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    (void)std::fclose(f);
    return true;
}

// ZR_BMP.fmt beside the program, else where the install rules put it.
std::string defaultModulePath() {
    const std::string dir = executableDirectory();
    std::string beside = dir + "/ZR_BMP.fmt";
    if (exists(beside)) return beside;
    const std::string installed = dir + "/" + ZRHOST_INSTALLED_MODULE;
    return exists(installed) ? installed : beside;
}

bool parseNumber(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

struct Options {
    std::string modulePath;
    std::string verb;
    std::vector<std::string> files;
    std::string output;
    Layout layout;
    std::uint32_t cancelAtRow = 0;
    std::uint32_t dpi = 72;
};

// Parses the command line; returns an empty string or what is wrong.
std::string parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](std::uint32_t& out) {
            std::string text;
            return value(text) && parseNumber(text, out);
        };
        if (a == "--module") {
            if (!value(o.modulePath)) return "--module needs a path";
        } else if (a == "-o" || a == "--output") {
            if (!value(o.output)) return a + " needs a file name";
        } else if (a == "--bottom-up") {
            o.layout.flags |= FLAG_BOTTOM_UP;
        } else if (a == "--bgr") {
            o.layout.flags |= FLAG_BGR_ORDER;
        } else if (a == "--dword-rows") {
            o.layout.flags |= FLAG_DWORD_ROWS;
        } else if (a == "--stride") {
            std::uint32_t stride = 0;
            if (!number(stride)) return "--stride needs a number of bytes";
            o.layout.stride = stride;
        } else if (a == "--cancel-at-row") {
            if (!number(o.cancelAtRow) || o.cancelAtRow == 0) return "--cancel-at-row needs a row from 1";
        } else if (a == "--dpi") {
            if (!number(o.dpi)) return "--dpi needs a number";
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return "unknown option " + a;
        } else if (o.verb.empty()) {
            o.verb = a;
        } else {
            o.files.push_back(a);
        }
    }
    return "";
}

// Checks the layout against the image it is for; empty when it fits.
std::string layoutProblem(const Layout& layout, std::uint32_t kind, std::uint32_t width) {
    if (zrhost::strideFor(layout, kind, width)) return "";
    if (!layout.stride) return "a row of " + std::to_string(width) + " pixels is too long";
    return "stride " + std::to_string(*layout.stride) + " does not fit a " + zrhost::kindName(kind) +
           " row of " + std::to_string(width) + " pixels with these flags (allowed: " +
           zrhost::allowedStrides(kind, width, layout.flags) + ")";
}

zrhost::ProgressPlan plan(const std::string& label, std::uint32_t cancelAtRow) {
    return {label, zrhost::stderrIsTerminal(), cancelAtRow};
}

// ------------------------------------------------------------------ info

int runInfo(const Module& module, const std::vector<std::string>& files) {
    if (files.empty()) return usage("info needs at least one file");
    struct Row {
        std::string cells[8];
    };
    std::vector<Row> rows;
    rows.push_back({{"FILE", "PROBE", "HEADER", "KIND", "WIDTH", "HEIGHT", "XDPI", "YDPI"}});
    std::size_t refused = 0;
    std::string firstRefusal;
    for (const std::string& file : files) {
        FileInfo fileInfo{};
        ImageInfo info{};
        const std::int32_t probe = module.fileInfo(file, fileInfo);
        const std::int32_t header = module.imageInfo(file, info);
        Row row{{file, resultName(probe), resultName(header), "-", "-", "-", "-", "-"}};
        if (header == RESULT_OK) {
            row.cells[3] = std::to_string(info.kind) + " " + zrhost::kindName(info.kind);
            row.cells[4] = std::to_string(info.width);
            row.cells[5] = std::to_string(info.height);
            row.cells[6] = std::to_string(info.xDpi);
            row.cells[7] = std::to_string(info.yDpi);
        } else if (refused++ == 0) {
            firstRefusal = file + ": " + resultName(header) + " (" + std::to_string(header) + ")";
        }
        rows.push_back(row);
    }
    std::size_t width[8] = {};
    for (const Row& row : rows) {
        for (int c = 0; c < 8; ++c) width[c] = std::max(width[c], row.cells[c].size());
    }
    for (const Row& row : rows) {
        std::string line;
        for (int c = 0; c < 8; ++c) {
            const std::string& cell = row.cells[c];
            const std::string pad(width[c] - cell.size(), ' ');
            line += c >= 4 ? pad + cell : cell + (c < 7 ? pad : "");
            if (c < 7) line += "  ";
        }
        (void)std::printf("%s\n", line.c_str());
    }
    (void)std::fflush(stdout);
    if (refused == 0) return 0;
    (void)std::fprintf(stderr, "zrhost: %s%s\n", firstRefusal.c_str(),
                 refused > 1 ? (" and " + std::to_string(refused - 1) + " more refused").c_str() : "");
    return kExitFailed;
}

// ------------------------------------------------------------------ load

// Loads `file` into `image`; an exit code on failure, -1 on success.
int loadInto(const Module& module, const std::string& file, const Layout& layout,
             std::uint32_t cancelAtRow, Image& image) {
    ImageInfo info{};
    if (const std::int32_t code = module.imageInfo(file, info); code != RESULT_OK) {
        return moduleFailure("load " + file, code);
    }
    if (std::string problem = layoutProblem(layout, info.kind, info.width); !problem.empty()) {
        return hostFailure("load " + file + ": " + problem);
    }
    zrhost::startProgress(plan("loading " + file, cancelAtRow));
    const std::int32_t code = module.load(file, layout, zrhost::progressCallback(), 0, image);
    const bool stopped = zrhost::finishProgress();
    if (code != RESULT_OK) return moduleFailure("load " + file, code, stopped);
    return -1;
}

int runLoad(const Module& module, const Options& o) {
    if (o.files.size() != 1) return usage("load needs one file");
    if (o.output.empty()) return usage("load needs -o OUT");
    if (!zrhost::isPictureName(o.output)) {
        return usage("the output of load is a .png, .ppm, .pgm or .pnm file");
    }
    const std::string& file = o.files[0];
    Image image;
    if (int exitCode = loadInto(module, file, o.layout, o.cancelAtRow, image); exitCode >= 0) {
        return exitCode;
    }
    std::string error;
    if (!zrhost::writePicture(o.output, zrhost::pictureOf(image), error)) return hostFailure(error);
    const ImageRecord& r = image.record();
    (void)std::printf("%s: %s %ux%u, %ux%u dpi -> %s\n", file.c_str(), zrhost::kindName(r.kind).c_str(),
                r.width, r.height, r.xDpi, r.yDpi, o.output.c_str());
    return 0;
}

// --------------------------------------------------------------- convert

int runConvert(const Module& module, const Options& o) {
    if (o.files.size() != 2 || !o.output.empty()) return usage("convert needs IN and OUT");
    const std::string& in = o.files[0];
    const std::string& out = o.files[1];
    Image image;
    FileInfo probe{};
    const std::int32_t probed = module.fileInfo(in, probe);
    if (probed == RESULT_OK || !zrhost::isPictureName(in)) {
        // A BMP file: through the module, its 8-bit gray levels as values for the save.
        if (int exitCode = loadInto(module, in, o.layout, 0, image); exitCode >= 0) return exitCode;
        zrhost::grayLevelsAsValues(image);
    } else {
        zrhost::Picture picture;
        std::string error;
        if (!zrhost::readPicture(in, picture, error)) return hostFailure(error);
        const std::uint32_t kind = zrhost::chooseKind(picture);
        if (std::string problem = layoutProblem(o.layout, kind, picture.width); !problem.empty()) {
            return hostFailure("convert " + in + ": " + problem);
        }
        image = zrhost::imageOf(picture, o.layout, o.dpi, o.dpi);
        if (!image) return hostFailure("convert " + in + ": not enough memory for the image");
    }
    zrhost::startProgress(plan("saving " + out, o.cancelAtRow));
    const std::int32_t code = module.save(out, image, zrhost::progressCallback(), 0);
    const bool stopped = zrhost::finishProgress();
    if (code != RESULT_OK) return moduleFailure("save " + out, code, stopped);
    const ImageRecord& r = image.record();
    (void)std::printf("%s -> %s: %s %ux%u, %ux%u dpi\n", in.c_str(), out.c_str(),
                zrhost::kindName(r.kind).c_str(), r.width, r.height, r.xDpi, r.yDpi);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (std::string problem = parse(argc, argv, o); !problem.empty()) return usage(problem);
    if (o.verb == "help") {
        (void)std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.verb.empty()) return usage("no verb");
    if (o.verb != "info" && o.verb != "load" && o.verb != "convert") {
        return usage("unknown verb " + o.verb);
    }
    if (o.verb == "info" && (!o.output.empty() || o.layout.flags != 0 || o.layout.stride)) {
        return usage("info takes only file names");
    }
    if (o.modulePath.empty()) o.modulePath = defaultModulePath();
    std::string error;
    std::unique_ptr<Module> module = Module::open(o.modulePath, error);
    if (!module) return hostFailure(error);

    if (o.verb == "info") return runInfo(*module, o.files);
    zrhost::catchInterrupts();
    const int exitCode = o.verb == "load" ? runLoad(*module, o) : runConvert(*module, o);
    // Every image is back by now: the host released its own, and a load that
    // failed must have given its image back through freeImage.
    if (const std::size_t live = zrhost::liveImages(); live != 0) {
        (void)std::fprintf(stderr, "zrhost: %lu image(s) the module never gave back\n", static_cast<unsigned long>(live));
        return kExitHostError;
    }
    return exitCode;
}
