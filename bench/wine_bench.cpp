// A self-timed benchmark for the Windows module (Google Benchmark is not
// available for MinGW): for each shape, the median of several timed rounds
// of a load and a save through ZR_BMP.fmt, beside ReadFile of the whole file
// into memory and CreateFileA + WriteFile of the whole file + CloseHandle,
// measured in the same run. Prints one line per case with the ratio.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Median seconds per call of `fn` over `rounds` rounds of `calls` calls.
template <typename Fn>
double median(int rounds, int calls, Fn&& fn) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double start = now();
        for (int i = 0; i < calls; ++i) {
            if (!fn()) {
                std::fprintf(stderr, "a timed call failed\n");
                std::exit(1);
            }
        }
        times.push_back((now() - start) / calls);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool readWhole(const std::string& path, std::vector<std::uint8_t>& to) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const BOOL ok = ReadFile(h, to.data(), static_cast<DWORD>(to.size()), &got, nullptr);
    CloseHandle(h);
    return ok && got == to.size();
}

bool writeWhole(const std::string& path, const std::vector<std::uint8_t>& from) {
    DeleteFileA(path.c_str());
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const BOOL ok = WriteFile(h, from.data(), static_cast<DWORD>(from.size()), &put, nullptr);
    CloseHandle(h);
    return ok && put == from.size();
}

std::int32_t ZRF_CALL keepGoing(std::uint32_t, std::uint32_t, std::uint32_t) { return 1; }

}  // namespace

int main(int argc, char** argv) {
    const FormatFunctionTable& table = moduleTable(argc > 1 ? argv[1] : "ZR_BMP.fmt");
    const std::string dir = benchDir();
    const int rounds = 5;
    std::printf("%-22s %-18s %12s %12s %8s\n", "shape", "case", "module us", "baseline us",
                "ratio");
    for (const Shape& s : shapes()) {
        const std::string in = ensureFile(dir, s);
        const std::string out = dir + "\\wine_out_" + s.name + ".bmp";
        const std::uint64_t bytes = fileBytes(s);
        // About 200 MB of traffic per round, at least one call.
        const int calls = static_cast<int>(std::max<std::uint64_t>(1, (200u << 20) / bytes / 4));
        std::vector<std::uint8_t> file(bytes);
        const double read = median(rounds, calls, [&] { return readWhole(in, file); });
        const double write = median(rounds, calls, [&] { return writeWhole(out, file); });

        for (Layout layout : {Layout::BottomUpBgrDword, Layout::TopDownRgb}) {
            HostImage image(s, layout);
            useImage(&image);
            const double load = median(rounds, calls, [&] {
                ImageHandle* got = nullptr;
                return table.readImage(&got, hostTable(), in.c_str(), 0, 0, 0, keepGoing, 0) ==
                       RESULT_OK;
            });
            useImage(nullptr);
            const double save = median(rounds, calls, [&] {
                DeleteFileA(out.c_str());
                std::uint32_t written = 0;
                return table.saveImage(out.c_str(), &written, image.handle(), keepGoing, 0) ==
                       RESULT_OK;
            });
            const bool direct = layout == Layout::BottomUpBgrDword;
            std::printf("%-22s %-18s %12.1f %12.1f %7.2fx\n", s.name,
                        direct ? "load_bottomup_bgr" : "load_topdown_rgb", load * 1e6, read * 1e6,
                        load / read);
            std::printf("%-22s %-18s %12.1f %12.1f %7.2fx\n", s.name,
                        direct ? "save_direct" : "save_buffered", save * 1e6, write * 1e6,
                        save / write);
        }
        DeleteFileA(out.c_str());
        std::fflush(stdout);
    }
    return 0;
}
