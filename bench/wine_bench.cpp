// SPDX-License-Identifier: MIT
// A self-timed benchmark for the Windows module (Google Benchmark is not
// available for MinGW), run under Wine: an in-process host that loads
// ZR_BMP.fmt with LoadLibraryA. For each shape, the median time of a load
// and a save, each with the host's progress callback, beside the Windows
// baselines measured in the same run: one ReadFile of the whole file on an
// open handle (for the 64 x 64 file, CreateFileA + ReadFile + CloseHandle),
// and CreateFileA + one WriteFile + CloseHandle; and, for what a load's
// three opens cost apart from their reads, three CreateFileA + CloseHandle
// pairs on the same file. Baseline buffers are
// page-aligned (VirtualAlloc). The file a save replaces is deleted outside
// the timed region, for the baselines and the module alike. Prints the
// medians and the goal table. The cases of a shape are timed in turn,
// round after round, so that their ratios hold on a busy machine.
//
//   zr_bench_wine [MODULE] [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"

using namespace zrbench;

namespace {

double now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The times of `calls` rounds: each round calls every one of `fns` once,
// in turn, each after an untimed `prepare`, so that a change in the
// machine's speed falls on all of them alike; the ratios of two of them
// are taken within each round, where it falls on both.
class Rounds {
public:
    template <typename Prepare>
    Rounds(int calls, Prepare&& prepare, const std::vector<std::function<bool()>>& fns)
        : times_(fns.size()) {
        for (int i = 0; i < calls; ++i) {
            for (std::size_t f = 0; f < fns.size(); ++f) {
                prepare();
                const double start = now();
                const bool ok = fns[f]();
                const double took = now() - start;
                if (!ok) {
                    std::fprintf(stderr, "a timed call failed\n");
                    std::exit(1);
                }
                times_[f].push_back(took);
            }
        }
    }
    // The median seconds of `f`.
    double median(std::size_t f) const { return middle(times_[f]); }
    // The median, over the rounds, of `f`'s time over `base`'s, to which
    // `weight` times `extra`'s is added.
    double ratio(std::size_t f, std::size_t base, std::size_t extra = 0, double weight = 0) const {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < times_[f].size(); ++r) {
            ratios.push_back(times_[f][r] / (times_[base][r] + weight * times_[extra][r]));
        }
        return middle(ratios);
    }

private:
    static double middle(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::vector<std::vector<double>> times_;
};

void nothing() {}

// The progress calls a load makes, one per row with the host's callback:
// the read baselines make them too, so that the ratios measure the module's
// own work and not the interface's fixed cost.
void progressPerRow(const BenchShape& s) {
    const ProgressCallback progress = hostProgress();
    for (std::uint32_t row = 1; row <= s.height; ++row) {
        if (progress(s.height, row, 0) == 0) return;
    }
}

bool readAt(HANDLE h, DWORD offset, std::uint8_t* to, DWORD count) {
    DWORD got = 0;
    return SetFilePointer(h, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset &&
           ReadFile(h, to, count, &got, nullptr) != 0 && got == count;
}

bool readAt0(HANDLE h, PageBuffer& to) {
    return readAt(h, 0, to.data(), static_cast<DWORD>(to.size()));
}

bool openReadClose(const std::string& path, PageBuffer& to) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const BOOL ok = ReadFile(h, to.data(), static_cast<DWORD>(to.size()), &got, nullptr);
    CloseHandle(h);
    return ok && got == to.size();
}

// The opens of a load, without their reads: a load opens the file three
// times (the probe, the header reader and the rows), each with CreateFileA
// and CloseHandle, a fixed cost the one-ReadFile limit does not pay.
bool threeOpens(const std::string& path) {
    for (int i = 0; i < 3; ++i) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
    }
    return true;
}

bool createWriteClose(const std::string& path, const PageBuffer& from) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL ok = WriteFile(h, from.data(), static_cast<DWORD>(from.size()), &put, nullptr);
    CloseHandle(h);
    return ok && put == from.size();
}

// The goals: every load whose layout is the file's (bottom-up BGR, DWORD
// rows) within kFileLayoutLoad of one ReadFile of the whole file; the other
// layout no slower than the window path of the same run (within
// kNoSlower, the run-to-run noise of one median); saves as before.
constexpr double kFileLayoutLoad = 1.1;
constexpr double kNoSlower = 1.05;
struct Goal {
    const char* shape;
    double save;
};
const Goal kGoals[] = {
    {"rgb24_4096x4096", 1.5},    {"gray8_8192x8192", 1.5},
    {"pal4_8192x8192", 1.5},     {"bilevel_16384x16384", 1.5},
    {"rgb24_7x1000000", 10.0},   {"bilevel_32x1000000", 15.0},
    {"rgb24_64x64", 4.0},
};

struct GoalRow {
    std::string shape;
    double read = 0, write = 0, opens = 0;
    double load[2] = {0, 0};  // bottom-up BGR, top-down RGB
    double window[2] = {0, 0};  // the same, every row through the window
    double save[2] = {0, 0};  // direct, buffered
    // Medians of the ratios within each round.
    double loadVsRead[2] = {0, 0};
    double loadVsWindow[2] = {0, 0};
    double loadVsReadAndOpens = 0;
    double intoImageVsRead = 0;
    double saveVsWrite[2] = {0, 0};
};

}  // namespace

int main(int argc, char** argv) {
    const FormatFunctionTable& table = moduleTable(argc > 1 ? argv[1] : "ZR_BMP.fmt");
    const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string dir = benchDir();
    std::vector<GoalRow> rows;
    for (const BenchShape& s : shapes()) {
        const std::string in = ensureFile(dir, s);
        const std::string out = dir + "\\wine_out_" + s.name + ".bmp";
        const std::uint64_t bytes = fileBytes(s);
        const bool small = bytes < (1u << 20);
        // About 40 MB of traffic per case and round, three calls at least.
        const int calls = scale * static_cast<int>(std::max<std::uint64_t>(3, (40u << 20) / bytes / 5));
        PageBuffer file(bytes);
        GoalRow row;
        row.shape = s.name;
        HANDLE open = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (open == INVALID_HANDLE_VALUE) return 1;
        HostImage images[2] = {HostImage(s, HostLayout::BottomUpBgrDword),
                               HostImage(s, HostLayout::TopDownRgb)};
        // A load; `throughWindow`: every row through the window (windowRowsOnly).
        const auto loadWith = [&](bool throughWindow, HostImage& image) {
            return [&table, &image, &in, throughWindow] {
                useImage(&image);
                if (throughWindow) windowRowsOnly(true);
                ImageHandle* got = nullptr;
                const bool loaded =
                    table.readImage(&got, hostTable(), in.c_str(), 0, 0, 0, hostProgress(), 0) == RESULT_OK;
                if (throughWindow) windowRowsOnly(false);
                return loaded;
            };
        };
        // The limit, then each layout through the module and through the
        // window path, in turn in every round.
        // One ReadFile of the pixel data straight into the host's image:
        // what the copy into the host's memory, at its alignment and the
        // file's, costs any reader.
        const auto pixels = static_cast<DWORD>(pixelBytes(s));
        const auto pixelsAt = static_cast<DWORD>(pixelOffset(s));
        const Rounds loads(calls, nothing, {
            std::function<bool()>([&] {
                return (small ? openReadClose(in, file) : readAt0(open, file)) &&
                       (progressPerRow(s), true);
            }),
            loadWith(false, images[0]), loadWith(true, images[0]),
            loadWith(false, images[1]), loadWith(true, images[1]),
            std::function<bool()>([&] { return threeOpens(in); }),
            std::function<bool()>([&] {
                return readAt(open, pixelsAt, images[0].pixels(), pixels) && (progressPerRow(s), true);
            })});
        CloseHandle(open);
        useImage(nullptr);
        row.read = loads.median(0);
        row.load[0] = loads.median(1);
        row.window[0] = loads.median(2);
        row.load[1] = loads.median(3);
        row.window[1] = loads.median(4);
        row.opens = loads.median(5);
        row.intoImageVsRead = loads.ratio(6, 0);
        row.loadVsRead[0] = loads.ratio(1, 0);
        row.loadVsRead[1] = loads.ratio(3, 0);
        row.loadVsWindow[0] = loads.ratio(1, 2);
        row.loadVsWindow[1] = loads.ratio(3, 4);
        // The small file's limit holds one of the three opens already.
        row.loadVsReadAndOpens = loads.ratio(1, 0, 5, small ? 2.0 / 3.0 : 1.0);

        const auto removeOut = [&] { DeleteFileA(out.c_str()); };
        const auto saveOf = [&](HostImage& image) {
            return [&image, &out, &table] {
                std::uint32_t written = 0;
                return table.saveImage(out.c_str(), &written, image.handle(), hostProgress(), 0) ==
                       RESULT_OK;
            };
        };
        const Rounds saves(calls, removeOut, {
            std::function<bool()>([&] { return createWriteClose(out, file); }),
            saveOf(images[0]), saveOf(images[1])});
        row.write = saves.median(0);
        row.save[0] = saves.median(1);
        row.save[1] = saves.median(2);
        row.saveVsWrite[0] = saves.ratio(1, 0);
        row.saveVsWrite[1] = saves.ratio(2, 0);
        removeOut();
        std::printf("%-20s read %10.1f us  3 opens %8.1f us  write %10.1f us  load %10.1f / %10.1f us  window %10.1f / %10.1f us  save %10.1f / %10.1f us\n",
                    s.name, row.read * 1e6, row.opens * 1e6, row.write * 1e6, row.load[0] * 1e6, row.load[1] * 1e6,
                    row.window[0] * 1e6, row.window[1] * 1e6, row.save[0] * 1e6, row.save[1] * 1e6);
        std::fflush(stdout);
        rows.push_back(row);
    }

    std::printf("\n| shape | load bottom-up BGR / top-down RGB | vs window path | load goal | "
                "bottom-up BGR vs the limit plus the load's other opens | "
                "one ReadFile of the pixels into the host's image | save direct / buffered | save goal |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    bool all = true;
    for (const Goal& g : kGoals) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const GoalRow& r) { return r.shape == g.shape; });
        if (it == rows.end()) continue;
        const double lb = it->loadVsRead[0], lt = it->loadVsRead[1];
        const double wb = it->loadVsWindow[0], wt = it->loadVsWindow[1];
        const double sd = it->saveVsWrite[0], sb = it->saveVsWrite[1];
        const bool loadMet = lb <= kFileLayoutLoad && wt <= kNoSlower;
        const bool saveMet = std::max(sd, sb) <= g.save;
        all = all && loadMet && saveMet;
        const bool small = std::strcmp(g.shape, "rgb24_64x64") == 0;
        const double withOpens = it->loadVsReadAndOpens;
        // The small file's limit opens it too: the read on an open handle
        // says nothing against it.
        char intoImage[16] = "n/a";
        if (!small) std::snprintf(intoImage, sizeof intoImage, "%.2fx", it->intoImageVsRead);
        std::printf("| %s | %.2fx / %.2fx | %.2fx / %.2fx | bottom-up BGR <= %gx of %s, top-down no slower: %s | "
                    "%.2fx | %s | %.2fx / %.2fx | <= %gx of CreateFileA + WriteFile + CloseHandle: %s |\n",
                    g.shape, lb, lt, wb, wt, kFileLayoutLoad,
                    small ? "CreateFileA + ReadFile + CloseHandle" : "one ReadFile",
                    loadMet ? "met" : "**missed**", withOpens, intoImage, sd, sb, g.save,
                    saveMet ? "met" : "**missed**");
    }
    std::printf("\n%s\n", all ? "all goals met" : "some goals missed");
    return 0;
}
