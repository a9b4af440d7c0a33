// SPDX-License-Identifier: MIT
// A row longer than one system read can move (about 2 GiB on Linux) loads
// from a complete file: an 8-bit image one row high and 0x80001000 pixels
// wide, its rows a sparse file on disk. The load needs the host's image and
// the module's row buffer, over 4 GiB of memory together, so the case runs
// only where the machine has that much to spare; the backend's read loop
// itself is checked everywhere (Emulation.AReadGoesOnUntilTheCountOrTheEnd).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kWidth = 0x80001000u;
constexpr std::uint64_t kNeededBytes = 6ull << 30;

// MemAvailable of /proc/meminfo, in bytes; 0 when it cannot be read.
std::uint64_t availableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

TEST(LongRow, ARowPastTwoGibibytesLoads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread only, and ThreadSanitizer makes its 6 GiB of copies slow";
#endif
    const std::uint64_t available = availableMemory();
    if (available < kNeededBytes) {
        GTEST_SKIP() << "the load needs about 6 GiB of free memory; " << (available >> 20) << " MiB are available";
    }
    TempDir dir;
    BmpSpec spec;
    spec.width = static_cast<std::int32_t>(kWidth);
    spec.height = 1;
    spec.bitCount = 8;
    std::vector<std::uint32_t> gray(256);
    for (std::uint32_t i = 0; i < 256; ++i) gray[i] = i * 0x010101u;
    spec.colourTable = colourTable(gray);
    const Bytes headers = buildBmp(spec);  // no pixel data: the rows follow on disk
    const std::string path = dir.write("long-row.bmp", headers);
    const std::uint64_t offBits = 54 + 1024;
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The file's size as its header says, the first and last pixel marked,
    // the rest a hole.
    const std::uint8_t first = 0x11, last = 0x5A;
    ASSERT_EQ(pwrite(fd, &first, 1, static_cast<off_t>(offBits)), 1);
    ASSERT_EQ(pwrite(fd, &last, 1, static_cast<off_t>(offBits + kWidth - 1)), 1);
    ASSERT_EQ(close(fd), 0);

    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
    // The stride of the public header's macro, which the load reads each
    // file row by (the support's 32-bit rule would wrap).
    host.strideFor = [](std::uint32_t kind, std::uint32_t width) {
        return static_cast<std::uint32_t>(ZRF_ROW_BYTES(kind, width));
    };
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(ZRF_ReadImage, &image, path.c_str(), 0, 0, false), RESULT_OK);
    ASSERT_NE(host.lastImage(), nullptr);
    ASSERT_EQ(host.allocs.size(), 1u);
    ASSERT_EQ(host.lastImage()->record().stride, kWidth);
    const std::uint8_t* pixels = host.lastImage()->pixels();
    EXPECT_EQ(host.lastImage()->record().width, kWidth);
    EXPECT_EQ(pixels[0], first);
    EXPECT_EQ(pixels[kWidth / 2], 0u);
    EXPECT_EQ(pixels[0x7ffff000u], 0u) << "the byte after the first system read's end";
    EXPECT_EQ(pixels[kWidth - 1], last);
}

}  // namespace
