// SPDX-License-Identifier: MIT
// ZRF_ReadImage through the module's exported entry point: where the rows
// land, how much of each file row is read and copied, the channel order, the
// host callbacks (arguments, count, order), cancel and every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint8_t kFresh = 0xA5;  // what OwnedImage puts in rows nobody wrote

ZRF_ReadImageFn readFn() {
    return module().readImage;
}

// 0xRRGGBB colours that are not gray, `count` of them.
std::vector<std::uint32_t> colours(unsigned count) {
    std::vector<std::uint32_t> rgb;
    for (unsigned i = 0; i < count; ++i)
        rgb.push_back(((i * 37u + 1) & 0xFF) << 16 | ((i * 11u) & 0xFF) << 8 | (i * 5u & 0xFF));
    return rgb;
}

// A small picture of one kind, in the order a file stores its rows.
struct FilePicture {
    std::uint32_t kind = KIND_RGB24;
    std::uint32_t width = 5;
    std::uint32_t height = 3;
    bool topDown = false;  // the first file row is the top row
    Bytes table;           // colour table stored in the file
    Bytes rows;            // file rows, padding included

    std::uint32_t bits() const { return kindBits(kind); }
    std::uint32_t rowBytes() const { return fileRowBytes(bits(), width); }
    const std::uint8_t* fileRow(std::uint32_t f) const {
        return rows.data() + static_cast<std::size_t>(f) * rowBytes();
    }

    BmpSpec spec() const {
        BmpSpec s;
        s.bitCount = static_cast<std::uint16_t>(bits());
        s.width = static_cast<std::int32_t>(width);
        s.height = topDown ? -static_cast<std::int32_t>(height) : static_cast<std::int32_t>(height);
        s.colourTable = table;
        s.pixelData = rows;
        return s;
    }
    Bytes file() const { return buildBmp(spec()); }

    // The file row that a memory row of an image with these flags holds.
    std::uint32_t fileRowFor(std::uint32_t memoryRow, std::uint32_t flags) const {
        const std::uint32_t pictureRow = (flags & FLAG_BOTTOM_UP) != 0 ? height - 1 - memoryRow : memoryRow;
        return topDown ? pictureRow : height - 1 - pictureRow;
    }
};

// Every row of a different content, the padding bytes of each row non-zero
// (0xE0 + row) so that a copy of them shows.
FilePicture makePicture(std::uint32_t kind, std::uint32_t width, std::uint32_t height, bool topDown) {
    FilePicture p;
    p.kind = kind;
    p.width = width;
    p.height = height;
    p.topDown = topDown;
    switch (kind) {
        case KIND_BILEVEL: p.table = colourTable({0xFFFFFF, 0x000000}); break;  // inverted on purpose
        case KIND_GRAY4: p.table = grayRamp(16); break;
        case KIND_PALETTE4: p.table = colourTable(colours(16)); break;
        case KIND_GRAY8: p.table = grayRamp(256); break;
        case KIND_PALETTE8: p.table = colourTable(colours(256)); break;
        default: break;
    }
    p.rows = makeRows(p.bits(), width, height, [&](std::uint32_t x, std::uint32_t f) -> std::uint32_t {
        switch (p.bits()) {
            case 1: return (x + f) % 3 == 0 ? 1u : 0u;
            case 4: return (x * 3 + f * 5 + 1) & 15u;
            case 8: return (x * 7 + f * 40 + 3) & 255u;
            default:
                return ((x * 9 + f * 50 + 1) & 255u) << 16 | ((x * 3 + f + 100) & 255u) << 8 |
                       ((f * 60 + x + 7) & 255u);
        }
    });
    const std::uint32_t packed = (width * p.bits() + 7) / 8;
    for (std::uint32_t f = 0; f < height; ++f) {
        for (std::uint32_t i = packed; i < p.rowBytes(); ++i) {
            p.rows[static_cast<std::size_t>(f) * p.rowBytes() + i] = static_cast<std::uint8_t>(0xE0 + f);
        }
    }
    return p;
}

// What a memory row must hold once the read is done: the first `stride`
// bytes of its file row, 24-bit pixels turned red-green-blue unless `bgr`.
Bytes expectedRow(const FilePicture& p, std::uint32_t fileRow, std::uint32_t stride, bool swapChannels) {
    Bytes row(p.fileRow(fileRow), p.fileRow(fileRow) + stride);
    if (swapChannels) {
        for (std::uint32_t x = 0; x < p.width && 3 * x + 2 < stride; ++x)
            std::swap(row[3 * x], row[3 * x + 2]);
    }
    return row;
}

Bytes memoryRow(OwnedImage& image, std::uint32_t m) {
    return Bytes(image.row(m), image.row(m) + image.record().stride);
}

// Memory row m of a snapshot of the pixel rows.
Bytes rowOf(const Bytes& rows, std::uint32_t m, std::uint32_t stride) {
    const auto begin = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m) * stride);
    return Bytes(rows.begin() + begin, rows.begin() + begin + static_cast<std::ptrdiff_t>(stride));
}

bool untouchedRow(const Bytes& rows, std::uint32_t m, std::uint32_t stride) {
    for (std::uint32_t i = 0; i < stride; ++i) {
        if (rows[static_cast<std::size_t>(m) * stride + i] != kFresh) return false;
    }
    return true;
}

std::vector<Event> expectedEvents(std::size_t progressCalls, bool freed) {
    std::vector<Event> events{Event::Alloc};
    events.insert(events.end(), progressCalls, Event::Progress);
    if (freed) events.push_back(Event::Free);
    return events;
}

// The image went back to the host exactly once, with the handle it gave.
void expectFreedOnce(const TestHost& host) {
    ASSERT_NE(host.lastImage(), nullptr);
    ASSERT_EQ(host.freed.size(), 1u);
    EXPECT_EQ(host.freed[0], host.lastImage()->handle());
}

constexpr std::uint32_t kAllKinds[] = {KIND_BILEVEL,  KIND_GRAY4,    KIND_GRAY8,
                                       KIND_PALETTE4, KIND_PALETTE8, KIND_RGB24};

}  // namespace

// The four direction cases, for every kind, with and without FLAG_DWORD_ROWS.
TEST(ReaderRows, LandWhereFileOrderAndImageOrderPutThem) {
    TempDir dir;
    for (std::uint32_t kind : kAllKinds) {
        for (bool topDown : {false, true}) {
            const FilePicture p = makePicture(kind, 5, 3, topDown);
            const std::string file = dir.write("rows.bmp", p.file());
            for (std::uint32_t flags :
                 {0u, FLAG_BOTTOM_UP, FLAG_DWORD_ROWS, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP}) {
                SCOPED_TRACE("kind " + std::to_string(kind) +
                             (topDown ? " top-down file" : " bottom-up file") + " flags " +
                             std::to_string(flags));
                TestHost host;
                host.flags = flags;
                ImageHandle* image = nullptr;
                ASSERT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_OK);
                ASSERT_NE(host.lastImage(), nullptr);
                EXPECT_EQ(image, host.lastImage()->handle());
                EXPECT_TRUE(host.freed.empty());
                ASSERT_EQ(host.allocs.size(), 1u);
                EXPECT_EQ(host.allocs[0].kind, kind);
                EXPECT_EQ(host.allocs[0].height, 3u);
                const bool swap = kind == KIND_RGB24;
                OwnedImage& img = *host.lastImage();
                for (std::uint32_t m = 0; m < p.height; ++m) {
                    EXPECT_EQ(memoryRow(img, m),
                              expectedRow(p, p.fileRowFor(m, flags), img.record().stride, swap))
                        << "memory row " << m;
                }
            }
        }
    }
}

// Without FLAG_DWORD_ROWS the reader takes the stride rounded up to 4 from
// the file and copies `stride` bytes; with it, exactly `stride` both ways.
// The file holds exactly height rows of 32 bytes: reading more per row would
// come short, reading fewer would shift every later row.
TEST(ReaderRows, ReadRoundedStrideAndCopyStrideBytes) {
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::int32_t width;
        std::uint32_t stride;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"stride 30 of 30 pixels, no flag", 8, 30, 30, 0},
        {"stride 30 of 29 pixels, no flag", 8, 29, 30, 0},
        {"stride 32 of 30 pixels, no flag", 8, 30, 32, 0},
        {"stride 32 with the flag", 8, 30, 32, FLAG_DWORD_ROWS},
        {"24-bit stride 30, no flag", 24, 10, 30, FLAG_BGR_ORDER},
        {"24-bit stride 32 with the flag", 24, 10, 32, FLAG_BGR_ORDER | FLAG_DWORD_ROWS},
    };
    constexpr std::uint32_t kHeight = 4, kFileRow = 32;
    TempDir dir;
    for (const Case& c : cases) {
        for (std::uint32_t order : {0u, FLAG_BOTTOM_UP}) {
            SCOPED_TRACE(std::string(c.name) + (order != 0 ? ", bottom-up image" : ", top-down image"));
            BmpSpec spec;
            spec.bitCount = c.bits;
            spec.width = c.width;
            spec.height = static_cast<std::int32_t>(kHeight);
            if (c.bits == 8) spec.colourTable = grayRamp(256);
            for (std::uint32_t f = 0; f < kHeight; ++f) {
                for (std::uint32_t i = 0; i < kFileRow; ++i)
                    spec.pixelData.push_back(static_cast<std::uint8_t>(1 + f * kFileRow + i));
            }
            const std::string file = dir.write("stride.bmp", buildBmp(spec));
            TestHost host;
            host.flags = c.flags | order;
            host.strideFor = [&](std::uint32_t, std::uint32_t) { return c.stride; };
            host.snapshotOnProgress = true;
            ImageHandle* image = nullptr;
            ASSERT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_OK);
            OwnedImage& img = *host.lastImage();
            ASSERT_EQ(img.record().stride, c.stride);
            for (std::uint32_t m = 0; m < kHeight; ++m) {
                const std::uint32_t f = order != 0 ? m : kHeight - 1 - m;  // the file is bottom-up
                const std::uint8_t* fileRow = spec.pixelData.data() + static_cast<std::size_t>(f) * kFileRow;
                EXPECT_EQ(memoryRow(img, m), Bytes(fileRow, fileRow + c.stride)) << "memory row " << m;
            }
            // After the first row only that row was written: a copy longer
            // than the stride would show in the neighbouring row.
            ASSERT_EQ(host.progress.size(), kHeight);
            const std::uint32_t first = order != 0 ? 0 : kHeight - 1;
            for (std::uint32_t m = 0; m < kHeight; ++m) {
                EXPECT_EQ(untouchedRow(host.progress[0].pixels, m, c.stride), m != first)
                    << "memory row " << m;
            }
        }
    }
}

// File bytes 10, 20, 30 are blue, green, red: the image gets them turned
// unless it keeps blue-green-red, in either row order, and only after the
// last row (the host sees the file's order during progress). Bytes of a row
// past 3 x width stay as read.
TEST(ReaderChannels, RedBlueSwapOnlyWithoutBgrFlagAndAfterTheLastRow) {
    constexpr std::uint32_t kStride = 7;  // two pixels and one padding byte
    TempDir dir;
    for (bool topDown : {false, true}) {
        BmpSpec spec;
        spec.bitCount = 24;
        spec.width = 2;
        spec.height = topDown ? -2 : 2;
        spec.pixelData = {10, 20, 30, 40, 50, 60, 0xEE, 0xEF, 70, 80, 90, 100, 110, 120, 0xDE, 0xDF};
        const std::string file = dir.write("bgr.bmp", buildBmp(spec));
        for (std::uint32_t flags : {0u, FLAG_BOTTOM_UP, FLAG_BGR_ORDER, FLAG_BGR_ORDER | FLAG_BOTTOM_UP}) {
            SCOPED_TRACE(std::string(topDown ? "top-down file" : "bottom-up file") + " flags " +
                         std::to_string(flags));
            TestHost host;
            host.flags = flags;
            host.strideFor = [](std::uint32_t, std::uint32_t) { return kStride; };
            host.snapshotOnProgress = true;
            ImageHandle* image = nullptr;
            ASSERT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_OK);
            const bool bgr = (flags & FLAG_BGR_ORDER) != 0;
            const Bytes first =
                bgr ? Bytes{10, 20, 30, 40, 50, 60, 0xEE} : Bytes{30, 20, 10, 60, 50, 40, 0xEE};
            const Bytes second =
                bgr ? Bytes{70, 80, 90, 100, 110, 120, 0xDE} : Bytes{90, 80, 70, 120, 110, 100, 0xDE};
            // File row 0 is the bottom row of a bottom-up file.
            const bool firstFileRowAtTop = topDown;
            const bool memoryTopIsTop = (flags & FLAG_BOTTOM_UP) == 0;
            const std::uint32_t firstAt = firstFileRowAtTop == memoryTopIsTop ? 0 : 1;
            OwnedImage& img = *host.lastImage();
            EXPECT_EQ(memoryRow(img, firstAt), first);
            EXPECT_EQ(memoryRow(img, 1 - firstAt), second);
            ASSERT_EQ(host.progress.size(), 2u);
            const Bytes& seen = host.progress[1].pixels;  // both rows in, not yet turned
            EXPECT_EQ(rowOf(seen, firstAt, kStride), (Bytes{10, 20, 30, 40, 50, 60, 0xEE}));
            EXPECT_EQ(rowOf(seen, 1 - firstAt, kStride), (Bytes{70, 80, 90, 100, 110, 120, 0xDE}));
        }
    }
}

// One progress call per row, (height, row, userData) in order, each after
// its row is in the image and before the next one is read.
TEST(ReaderProgress, OneCallPerRowAfterTheRowArrived) {
    TempDir dir;
    const FilePicture p = makePicture(KIND_PALETTE8, 5, 4, false);
    const std::string file = dir.write("progress.bmp", p.file());
    TestHost host;
    host.flags = FLAG_BOTTOM_UP;
    host.snapshotOnProgress = true;
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(readFn(), &image, file.c_str(), 0, 0, true, 0xDEADBEEFu), RESULT_OK);
    EXPECT_EQ(host.events, expectedEvents(4, false));
    ASSERT_EQ(host.progress.size(), 4u);
    const std::uint32_t stride = host.lastImage()->record().stride;
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("progress call " + std::to_string(k + 1));
        EXPECT_EQ(host.progress[k].totalRows, 4u);
        EXPECT_EQ(host.progress[k].row, k + 1);
        EXPECT_EQ(host.progress[k].userData, 0xDEADBEEFu);
        const Bytes& seen = host.progress[k].pixels;
        for (std::uint32_t m = 0; m < 4;
             ++m) {  // bottom-up file into bottom-up image: memory row m = file row m
            if (m <= k) {
                EXPECT_EQ(rowOf(seen, m, stride), expectedRow(p, m, stride, false));
            } else {
                EXPECT_TRUE(untouchedRow(seen, m, stride)) << "row " << m << " already written";
            }
        }
    }
}

TEST(ReaderProgress, NullProgressReadsEveryRowWithoutCalls) {
    TempDir dir;
    const FilePicture p = makePicture(KIND_RGB24, 5, 4, true);
    const std::string file = dir.write("quiet.bmp", p.file());
    TestHost host;
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(readFn(), &image, file.c_str(), 0, 0, false, 7), RESULT_OK);
    EXPECT_EQ(host.events, expectedEvents(0, false));
    EXPECT_EQ(image, host.lastImage()->handle());
    OwnedImage& img = *host.lastImage();
    for (std::uint32_t m = 0; m < p.height; ++m) {
        EXPECT_EQ(memoryRow(img, m), expectedRow(p, p.fileRowFor(m, 0), img.record().stride, true));
    }
}

// A zero from progress ends the read on the spot, on the last row too.
TEST(ReaderProgress, CancelFreesTheImageOnceAndFails) {
    TempDir dir;
    const FilePicture p = makePicture(KIND_RGB24, 3, 4, false);
    const std::string file = dir.write("cancel.bmp", p.file());
    for (std::uint32_t cancelAt : {1u, 2u, 4u}) {
        SCOPED_TRACE("cancel at row " + std::to_string(cancelAt));
        TestHost host;
        host.cancelAtRow = cancelAt;
        ImageHandle sentinel{};
        ImageHandle* image = &sentinel;
        EXPECT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_FILE_ERROR);
        EXPECT_EQ(image, &sentinel);
        expectFreedOnce(host);
        EXPECT_EQ(host.events, expectedEvents(cancelAt, true));
        ASSERT_EQ(host.progress.size(), cancelAt);
        EXPECT_EQ(host.progress.back().row, cancelAt);
    }
}

// A file cut inside its last row: every earlier row arrives, with its
// progress call, then the read fails and the image goes back.
TEST(ReaderFailures, FileCutInsideTheLastRow) {
    TempDir dir;
    for (std::size_t cut : {std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " bytes");
        FilePicture p = makePicture(KIND_GRAY8, 5, 4, true);  // rows of 8 bytes
        BmpSpec spec = p.spec();
        spec.pixelData.resize(spec.pixelData.size() - cut);
        const std::string file = dir.write("cut.bmp", buildBmp(spec));
        TestHost host;
        ImageHandle sentinel{};
        ImageHandle* image = &sentinel;
        EXPECT_EQ(host.read(readFn(), &image, file.c_str(), 0, 0, true, 0x1234), RESULT_FILE_ERROR);
        EXPECT_EQ(image, &sentinel);
        expectFreedOnce(host);
        EXPECT_EQ(host.events, expectedEvents(3, true));
        ASSERT_EQ(host.progress.size(), 3u);
        for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(host.progress[k].row, k + 1);
        OwnedImage& img = *host.lastImage();
        for (std::uint32_t m = 0; m < 3; ++m)
            EXPECT_EQ(memoryRow(img, m), expectedRow(p, m, img.record().stride, false));
        EXPECT_EQ(memoryRow(img, 3), Bytes(img.record().stride, kFresh));
    }
}

// bfOffBits is taken as it stands: past the end of the file the rows come
// short; from 2^31 on the seek fails before any image is asked for.
TEST(ReaderFailures, PixelDataOffset) {
    struct Case {
        const char* name;
        bool pastEnd;           // offBits counts from the end of the file
        std::uint32_t offBits;  // from the start, or past the end
        std::int32_t height;
        std::int32_t result;
        bool allocates;
    };
    const Case cases[] = {
        {"one byte past the end", true, 1, 2, RESULT_FILE_ERROR, true},
        {"far past the end", true, 4096, 2, RESULT_FILE_ERROR, true},
        {"past the end, height 0", true, 16, 0, RESULT_OK, true},
        {"largest positive distance", false, 0x7FFFFFFFu, 1, RESULT_FILE_ERROR, true},
        {"2^31", false, 0x80000000u, 2, RESULT_FILE_ERROR, false},
        {"2^31, height 0", false, 0x80000000u, 0, RESULT_FILE_ERROR, false},
        {"all bits set", false, 0xFFFFFFFFu, 2, RESULT_FILE_ERROR, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.bitCount = 24;
        spec.width = 3;
        spec.height = c.height;
        spec.pixelData = makeRows(24, 3, static_cast<std::uint32_t>(c.height),
                                  [](std::uint32_t x, std::uint32_t y) { return x + y; });
        spec.autoOffBits = false;
        spec.offBits = c.pastEnd ? static_cast<std::uint32_t>(buildBmp(spec).size()) + c.offBits : c.offBits;
        const std::string file = dir.write("offset.bmp", buildBmp(spec));
        TestHost host;
        ImageHandle sentinel{};
        ImageHandle* image = &sentinel;
        EXPECT_EQ(host.read(readFn(), &image, file.c_str()), c.result);
        EXPECT_TRUE(host.progress.empty());
        if (!c.allocates) {
            EXPECT_TRUE(host.events.empty());
            EXPECT_EQ(image, &sentinel);
        } else if (c.result == RESULT_OK) {
            EXPECT_EQ(host.events, expectedEvents(0, false));
            EXPECT_EQ(image, host.lastImage()->handle());
        } else {
            EXPECT_EQ(host.events, expectedEvents(0, true));
            expectFreedOnce(host);
            EXPECT_EQ(image, &sentinel);
        }
    }
}

// An offset inside the headers is not questioned: the rows start there.
TEST(ReaderRows, OffsetIntoTheHeadersReadsTheHeaderBytes) {
    TempDir dir;
    BmpSpec spec;
    spec.bitCount = 24;
    spec.width = 4;
    spec.height = 1;
    spec.pixelData = Bytes(12, 0x33);
    spec.autoOffBits = false;
    spec.offBits = 0;
    const Bytes bytes = buildBmp(spec);
    const std::string file = dir.write("zero.bmp", bytes);
    TestHost host;
    host.flags = FLAG_BGR_ORDER;
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_OK);
    EXPECT_EQ(memoryRow(*host.lastImage(), 0), Bytes(bytes.begin(), bytes.begin() + 12));
}

TEST(ReaderFailures, HostWithoutAnImage) {
    TempDir dir;
    const std::string file = dir.write("a.bmp", makePicture(KIND_GRAY4, 5, 3, false).file());
    TestHost host;
    host.returnNull = true;
    ImageHandle sentinel{};
    ImageHandle* image = &sentinel;
    EXPECT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_NO_MEMORY);
    EXPECT_EQ(image, &sentinel);
    EXPECT_EQ(host.events, expectedEvents(0, false));
}

// Records the reader cannot fill without writing outside the rows, or whose
// stride breaks its flag's rule, are given back and refused; records just
// inside those limits are read.
TEST(ReaderFailures, RecordsThatCannotBeFilledSafely) {
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t width;
        std::uint32_t flags;
        std::uint32_t allocStride;   // the rows allocated
        std::uint32_t recordStride;  // the stride the record then claims
        bool nullRecord;
        std::int32_t result;
    };
    const Case cases[] = {
        {"24-bit stride below 3 x width", KIND_RGB24, 4, 0, 11, 11, false, RESULT_NO_MEMORY},
        {"24-bit stride below 3 x width, dword rows", KIND_RGB24, 4, FLAG_DWORD_ROWS, 11, 11, false,
         RESULT_NO_MEMORY},
        {"stride whose rounding wraps", KIND_GRAY8, 4, 0, 4, 0xFFFFFFFDu, false, RESULT_NO_MEMORY},
        {"stride of all ones", KIND_GRAY8, 4, 0, 4, 0xFFFFFFFFu, false, RESULT_NO_MEMORY},
        {"handle without a record", KIND_GRAY8, 4, 0, 4, 4, true, RESULT_NO_MEMORY},
        {"24-bit stride of exactly 3 x width", KIND_RGB24, 4, 0, 12, 12, false, RESULT_OK},
        {"24-bit stride below 3 x width kept blue-green-red", KIND_RGB24, 4, FLAG_BGR_ORDER, 11, 11, false,
         RESULT_NO_MEMORY},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilePicture p = makePicture(c.kind, c.width, 2, false);
        const std::string file = dir.write("record.bmp", p.file());
        TestHost host;
        host.flags = c.flags;
        host.nullRecord = c.nullRecord;
        host.strideFor = [&](std::uint32_t, std::uint32_t) { return c.allocStride; };
        host.tweakRecord = [&](ImageRecord& r) { r.stride = c.recordStride; };
        ImageHandle sentinel{};
        ImageHandle* image = &sentinel;
        EXPECT_EQ(host.read(readFn(), &image, file.c_str()), c.result);
        if (c.result != RESULT_OK) {
            EXPECT_EQ(image, &sentinel);
            EXPECT_EQ(host.events, expectedEvents(0, true));
            ASSERT_EQ(host.freed.size(), 1u);
            if (c.nullRecord) {
                EXPECT_EQ(host.freed[0]->record, nullptr);
            } else {
                EXPECT_EQ(host.freed[0], host.lastImage()->handle());
                OwnedImage& img = *host.lastImage();  // its record now claims the tweaked stride
                EXPECT_EQ(Bytes(img.pixels(), img.pixels() + img.pixelBytes()),
                          Bytes(img.pixelBytes(), kFresh));
            }
        } else {
            EXPECT_EQ(host.events, expectedEvents(2, false));
            OwnedImage& img = *host.lastImage();
            const bool swap = (c.flags & FLAG_BGR_ORDER) == 0;
            for (std::uint32_t m = 0; m < 2; ++m)
                EXPECT_EQ(memoryRow(img, m), expectedRow(p, p.fileRowFor(m, c.flags), c.allocStride, swap));
        }
    }
}

// The record's kind, width and height rule, not the file's: fewer rows are
// read when the host's image has fewer, and the red-blue swap follows the
// record's kind.
TEST(ReaderAlloc, RecordValuesRuleOverTheFile) {
    struct Case {
        const char* name;
        std::uint32_t fileKind;
        std::uint32_t fileWidth;
        std::function<void(ImageRecord&)> tweak;
        std::uint32_t stride;  // the host's
        bool swapped;          // whether the rows get the red-blue swap
    };
    const Case cases[] = {
        {"two rows of a four-row file", KIND_GRAY8, 6, [](ImageRecord& r) { r.height = 2; }, 6, false},
        {"an 8-bit file into a 24-bit record", KIND_GRAY8, 6,
         [](ImageRecord& r) {
             r.kind = KIND_RGB24;
             r.width = 2;
         },
         6, true},
        {"a 24-bit file into an 8-bit record", KIND_RGB24, 2,
         [](ImageRecord& r) {
             r.kind = KIND_GRAY8;
             r.width = 6;
         },
         6, false},
        // Three pixels and a file of four: the rows are as long, the fourth
        // pixel of each is left in the file's order.
        {"a 24-bit record of fewer pixels", KIND_RGB24, 4, [](ImageRecord& r) { r.width = 3; }, 12, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilePicture p = makePicture(c.fileKind, c.fileWidth, 4, false);
        const std::string file = dir.write("rule.bmp", p.file());
        TestHost host;
        host.strideFor = [&](std::uint32_t, std::uint32_t) { return c.stride; };
        host.tweakRecord = c.tweak;
        ImageHandle* image = nullptr;
        ASSERT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_OK);
        OwnedImage& img = *host.lastImage();
        const ImageRecord& r = img.record();
        ASSERT_EQ(host.progress.size(), r.height);
        for (const ProgressCall& call : host.progress) EXPECT_EQ(call.totalRows, r.height);
        // A bottom-up file into a top-down record of `height` rows: memory
        // row m holds file row height - 1 - m.
        for (std::uint32_t m = 0; m < r.height; ++m) {
            Bytes want(p.fileRow(r.height - 1 - m), p.fileRow(r.height - 1 - m) + c.stride);
            if (c.swapped) {
                for (std::size_t x = 0; x < r.width; ++x) std::swap(want[3 * x], want[3 * x + 2]);
            }
            EXPECT_EQ(memoryRow(img, m), want) << "memory row " << m;
        }
        if (r.height < 4) {
            const Bytes rest(img.row(r.height), img.pixels() + img.pixelBytes());
            EXPECT_EQ(rest, Bytes(rest.size(), kFresh));
        }
    }
}

namespace {
int foreignFrees = 0;
std::int32_t ZRF_CALL countFree(ImageHandle*) {
    ++foreignFrees;
    return 0;
}
}  // namespace

TEST(ReaderFailures, MissingTableOrAllocatorOrOutPointer) {
    TempDir dir;
    const std::string file = dir.write("a.bmp", makePicture(KIND_GRAY8, 5, 3, false).file());
    ImageHandle sentinel{};
    ImageHandle* image = &sentinel;
    EXPECT_EQ(readFn()(&image, nullptr, file.c_str(), 0, 0, 0, nullptr, 0), RESULT_NO_MEMORY);
    EXPECT_EQ(image, &sentinel);

    const HostAllocTable noAlloc = {nullptr, countFree};
    foreignFrees = 0;
    EXPECT_EQ(readFn()(&image, &noAlloc, file.c_str(), 0, 0, 0, nullptr, 0), RESULT_NO_MEMORY);
    EXPECT_EQ(image, &sentinel);
    EXPECT_EQ(foreignFrees, 0);

    TestHost host;
    EXPECT_EQ(readFn()(nullptr, host.table(), file.c_str(), 0, 0, 0, TestHost::progressCallback(), 0),
              RESULT_NO_MEMORY);
    EXPECT_TRUE(host.events.empty());
}

TEST(ReaderRows, HeightZeroAsksForAnEmptyImageAndSucceeds) {
    TempDir dir;
    for (std::uint32_t kind : {KIND_GRAY8, KIND_RGB24}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        BmpSpec spec = makePicture(kind, 5, 0, false).spec();
        const std::string file = dir.write("empty.bmp", buildBmp(spec));
        TestHost host;
        ImageHandle* image = nullptr;
        ASSERT_EQ(host.read(readFn(), &image, file.c_str()), RESULT_OK);
        EXPECT_EQ(image, host.lastImage()->handle());
        EXPECT_EQ(host.events, expectedEvents(0, false));
        ASSERT_EQ(host.allocs.size(), 1u);
        EXPECT_EQ(host.allocs[0].height, 0u);
        EXPECT_EQ(host.allocs[0].width, 5u);
    }
}

// allocImage's nine arguments: the kind, the palette the file fills (the rest
// zero), the width as stored, 0, |biHeight|, the resolution in dots per
// inch, and the host's two values untouched.
TEST(ReaderAlloc, NineArgumentsFromTheFile) {
    struct Case {
        const char* name;
        std::uint16_t bits;
        Bytes table;
        std::uint32_t clrUsed;
        std::uint32_t kind;
        std::size_t paletteBytes;  // read from byte 54 of the file
        std::int32_t width, height, xPpm, yPpm;
        std::uint32_t xDpi, yDpi;
        std::uint32_t hostArg1, hostArg2;
    };
    const Case cases[] = {
        {"bilevel with a stored table", 1, colourTable({0x123456, 0xABCDEF}), 2, KIND_BILEVEL, 0, 9, 3, 2835,
         3780, 72, 96, 0xDEADBEEFu, 0},
        {"gray4", 4, grayRamp(16), 0, KIND_GRAY4, 64, 3, -2, 11811, 0, 300, 0, 0, 0xDEADBEEFu},
        {"palette4 with two entries stored", 4, colourTable({0x102030, 0x405060}), 2, KIND_PALETTE4, 64, 7, 2,
         -60, 19, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1},
        {"gray8", 8, grayRamp(256), 0, KIND_GRAY8, 1024, 1, -1, 2500, -2500, 64,
         static_cast<std::uint32_t>(-63), 0x80000000u, 0x7FFFFFFFu},
        {"palette8", 8, colourTable(colours(256)), 0, KIND_PALETTE8, 1024, 4, 3, 20, -59, 1, 0, 1, 2},
        {"rgb24 with a stored table", 24, colourTable({0x111111, 0x222222}), 2, KIND_RGB24, 0, 2, -3, 3780,
         2835, 96, 72, 0xCAFEF00Du, 0xDEADBEEFu},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.bitCount = c.bits;
        spec.width = c.width;
        spec.height = c.height;
        spec.xPpm = c.xPpm;
        spec.yPpm = c.yPpm;
        spec.clrUsed = c.clrUsed;
        spec.colourTable = c.table;
        const std::uint32_t rows = static_cast<std::uint32_t>(c.height < 0 ? -c.height : c.height);
        spec.pixelData = makeRows(c.bits, static_cast<std::uint32_t>(c.width), rows,
                                  [](std::uint32_t x, std::uint32_t y) { return 0x9A5Bu + x + y; });
        spec.pixelData.resize(spec.pixelData.size() + 1024, 0x77);  // keeps short tables readable
        const Bytes bytes = buildBmp(spec);
        const std::string file = dir.write("args.bmp", bytes);
        TestHost host;
        ImageHandle* image = nullptr;
        ASSERT_EQ(host.read(readFn(), &image, file.c_str(), c.hostArg1, c.hostArg2), RESULT_OK);
        ASSERT_EQ(host.allocs.size(), 1u);
        const AllocCall& a = host.allocs[0];
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(a.reserved, 0u);
        EXPECT_EQ(a.height, rows);
        EXPECT_EQ(a.xDpi, c.xDpi);
        EXPECT_EQ(a.yDpi, c.yDpi);
        EXPECT_EQ(a.hostArg1, c.hostArg1);
        EXPECT_EQ(a.hostArg2, c.hostArg2);
        Bytes palette(1024, 0);
        std::copy(bytes.begin() + 54, bytes.begin() + 54 + static_cast<std::ptrdiff_t>(c.paletteBytes),
                  palette.begin());
        EXPECT_EQ(a.palette, palette);
    }
}

// The record's header fields, hostReserved and palette, and the handle,
// are the host's: a read, done or cancelled, leaves them as they were.
TEST(ReaderAlloc, WritesNothingButPixelRows) {
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t flags;
        std::uint32_t cancelAt;
    };
    const Case cases[] = {
        {"rgb24 turned to red-green-blue", KIND_RGB24, 0, 0},
        {"rgb24 blue-green-red, dword rows, bottom-up", KIND_RGB24,
         FLAG_BGR_ORDER | FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, 0},
        {"palette8", KIND_PALETTE8, FLAG_DWORD_ROWS, 0},
        {"gray4 cancelled on the last row", KIND_GRAY4, 0, 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write("keep.bmp", makePicture(c.kind, 5, 3, true).file());
        TestHost host;
        host.flags = c.flags;
        host.cancelAtRow = c.cancelAt;
        Bytes before;
        host.tweakRecord = [&](ImageRecord& r) {
            r.xDpi = 0x01020304u;
            r.yDpi = 0x05060708u;
            for (std::size_t i = 0; i < sizeof r.palette; ++i)
                reinterpret_cast<std::uint8_t*>(r.palette)[i] = static_cast<std::uint8_t>(i * 7);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
            before.assign(b, b + ZRF_PIXELS_OFFSET);
        };
        ImageHandle* image = nullptr;
        EXPECT_EQ(host.read(readFn(), &image, file.c_str()), c.cancelAt != 0 ? RESULT_FILE_ERROR : RESULT_OK);
        OwnedImage& img = *host.lastImage();
        const auto* b = reinterpret_cast<const std::uint8_t*>(&img.record());
        EXPECT_EQ(Bytes(b, b + ZRF_PIXELS_OFFSET), before);
        EXPECT_EQ(img.handle()->flags, c.flags);
    }
}

// Flag bits above bit 2 mean nothing, nor does FLAG_BGR_ORDER for any kind
// but 24-bit: the pixels are the same byte for byte with and without them.
TEST(ReaderFlags, IgnoredBitsChangeNothing) {
    TempDir dir;
    for (std::uint32_t kind : kAllKinds) {
        const std::string file = dir.write("flags.bmp", makePicture(kind, 7, 3, false).file());
        for (std::uint32_t base : {0u, FLAG_BOTTOM_UP | FLAG_DWORD_ROWS, FLAG_BGR_ORDER}) {
            if (kind != KIND_RGB24 && base == FLAG_BGR_ORDER) continue;
            const std::uint32_t extra = kind == KIND_RGB24 ? 0xFFFFFFF8u : (0xFFFFFFF8u | FLAG_BGR_ORDER);
            SCOPED_TRACE("kind " + std::to_string(kind) + " base flags " + std::to_string(base));
            TestHost plain;
            plain.flags = base;
            ImageHandle* image = nullptr;
            ASSERT_EQ(plain.read(readFn(), &image, file.c_str()), RESULT_OK);
            TestHost noisy;
            noisy.flags = base | extra;
            ASSERT_EQ(noisy.read(readFn(), &image, file.c_str()), RESULT_OK);
            OwnedImage& a = *plain.lastImage();
            OwnedImage& b = *noisy.lastImage();
            ASSERT_EQ(a.pixelBytes(), b.pixelBytes());
            EXPECT_EQ(Bytes(a.pixels(), a.pixels() + a.pixelBytes()),
                      Bytes(b.pixels(), b.pixels() + b.pixelBytes()));
        }
    }
}

TEST(ReaderFlags, ImageIndexIsIgnored) {
    TempDir dir;
    const std::string file = dir.write("index.bmp", makePicture(KIND_PALETTE4, 5, 3, true).file());
    Bytes first;
    for (std::uint32_t index : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("index " + std::to_string(index));
        TestHost host;
        ImageHandle* image = nullptr;
        ASSERT_EQ(readFn()(&image, host.table(), file.c_str(), index, 0, 0, nullptr, 0), RESULT_OK);
        OwnedImage& img = *host.lastImage();
        const Bytes pixels(img.pixels(), img.pixels() + img.pixelBytes());
        if (first.empty()) first = pixels;
        EXPECT_EQ(pixels, first);
    }
}

// The header reader's verdict comes back unchanged, before any image.
TEST(ReaderFailures, HeaderFailuresComeBackUnchanged) {
    const FilePicture eight = makePicture(KIND_GRAY8, 5, 3, false);
    const Bytes good = eight.file();
    auto with = [&](std::size_t at, std::uint32_t value, int width) {
        Bytes b = good;
        if (width == 2) {
            put16(b, at, static_cast<std::uint16_t>(value));
        } else {
            put32(b, at, value);
        }
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool create;
        std::int32_t result;
    };
    const std::vector<Case> cases = {
        {"missing file", {}, false, RESULT_FILE_ERROR},
        {"empty file", {}, true, RESULT_FILE_ERROR},
        {"53 bytes", Bytes(good.begin(), good.begin() + 53), true, RESULT_FILE_ERROR},
        {"colour table cut short", Bytes(good.begin(), good.begin() + 1077), true, RESULT_FILE_ERROR},
        {"signature BA", with(0, 0x4142, 2), true, RESULT_BAD_FORMAT},
        {"core header", with(14, 12, 4), true, RESULT_BAD_FORMAT},
        {"108-byte header", with(14, 108, 4), true, RESULT_BAD_FORMAT},
        {"run-length encoded", with(30, 1, 4), true, RESULT_BAD_FORMAT},
        {"bit fields", with(30, 3, 4), true, RESULT_BAD_FORMAT},
        {"16 bits", with(28, 16, 2), true, RESULT_BAD_FORMAT},
        {"32 bits", with(28, 32, 2), true, RESULT_BAD_FORMAT},
        {"2 bits", with(28, 2, 2), true, RESULT_BAD_FORMAT},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.create ? dir.write("bad.bmp", c.bytes) : dir.path("absent.bmp");
        TestHost host;
        ImageHandle sentinel{};
        ImageHandle* image = &sentinel;
        EXPECT_EQ(host.read(readFn(), &image, file.c_str()), c.result);
        EXPECT_EQ(image, &sentinel);
        EXPECT_TRUE(host.events.empty());
    }
}
