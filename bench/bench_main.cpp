// SPDX-License-Identifier: MIT
// The load and save benchmarks over generated files, with the machine's
// limits measured in the same run: a memcpy of the pixel bytes, one read()
// of the whole file from the page cache, open + read + close, create +
// write + close, and stb_image's load and BMP save. Every baseline reads
// into or writes from page-aligned memory (PageBuffer); every load and save
// of the module passes the same progress callback a host would. Beside
// them, the libraries a host could use instead (peers.h), each case timed
// only after its pixels were checked against the module's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "peers.h"

#include "stb.h"

using namespace zrbench;

namespace {

const FormatFunctionTable* table = nullptr;
std::string dir;

void fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

void setCounters(benchmark::State& state, const BenchShape& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fileBytes(s)));
}

// --- Baselines ----------------------------------------------------------

void memcpyPixels(benchmark::State& state, const BenchShape* s) {
    const std::size_t n = pixelBytes(*s);
    PageBuffer from(n), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, *s);
}

bool readAllAt(int fd, std::uint8_t* to, std::size_t n, off_t from) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, to + done, n - done, from + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* to, std::size_t n) { return readAllAt(fd, to, n, 0); }

bool writeAll(int fd, const std::uint8_t* from, std::size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, from, n);
        if (put <= 0) return false;
        from += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// The progress calls a load makes, one per row with the host's callback:
// every baseline of a load makes them too, so that the ratios measure the
// module's own work and not the interface's fixed cost.
void progressPerRow(const BenchShape& s) {
    const ProgressCallback progress = hostProgress();
    for (std::uint32_t row = 1; row <= s.height; ++row) {
        if (progress(s.height, row, 0) == 0) return;
    }
}

// One call of each load limit, as every case that times it makes it.
// One read() of the whole file on an open descriptor, with the progress calls.
bool readWholeOnce(int fd, const PageBuffer& to, const BenchShape& s) {
    const bool ok = readAll(fd, to.data(), to.size());
    progressPerRow(s);
    return ok;
}

// Open + read + close of the whole file, with the progress calls.
bool openReadCloseOnce(const std::string& path, const PageBuffer& to, const BenchShape& s) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && readAll(fd, to.data(), to.size());
    if (fd >= 0) close(fd);
    progressPerRow(s);
    return ok;
}

// One read of the file's pixel data, from its offset, straight into the
// host's image in the file's layout, with the progress calls.
bool readPixelsOnce(int fd, HostImage& image, const BenchShape& s) {
    const bool ok = readAllAt(fd, image.pixels(), pixelBytes(s), static_cast<off_t>(pixelOffset(s)));
    progressPerRow(s);
    return ok;
}

// One read() of the whole file on a descriptor that stays open.
void readWhole(benchmark::State& state, const BenchShape* s) {
    const std::string path = ensureFile(dir, *s);
    PageBuffer to(fileBytes(*s));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(state, "open");
    for (auto _ : state) {
        if (!readWholeOnce(fd, to, *s)) {
            close(fd);
            return fail(state, "read");
        }
        benchmark::DoNotOptimize(to.data());
    }
    close(fd);
    setCounters(state, *s);
}

void openReadClose(benchmark::State& state, const BenchShape* s) {
    const std::string path = ensureFile(dir, *s);
    PageBuffer to(fileBytes(*s));
    for (auto _ : state) {
        if (!openReadCloseOnce(path, to, *s)) return fail(state, "read");
        benchmark::DoNotOptimize(to.data());
    }
    setCounters(state, *s);
}

// readPixelsOnce on its own: what any reader of such a file into the
// host's memory pays, apart from the opens and headers. The kernel copies
// into the host's memory at its alignment and the file's, not into a
// page-aligned buffer from offset 0.
void readIntoImage(benchmark::State& state, const BenchShape* s) {
    const std::string path = ensureFile(dir, *s);
    HostImage image(*s, HostLayout::BottomUpBgrDword);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(state, "open");
    for (auto _ : state) {
        if (!readPixelsOnce(fd, image, *s)) {
            close(fd);
            return fail(state, "read");
        }
        benchmark::DoNotOptimize(image.pixels());
    }
    close(fd);
    setCounters(state, *s);
}

// Each save goes to a file name that does not exist: the previous
// iteration's file is removed outside the timed region, for the baselines
// and the module alike, so that no save waits for the write-back of the
// file it replaces.
void removeUntimed(benchmark::State& state, const std::string& path) {
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
}

void createWriteClose(benchmark::State& state, const BenchShape* s) {
    const std::string from = ensureFile(dir, *s);
    const std::string path = dir + "/out_" + s->name + ".bmp";
    const std::size_t n = fileBytes(*s);
    PageBuffer bytes(n);
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || !readAll(in, bytes.data(), n)) return fail(state, "read");
    close(in);
    for (auto _ : state) {
        removeUntimed(state, path);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || !writeAll(fd, bytes.data(), n)) return fail(state, "write");
        close(fd);
    }
    setCounters(state, *s);
}

// --- The module ---------------------------------------------------------

// One load of the file into `image` through the module, as a host makes
// it; `throughWindow`: every row through the window (windowRowsOnly), the
// row path the direct reads are measured against.
bool loadOnce(bool throughWindow, HostImage& image, const std::string& path) {
    useImage(&image);
    if (throughWindow) windowRowsOnly(true);
    ImageHandle* got = nullptr;
    const bool loaded =
        table->readImage(&got, hostTable(), path.c_str(), 0, 0, 0, hostProgress(), 0) == RESULT_OK &&
        got == image.handle();
    if (throughWindow) windowRowsOnly(false);
    return loaded;
}

void load(benchmark::State& state, const BenchShape* s, HostLayout layout, bool throughWindow) {
    const std::string path = ensureFile(dir, *s);
    HostImage image(*s, layout);
    for (auto _ : state) {
        if (!loadOnce(throughWindow, image, path)) {
            useImage(nullptr);
            return fail(state, "load failed");
        }
        benchmark::DoNotOptimize(image.pixels());
    }
    useImage(nullptr);
    setCounters(state, *s);
}

void save(benchmark::State& state, const BenchShape* s, HostLayout layout) {
    const std::string from = ensureFile(dir, *s);
    const std::string path = dir + "/out_" + s->name + ".bmp";
    HostImage image(*s, layout);
    useImage(&image);
    ImageHandle* got = nullptr;
    if (table->readImage(&got, hostTable(), from.c_str(), 0, 0, 0, nullptr, 0) != RESULT_OK) {
        return fail(state, "load failed");
    }
    useImage(nullptr);
    for (auto _ : state) {
        removeUntimed(state, path);
        std::uint32_t written = 0;
        if (table->saveImage(path.c_str(), &written, image.handle(), hostProgress(), 0) !=
                RESULT_OK ||
            written != 1) {
            return fail(state, "save failed");
        }
    }
    setCounters(state, *s);
}

// --- Paired rounds --------------------------------------------------------

// The medians of the cases above, each taken on its own, carry this
// machine's drift into their ratios: its speed moves by 20-40 % within
// seconds, more than the load goals' margins. Each round of this case
// times the shape's load limit (one read of the whole file; for a small
// file open + read + close), the module's two loads and the window path's
// two loads back to back, starting one later each round, and takes the
// ratios within the round. Its counters, the medians of those ratios over
// the rounds, are the goal table's load ratios; beside them, one read of
// the pixel data straight into the host's image (readPixelsOnce),
// the share of the limit that is the host's memory's, not the module's.
void pairedLoads(benchmark::State& state, const BenchShape* s) {
    const std::string path = ensureFile(dir, *s);
    const std::size_t n = fileBytes(*s);
    const bool small = n < (1u << 20);
    PageBuffer to(n);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(state, "open");
    HostImage bottomUp(*s, HostLayout::BottomUpBgrDword);
    HostImage topDown(*s, HostLayout::TopDownRgb);
    const auto loadInto = [&path](HostImage& image, bool throughWindow) {
        return [&path, &image, throughWindow] { return loadOnce(throughWindow, image, path); };
    };
    constexpr std::size_t kSteps = 6;
    const std::function<bool()> steps[kSteps] = {
        [&] { return small ? openReadCloseOnce(path, to, *s) : readWholeOnce(fd, to, *s); },
        loadInto(bottomUp, false),
        loadInto(topDown, false),
        loadInto(bottomUp, true),
        loadInto(topDown, true),
        [&] { return readPixelsOnce(fd, bottomUp, *s); },
    };
    std::vector<std::array<double, kSteps>> rounds;
    std::size_t first = 0;
    bool failed = false;
    for (auto _ : state) {
        std::array<double, kSteps> took{};
        for (std::size_t k = 0; k < kSteps && !failed; ++k) {
            const std::size_t i = (first + k) % kSteps;
            const auto start = std::chrono::steady_clock::now();
            failed = !steps[i]();
            took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (failed) break;
        first = (first + 1) % kSteps;
        rounds.push_back(took);
    }
    useImage(nullptr);
    close(fd);
    if (failed) return fail(state, "a load or read failed");
    const auto medianRatio = [&rounds](std::size_t of, std::size_t over) {
        std::vector<double> ratios;
        ratios.reserve(rounds.size());
        for (const auto& round : rounds) ratios.push_back(round[of] / round[over]);
        std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                         ratios.end());
        return ratios[ratios.size() / 2];
    };
    state.counters["bottomup_vs_limit"] = medianRatio(1, 0);
    state.counters["topdown_vs_limit"] = medianRatio(2, 0);
    state.counters["bottomup_vs_window"] = medianRatio(1, 3);
    state.counters["topdown_vs_window"] = medianRatio(2, 4);
    state.counters["into_image_vs_limit"] = medianRatio(5, 0);
}

// --- stb_image ----------------------------------------------------------

void stbLoad(benchmark::State& state, const BenchShape* s) {
    const std::string path = ensureFile(dir, *s);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 0);
        if (pixels == nullptr) return fail(state, stbi_failure_reason());
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    setCounters(state, *s);
}

void stbSave(benchmark::State& state, const BenchShape* s) {
    const std::string path = dir + "/stb_" + s->name + ".bmp";
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(s->width) * s->height * 3, 0x5A);
    for (auto _ : state) {
        removeUntimed(state, path);
        if (stbi_write_bmp(path.c_str(), static_cast<int>(s->width), static_cast<int>(s->height),
                           3, rgb.data()) == 0) {
            return fail(state, "stbi_write_bmp failed");
        }
    }
    setCounters(state, *s);
}

// --- The other libraries -------------------------------------------------

// Before any timing, the case's check (peers.h): the library's image of
// the file has the module's pixels, or what it wrote is a BMP of the
// shape's bit count with those pixels. A case that fails it is not timed,
// and its reason is the case's error message.
void peerLoad(benchmark::State& state, const BenchShape* s, const PeerEntry* peer) {
    const std::string path = ensureFile(dir, *s);
    if (std::string why = checkPeerLoad(*table, *peer, *s, path); !why.empty()) {
        return fail(state, why.c_str());
    }
    for (auto _ : state) {
        std::string error;
        std::unique_ptr<PeerImage> image = peer->peer->load(path, error);
        if (image == nullptr) return fail(state, ("refuses: " + error).c_str());
        benchmark::DoNotOptimize(image.get());
    }
    setCounters(state, *s);
}

void peerSave(benchmark::State& state, const BenchShape* s, const PeerEntry* peer) {
    const std::string from = ensureFile(dir, *s);
    const std::string path = dir + "/" + peer->name + "_" + s->name + ".bmp";
    if (std::string why = checkPeerSave(*table, *peer, *s, from, path); !why.empty()) {
        return fail(state, why.c_str());
    }
    std::string error;
    std::unique_ptr<PeerImage> image = peer->peer->load(from, error);
    if (image == nullptr) return fail(state, ("refuses: " + error).c_str());
    for (auto _ : state) {
        removeUntimed(state, path);
        if (!peer->peer->save(*image, path, error)) {
            return fail(state, ("cannot write BMP: " + error).c_str());
        }
    }
    setCounters(state, *s);
}

void registerAll() {
    for (const BenchShape& shape : shapes()) {
        const BenchShape* s = &shape;
        auto add = [&](const char* what, auto&& fn) {
            const std::string name = std::string(s->name) + "/" + what;
            benchmark::RegisterBenchmark(name.c_str(), fn)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        };
        add("memcpy", [s](benchmark::State& st) { memcpyPixels(st, s); });
        add("read_whole", [s](benchmark::State& st) { readWhole(st, s); });
        add("open_read_close", [s](benchmark::State& st) { openReadClose(st, s); });
        add("read_into_image", [s](benchmark::State& st) { readIntoImage(st, s); });
        add("create_write_close", [s](benchmark::State& st) { createWriteClose(st, s); });
        add("load_bottomup_bgr",
            [s](benchmark::State& st) { load(st, s, HostLayout::BottomUpBgrDword, false); });
        add("load_topdown_rgb",
            [s](benchmark::State& st) { load(st, s, HostLayout::TopDownRgb, false); });
        add("window_bottomup_bgr",
            [s](benchmark::State& st) { load(st, s, HostLayout::BottomUpBgrDword, true); });
        add("window_topdown_rgb",
            [s](benchmark::State& st) { load(st, s, HostLayout::TopDownRgb, true); });
        // A second a repetition: some twenty rounds of the large files.
        benchmark::RegisterBenchmark((std::string(s->name) + "/paired_loads").c_str(),
                                     [s](benchmark::State& st) { pairedLoads(st, s); })
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMicrosecond);
        add("save_direct", [s](benchmark::State& st) { save(st, s, HostLayout::BottomUpBgrDword); });
        add("save_buffered", [s](benchmark::State& st) { save(st, s, HostLayout::TopDownRgb); });
        add("stb_load", [s](benchmark::State& st) { stbLoad(st, s); });
        if (s->bits == 24) add("stb_save", [s](benchmark::State& st) { stbSave(st, s); });
        for (const PeerEntry& entry : peerEntries()) {
            if (entry.peer == nullptr) continue;
            const PeerEntry* peer = &entry;
            add((std::string(peer->name) + "_load").c_str(),
                [s, peer](benchmark::State& st) { peerLoad(st, s, peer); });
            add((std::string(peer->name) + "_save").c_str(),
                [s, peer](benchmark::State& st) { peerSave(st, s, peer); });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* module = std::getenv("ZR_MODULE");
    table = &moduleTable(module != nullptr && *module != '\0' ? module : ZR_MODULE_PATH);
    dir = benchDir();
    for (const BenchShape& s : shapes()) ensureFile(dir, s);
    registerAll();
    // Which libraries this binary has: the tables say "not built" for the others.
    std::string built;
    for (const PeerEntry& entry : peerEntries()) {
        if (entry.peer != nullptr) built += std::string(built.empty() ? "" : " ") + entry.name;
    }
    benchmark::AddCustomContext("zr_peers_built", built);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
