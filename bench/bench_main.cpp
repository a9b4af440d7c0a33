// SPDX-License-Identifier: MIT
// The benchmark: for each shape of bench/cases.json, paired rounds
// (harness.h) of
//   loads: the module's two loads (bottom-up BGR with DWORD rows, the
//     file's own layout, and top-down RGB with packed rows) and the same
//     through the window-only module, beside the limits: one read of the
//     whole file on an open handle, open + read + close, one read of the
//     pixel data straight into the host's image, the load's three opens
//     alone, and a memcpy of the pixel bytes;
//   saves: the module's direct (bottom-up BGR) and buffered (top-down RGB)
//     saves beside create + write + close of the whole file;
//   and, where the build has them, the other libraries (peer_rounds.h).
// Every read limit but the opens makes the host's progress calls a load
// makes, one a row, so that the ratios measure the module's own work and
// not the interface's fixed cost. The limits' buffers are page-aligned
// (PageBuffer); the host's images are where malloc puts them.
// Writes every round's times as JSON for bench/goal_table.py.
//
//   zr_bench [--time SECONDS] [--min-rounds N] [--max-rounds N]
//            [--filter REGEX] [--out FILE] [--module PATH] [--window-module PATH]
//
// --time: how long each group of the module runs (default 1 second; the
// other libraries' groups a quarter of it); --filter: the groups whose
// "SHAPE/GROUP" matches (groups: loads, saves, PEER_loads, PEER_saves);
// --out: the JSON file (default the standard output).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_common.h"
#include "harness.h"
#include "peer_rounds.h"
#include "system.h"

using namespace zrbench;

namespace {

struct Options {
    double seconds = 1.0;
    std::size_t minRounds = 3;
    std::size_t maxRounds = 1000;
    std::string filter = ".";
    std::string out;
    std::string module = ZR_MODULE_PATH;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--time") {
            o.seconds = std::strtod(value, nullptr);
        } else if (arg == "--min-rounds") {
            o.minRounds = std::strtoul(value, nullptr, 10);
        } else if (arg == "--max-rounds") {
            o.maxRounds = std::strtoul(value, nullptr, 10);
        } else if (arg == "--filter") {
            o.filter = value;
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--module") {
            o.module = value;
        } else {
            return false;
        }
    }
    return o.minRounds > 0 && o.maxRounds >= o.minRounds;
}

// A load of the module with every row read through the window, the row
// path the direct reads are measured against: the benchmark tree's module
// with its switch on (windowRowsOnly), the one place that says so.
bool loadWindowOnly(const FormatFunctionTable& module, HostImage& image, const std::string& path) {
    windowRowsOnly(true);
    const bool loaded = loadOnce(module, image, path);
    windowRowsOnly(false);
    return loaded;
}

// The progress calls of a load, one a row with the host's callback.
bool progressPerRow(const BenchShape& s) {
    const ProgressCallback progress = hostProgress();
    for (std::uint32_t row = 1; row <= s.height; ++row) {
        if (progress(s.height, row, 0) == 0) return false;
    }
    return true;
}

void loadRounds(const Harness& h, const BenchShape& s, Report& report) {
    if (!h.wanted(s.name, "loads")) return;
    const std::string path = ensureFile(h.dir, s);
    const std::size_t pixels = pixelBytes(s);
    PageBuffer whole(fileBytes(s));
    PageBuffer from(pixels);
    PageBuffer to(pixels);
    const sys::OpenFile file(path);
    if (!file.isOpen()) {
        (void)std::fprintf(stderr, "zr_bench: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    HostImage bottomUp(s, kFileLayout);
    HostImage topDown(s, kTopDownRgb);
    const auto load = [&path](const FormatFunctionTable& module, HostImage& image) {
        return [&path, &module, &image] { return loadOnce(module, image, path); };
    };
    const std::vector<Step> steps{
        {"memcpy",
         [&] {
             std::memcpy(to.data(), from.data(), pixels);
             return to.data()[pixels - 1] == from.data()[pixels - 1];
         },
         {}},
        {"read_whole", [&] { return file.readAt(0, whole.data(), whole.size()) && progressPerRow(s); }, {}},
        {"open_read_close",
         [&] { return sys::openReadClose(path, whole.data(), whole.size()) && progressPerRow(s); },
         {}},
        // What any reader of the file into the host's memory pays, apart
        // from the opens and headers: the kernel copies into the host's
        // image at its alignment and the file's.
        {"read_into_image",
         [&] { return file.readAt(pixelOffset(s), bottomUp.pixels(), pixels) && progressPerRow(s); },
         {}},
        {"three_opens", [&] { return sys::threeOpens(path); }, {}},
        {"load_bottomup_bgr", load(*h.module, bottomUp), {}},
        {"load_topdown_rgb", load(*h.module, topDown), {}},
        {"window_bottomup_bgr", [&] { return loadWindowOnly(*h.module, bottomUp, path); }, {}},
        {"window_topdown_rgb", [&] { return loadWindowOnly(*h.module, topDown, path); }, {}},
    };
    report.rounds(s.name, "loads", "", steps, h.plan, Report::OnFailure::FailRun);
}

void saveRounds(const Harness& h, const BenchShape& s, Report& report) {
    if (!h.wanted(s.name, "saves")) return;
    const std::string path = ensureFile(h.dir, s);
    const std::string out = inDir(h.dir, std::string("out_") + s.name + ".bmp");
    PageBuffer bytes(fileBytes(s));
    HostImage bottomUp(s, kFileLayout);
    HostImage topDown(s, kTopDownRgb);
    if (!sys::openReadClose(path, bytes.data(), bytes.size()) || !loadOnce(*h.module, bottomUp, path) ||
        !loadOnce(*h.module, topDown, path)) {
        (void)std::fprintf(stderr, "zr_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    const auto removeOut = [&out] { (void)std::remove(out.c_str()); };
    const auto save = [&](HostImage& image) {
        return [&h, &image, &out] { return saveOnce(*h.module, image, out); };
    };
    const std::vector<Step> steps{
        {"create_write_close", [&] { return sys::createWriteClose(out, bytes.data(), bytes.size()); },
         removeOut},
        {"save_direct", save(bottomUp), removeOut},
        {"save_buffered", save(topDown), removeOut},
    };
    report.rounds(s.name, "saves", "", steps, h.plan, Report::OnFailure::FailRun);
    removeOut();
}

// What the goal table says of the run: the system whose goals apply, its
// word size, the start of the run (UTC) and how the run was asked for.
std::string context(const Options& o, const std::string& started) {
    char text[1024];
    (void)std::snprintf(text, sizeof text,
                        "{\"system\": %s, \"pointer_bits\": %u, \"started\": %s, \"seconds\": %g, "
                        "\"min_rounds\": %zu, \"images_like_file\": %s, \"module\": %s}",
                        jsonString(sys::name()).c_str(), static_cast<unsigned>(8 * sizeof(void*)),
                        jsonString(started).c_str(), o.seconds, o.minRounds,
                        imagesLikeFile() ? "true" : "false", jsonString(o.module).c_str());
    return text;
}

std::string nowUtc() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* utc = std::gmtime(&now); utc != nullptr) {
        (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", utc);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    if (help || !parse(argc, argv, options)) {
        (void)std::fprintf(help ? stdout : stderr,
                           "usage: zr_bench [--time SECONDS] [--min-rounds N] [--max-rounds N] "
                           "[--filter REGEX] [--out FILE] [--module PATH]\n");
        return help ? 0 : 2;
    }
    const std::string started = nowUtc();
    Harness h;
    h.module = &moduleTable(options.module);
    h.dir = benchDir();
    h.plan = {options.seconds, options.minRounds, options.maxRounds};
    h.libraryPlan = {options.seconds / 4, options.minRounds, options.maxRounds};
    h.filter = std::regex(options.filter);
    Report report;
    listLibraries(report);
    for (const BenchShape& s : shapes()) {
        loadRounds(h, s, report);
        saveRounds(h, s, report);
        libraryRounds(h, s, report);
    }
    if (!report.write(options.out, context(options, started))) return 1;
    return report.failed() ? 1 : 0;
}
