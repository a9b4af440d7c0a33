// SPDX-License-Identifier: MIT
// Peak memory of one load or save, in a process of its own: the growth of
// the resident set's high-water mark over what the process held before the
// call (the host's image is allocated and touched beforehand, so the
// figure is what the call itself adds). Prints one line: the KiB added.
//
//   zr_bench_peak OPERATION SHAPE
//   OPERATION: load_bottomup_bgr load_topdown_rgb save_direct save_buffered
//              stb_load stb_save
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"

#include "stb.h"

using namespace zrbench;

namespace {

long peakKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKiB() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || findShape(argv[2]) == nullptr) {
        std::fprintf(stderr, "usage: %s OPERATION SHAPE\n", argv[0]);
        return 2;
    }
    const std::string op = argv[1];
    const BenchShape& s = *findShape(argv[2]);
    const std::string dir = benchDir();
    const std::string in = ensureFile(dir, s);
    const std::string out = dir + "/peak_" + s.name + ".bmp";
    const char* module = std::getenv("ZR_MODULE");
    const FormatFunctionTable& table =
        moduleTable(module != nullptr && *module != '\0' ? module : ZR_MODULE_PATH);

    const HostLayout layout = (op == "load_topdown_rgb" || op == "save_buffered")
                              ? HostLayout::TopDownRgb
                              : HostLayout::BottomUpBgrDword;
    const bool stb = op.rfind("stb_", 0) == 0;
    std::vector<std::uint8_t> rgb;
    HostImage* image = nullptr;
    if (stb) {
        if (op == "stb_save") rgb.assign(static_cast<std::size_t>(s.width) * s.height * 3, 0x5A);
    } else {
        image = new HostImage(s, layout);
        useImage(image);
        if (op.rfind("save_", 0) == 0) {
            ImageHandle* got = nullptr;
            if (table.readImage(&got, hostTable(), in.c_str(), 0, 0, 0, nullptr, 0) != RESULT_OK) {
                std::fprintf(stderr, "load failed\n");
                return 1;
            }
        }
    }

    const long before = residentKiB() > peakKiB() ? residentKiB() : peakKiB();
    bool ok = true;
    std::uint32_t written = 0;
    ImageHandle* got = nullptr;
    // Marks for a system-call count (scripts/bench.sh runs this under
    // strace and counts the calls between them): two calls that fail and
    // do nothing else.
    access("/zr-bench-mark/begin", F_OK);
    if (op == "load_bottomup_bgr" || op == "load_topdown_rgb") {
        ok = table.readImage(&got, hostTable(), in.c_str(), 0, 0, 0, hostProgress(), 0) == RESULT_OK;
    } else if (op == "save_direct" || op == "save_buffered") {
        ok = table.saveImage(out.c_str(), &written, image->handle(), hostProgress(), 0) == RESULT_OK;
    } else if (op == "stb_load") {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load(in.c_str(), &w, &h, &n, 0);
        ok = pixels != nullptr;
        // Touch nothing more: the high-water mark already holds the image.
        stbi_image_free(pixels);
    } else if (op == "stb_save") {
        ok = stbi_write_bmp(out.c_str(), static_cast<int>(s.width), static_cast<int>(s.height), 3,
                            rgb.data()) != 0;
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    access("/zr-bench-mark/end", F_OK);
    const long after = peakKiB();
    if (!ok) {
        std::fprintf(stderr, "%s %s failed\n", op.c_str(), s.name);
        return 1;
    }
    std::printf("%ld\n", after - before);
    delete image;
    return 0;
}
