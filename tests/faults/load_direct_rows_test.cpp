// SPDX-License-Identifier: MIT
// Loads whose rows go straight from the file into the image (rows at least
// as wide as the system's crossover) and loads whose rows go through the
// window, side by side over one table of cases: both directions, strides
// wider than the pixels, rows narrower and wider than the crossover and
// than the window. Each gives the image the file holds, the same progress
// sequence, and the same results for short files, cancels and faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "platform/variants/faults/fault_injection.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_host.h"

namespace {

using namespace zrtest;
namespace faults = zr::platform::faults;
using faults::Op;

constexpr std::uint8_t kFresh = 0xA5;  // what OwnedImage puts in rows nobody wrote
constexpr std::uint32_t kWindowBytes = 256 * 1024;  // kLargeBuffer of buffered_file.cpp

struct RowCase {
    const char* name;
    std::uint16_t bits;
    std::uint32_t width;
    std::int32_t height;       // negative: the file's top row first
    std::uint32_t flags;       // the host's layout
    std::uint32_t extraStride; // bytes of stride past the packed row (no FLAG_DWORD_ROWS)
};

constexpr std::uint32_t kDword = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;

const RowCase kCases[] = {
    {"24-bit 2000 wide, bottom-up file, file layout", 24, 2000, 40, kDword, 0},
    {"24-bit 2000 wide, top-down file, bottom-up host", 24, 2000, -40, kDword, 0},
    {"24-bit 2000 wide, bottom-up file, top-down RGB", 24, 2000, 40, 0, 0},
    {"24-bit 2000 wide, top-down file, top-down RGB", 24, 2000, -40, 0, 0},
    {"8-bit 4093 wide, stride 4095, top-down host", 8, 4093, 30, 0, 2},
    {"8-bit 4093 wide, stride 4095, bottom-up host", 8, 4093, -30, FLAG_BOTTOM_UP, 2},
    {"8-bit 3001 wide, DWORD rows, bottom-up host", 8, 3001, 50, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, 0},
    {"1-bit 40000 wide, bottom-up file, top-down host", 1, 40000, 24, 0, 0},
    // Either side of the narrowest rows read straight in file order; files
    // larger than the first window, which would hold a smaller one whole.
    {"8-bit 32 wide, file layout", 8, 32, 3000, kDword, 0},
    {"8-bit 64 wide, file layout", 8, 64, 3000, kDword, 0},
    {"8-bit 61 wide, stride 63, top-down file", 8, 61, -300, FLAG_BOTTOM_UP, 2},
    {"24-bit 100000 wide, wider than the window", 24, 100000, 3, kDword, 0},
    {"24-bit 100000 wide, wider than the window, top-down RGB", 24, 100000, -3, 0, 0},
};

std::uint32_t rowsOf(const RowCase& c) {
    return static_cast<std::uint32_t>(c.height < 0 ? -c.height : c.height);
}

std::uint32_t kindOf(const RowCase& c) {
    switch (c.bits) {
        case 1: return 0;
        case 8: return 4;
        default: return 6;
    }
}

std::uint32_t strideOf(const RowCase& c) {
    if ((c.flags & FLAG_DWORD_ROWS) != 0) return bmpRowBytes(kindOf(c), c.width);
    return packedRowBytes(kindOf(c), c.width) + c.extraStride;
}

// The file row the module reads for each memory row: the stride rounded up
// to 4 without FLAG_DWORD_ROWS, the stride with it; the test files are
// made with rows of that length.
std::uint32_t readRowOf(const RowCase& c) {
    const std::uint32_t stride = strideOf(c);
    return (c.flags & FLAG_DWORD_ROWS) != 0 ? stride : (stride + 3) / 4 * 4;
}

struct Picture {
    Bytes file;
    Bytes rows;  // the pixel data as it stands in the file
    std::uint32_t dataStart = 0;
};

Picture pictureOf(const RowCase& c) {
    BmpSpec spec;
    spec.bitCount = c.bits;
    spec.width = static_cast<std::int32_t>(c.width);
    spec.height = c.height;
    if (c.bits != 24) spec.colourTable = grayRamp(c.bits == 1 ? 2 : 256);
    const std::uint32_t rowLength = readRowOf(c);
    spec.pixelData.resize(static_cast<std::size_t>(rowLength) * rowsOf(c));
    std::uint32_t seed = 0x9E3779B9u ^ c.width;
    for (std::uint8_t& b : spec.pixelData) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    Picture p;
    p.rows = spec.pixelData;
    p.file = buildBmp(spec);
    p.dataStart = static_cast<std::uint32_t>(p.file.size() - p.rows.size());
    return p;
}

// Memory row `m` as a finished load leaves it: its file row's first
// `stride` bytes, in the host's channel order.
Bytes expectedRow(const RowCase& c, const Picture& p, std::uint32_t m, bool swap) {
    const std::uint32_t h = rowsOf(c);
    const bool fileBottomUp = c.height > 0;
    const bool hostBottomUp = (c.flags & FLAG_BOTTOM_UP) != 0;
    // Memory row m shows picture row (from the top) t; the file holds it at f.
    const std::uint32_t t = hostBottomUp ? h - 1 - m : m;
    const std::uint32_t f = fileBottomUp ? h - 1 - t : t;
    const std::uint8_t* from = p.rows.data() + static_cast<std::size_t>(f) * readRowOf(c);
    Bytes row(from, from + strideOf(c));
    if (swap) {
        for (std::size_t x = 0; x < c.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    return row;
}

// The memory row that the k-th row read (1-based, in file order) fills.
std::uint32_t memoryRowOfRead(const RowCase& c, std::uint32_t k) {
    const std::uint32_t h = rowsOf(c);
    const bool fileBottomUp = c.height > 0;
    const bool hostBottomUp = (c.flags & FLAG_BOTTOM_UP) != 0;
    return fileBottomUp == hostBottomUp ? k - 1 : h - k;
}

bool swapsChannels(const RowCase& c) { return c.bits == 24 && (c.flags & FLAG_BGR_ORDER) == 0; }

// Whether the module reads this case's rows past the window, more than one
// at a time (so that a progress call can see the next row in place).
bool readsAhead(const RowCase& c) {
    const std::uint32_t rowLength = readRowOf(c);
    const std::uint32_t stride = strideOf(c);
    const bool fileOrder = (c.height > 0) == ((c.flags & FLAG_BOTTOM_UP) != 0) && stride == rowLength;
    return rowLength >= zr::platform::directRowsFrom(fileOrder) && 2 * rowLength <= kWindowBytes;
}

Bytes memoryRow(const Bytes& pixels, std::uint32_t m, std::uint32_t stride) {
    const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m) * stride);
    return Bytes(pixels.begin() + at, pixels.begin() + at + stride);
}

struct Load {
    std::int32_t result = 0;
    std::vector<std::uint32_t> rows;  // the row of every progress call, in order
    std::size_t freed = 0;
    std::uint64_t reads = 0;
};

Load loadWith(TestHost& host, const RowCase& c, const std::string& path) {
    host.flags = c.flags;
    host.strideFor = [&c](std::uint32_t, std::uint32_t) { return strideOf(c); };
    ImageHandle* image = nullptr;
    Load out;
    out.result = host.read(ZRF_ReadImage, &image, path.c_str(), 0, 0, true, 0);
    for (const ProgressCall& call : host.progress) {
        EXPECT_EQ(call.totalRows, rowsOf(c));
        out.rows.push_back(call.row);
    }
    out.freed = host.freed.size();
    out.reads = faults::calls(Op::Read);
    if (out.result == RESULT_OK) {
        EXPECT_EQ(image, host.lastImage()->handle());
    }
    return out;
}

std::vector<std::uint32_t> firstRows(std::uint32_t n) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 1; r <= n; ++r) rows.push_back(r);
    return rows;
}

class DirectRows : public ::testing::TestWithParam<RowCase> {
protected:
    TempDir dir;
    RowCase c = GetParam();
    Picture picture = pictureOf(c);
    std::string path = dir.write("rows.bmp", picture.file);
};

// The image, and at every progress call every row up to it in place; rows
// after it hold file bytes only where the rows are read past the window.
TEST_P(DirectRows, GivesTheFilesImageWithEveryRowInPlaceAtItsProgressCall) {
    faults::reset();
    TestHost host;
    host.snapshotOnProgress = rowsOf(c) * static_cast<std::uint64_t>(strideOf(c)) <= (8u << 20);
    const Load load = loadWith(host, c, path);
    ASSERT_EQ(load.result, RESULT_OK);
    EXPECT_EQ(load.rows, firstRows(rowsOf(c)));
    EXPECT_EQ(load.freed, 0u);
    const std::uint32_t stride = strideOf(c);
    const Bytes pixels(host.lastImage()->pixels(), host.lastImage()->pixels() + host.lastImage()->pixelBytes());
    for (std::uint32_t m = 0; m < rowsOf(c); ++m) {
        ASSERT_EQ(memoryRow(pixels, m, stride), expectedRow(c, picture, m, swapsChannels(c))) << "row " << m;
    }
    if (!host.snapshotOnProgress) return;
    for (const ProgressCall& call : host.progress) {
        // Still in the file's channel order during the load.
        for (std::uint32_t k = 1; k <= call.row; ++k) {
            const std::uint32_t m = memoryRowOfRead(c, k);
            ASSERT_EQ(memoryRow(call.pixels, m, stride), expectedRow(c, picture, m, false))
                << "row " << k << " at progress " << call.row;
        }
    }
    // Some progress call sees the row after its own already in place
    // exactly where rows are read past the window, several at a time.
    bool sawNextRow = false;
    for (const ProgressCall& call : host.progress) {
        if (call.row == rowsOf(c)) break;
        const std::uint32_t next = memoryRowOfRead(c, call.row + 1);
        const Bytes seen = memoryRow(call.pixels, next, stride);
        if (seen == expectedRow(c, picture, next, false)) {
            sawNextRow = true;
        } else {
            ASSERT_EQ(seen, Bytes(stride, kFresh)) << "row " << call.row + 1 << " at progress " << call.row;
        }
    }
    EXPECT_EQ(sawNextRow, readsAhead(c));
}

// A file cut inside a row: the rows before the cut, each with its
// progress call, then RESULT_FILE_ERROR and the image back to the host.
TEST_P(DirectRows, AShortFileEndsAfterItsWholeRows) {
    const std::uint32_t h = rowsOf(c);
    const std::uint32_t rowLength = readRowOf(c);
    for (const std::uint32_t whole : {0u, h / 2, h - 1}) {
        for (const std::uint32_t part : {0u, 1u, rowLength - 1}) {
            SCOPED_TRACE(std::to_string(whole) + " rows and " + std::to_string(part) + " bytes");
            Bytes cut(picture.file.begin(),
                      picture.file.begin() + picture.dataStart + static_cast<std::ptrdiff_t>(whole) * rowLength + part);
            const std::string shortPath = dir.write("short.bmp", cut);
            faults::reset();
            TestHost host;
            const Load load = loadWith(host, c, shortPath);
            EXPECT_EQ(load.result, RESULT_FILE_ERROR);
            EXPECT_EQ(load.rows, firstRows(whole));
            EXPECT_EQ(load.freed, 1u);
            EXPECT_EQ(faults::openFiles(), 0);
            EXPECT_EQ(faults::liveRowBuffers(), 0);
        }
    }
}

// A cancel at any row: the calls up to it, no read after the one that held
// its row, RESULT_FILE_ERROR and the image back to the host.
TEST_P(DirectRows, ACancelStopsAfterTheReadThatHeldItsRow) {
    const std::uint32_t h = rowsOf(c);
    faults::reset();
    TestHost clean;
    const Load whole = loadWith(clean, c, path);
    ASSERT_EQ(whole.result, RESULT_OK);
    std::uint64_t lastReads = 0;
    for (const std::uint32_t at : std::set<std::uint32_t>{1u, 2u, h / 2, h - 1, h}) {
        if (at == 0 || at > h) continue;
        SCOPED_TRACE("cancel at " + std::to_string(at));
        faults::reset();
        TestHost host;
        host.cancelAtRow = at;
        const Load load = loadWith(host, c, path);
        EXPECT_EQ(load.result, RESULT_FILE_ERROR);
        EXPECT_EQ(load.rows, firstRows(at));
        EXPECT_EQ(load.freed, 1u);
        EXPECT_LE(load.reads, whole.reads);
        EXPECT_GE(load.reads, lastReads) << "a later cancel reads no less";
        lastReads = load.reads;
        EXPECT_EQ(faults::openFiles(), 0);
        EXPECT_EQ(faults::liveRowBuffers(), 0);
    }
    // Rows that take more than one read: a cancel at the first row stops
    // before the last read.
    if (static_cast<std::uint64_t>(h) * readRowOf(c) > 2 * static_cast<std::uint64_t>(kWindowBytes)) {
        faults::reset();
        TestHost host;
        host.cancelAtRow = 1;
        EXPECT_LT(loadWith(host, c, path).reads, whole.reads);
    }
}

// Every read of the load failing in turn, and the row buffer's allocation:
// RESULT_FILE_ERROR, the image back to the host once, progress for fewer
// rows than the image has and in order, nothing left open or allocated.
TEST_P(DirectRows, EveryFaultFailsTheLoadAsBefore) {
    faults::reset();
    TestHost clean;
    const Load whole = loadWith(clean, c, path);
    ASSERT_EQ(whole.result, RESULT_OK);
    const std::uint64_t allocs = faults::calls(Op::Alloc);
    ASSERT_EQ(allocs, 1u);
    for (std::uint64_t n = 1; n <= whole.reads; ++n) {
        SCOPED_TRACE("read #" + std::to_string(n));
        faults::reset();
        faults::failNth(Op::Read, n);
        TestHost host;
        const Load load = loadWith(host, c, path);
        EXPECT_EQ(load.result, RESULT_FILE_ERROR);
        EXPECT_LT(load.rows.size(), rowsOf(c));
        EXPECT_EQ(load.rows, firstRows(static_cast<std::uint32_t>(load.rows.size())));
        EXPECT_EQ(load.freed, host.allocs.size());
        EXPECT_EQ(faults::openFiles(), 0);
        EXPECT_EQ(faults::liveRowBuffers(), 0);
    }
    faults::reset();
    faults::failNth(Op::Alloc, 1);
    TestHost host;
    const Load load = loadWith(host, c, path);
    EXPECT_EQ(load.result, RESULT_FILE_ERROR);
    EXPECT_TRUE(load.rows.empty());
    EXPECT_EQ(load.freed, 1u);
    EXPECT_EQ(faults::liveRowBuffers(), 0);
}

std::string testName(const ::testing::TestParamInfo<RowCase>& param) {
    std::string name;
    for (const char* p = param.param.name; *p != '\0'; ++p) {
        const char ch = *p;
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += plain ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DirectRows, ::testing::ValuesIn(kCases), testName);

}  // namespace
