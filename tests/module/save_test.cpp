// SPDX-License-Identifier: MIT
// ZRF_SaveImage through the module's exported entry points: the bytes of
// the files it writes (headers, colour tables, rows on both row paths), its
// progress calls, cancel and clean-up, the kinds and sizes it refuses, and
// round trips through ZRF_ReadImage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kSentinel = 0xA5A5A5A5u;
constexpr std::uint32_t kAllFlags = FLAG_DWORD_ROWS | FLAG_BGR_ORDER | FLAG_BOTTOM_UP;
constexpr std::uint32_t kSavedKinds[] = {KIND_BILEVEL, KIND_GRAY4,    KIND_PALETTE4,
                                         KIND_GRAY8,   KIND_PALETTE8, KIND_RGB24};

std::uint32_t packedBytes(std::uint32_t kind, std::uint32_t width) {
    return (width * kindBits(kind) + 7) / 8;
}

std::string flagName(std::uint32_t flags) {
    std::string s;
    if ((flags & FLAG_DWORD_ROWS) != 0) s += "DWORD ";
    if ((flags & FLAG_BGR_ORDER) != 0) s += "BGR ";
    if ((flags & FLAG_BOTTOM_UP) != 0) s += "BOTTOM_UP ";
    return s.empty() ? "none" : s;
}

// A picture: the value of pixel (x, y), y counted from the top; an index
// for kinds 0 to 4, 0xRRGGBB for kind 6.
using PixelFunction = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;

PixelFunction testPicture(std::uint32_t kind) {
    if (kind == KIND_RGB24) {
        return [](std::uint32_t x, std::uint32_t y) {
            return ((x * 0x2Fu + y * 0x05u + 0x10u) & 0xFFu) << 16 |
                   ((x * 0x13u + y * 0x41u + 0x80u) & 0xFFu) << 8 | ((x * 0x07u + y * 0x6Bu) & 0xFFu);
        };
    }
    const std::uint32_t mask = (1u << kindBits(kind)) - 1u;
    return [mask](std::uint32_t x, std::uint32_t y) { return (x * 7u + y * 13u + 3u) & mask; };
}

// The memory row that holds picture row y under the image's flags.
std::uint32_t memoryRowOf(OwnedImage& image, std::uint32_t y) {
    const bool bottomUp = (image.handle()->flags & FLAG_BOTTOM_UP) != 0;
    return bottomUp ? image.record().height - 1 - y : y;
}

// Zeroes the pixel area and packs `picture` into it as the host lays it
// out: rows in the order FLAG_BOTTOM_UP gives, 24-bit pixels in the
// channel order FLAG_BGR_ORDER gives, `stride` bytes apart.
void paint(OwnedImage& image, const PixelFunction& picture) {
    ImageRecord& r = image.record();
    const bool bgr = (image.handle()->flags & FLAG_BGR_ORDER) != 0;
    std::memset(image.pixels(), 0, image.pixelBytes());
    for (std::uint32_t y = 0; y < r.height; ++y) {
        std::uint8_t* row = image.row(memoryRowOf(image, y));
        for (std::uint32_t x = 0; x < r.width; ++x) {
            const std::uint32_t v = picture(x, y);
            switch (kindBits(r.kind)) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1u) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 15u) << (x % 2 == 0 ? 4 : 0)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                default: {
                    const auto red = static_cast<std::uint8_t>(v >> 16);
                    const auto green = static_cast<std::uint8_t>(v >> 8);
                    const auto blue = static_cast<std::uint8_t>(v);
                    const std::size_t at = 3 * static_cast<std::size_t>(x);
                    row[at] = bgr ? blue : red;
                    row[at + 1] = green;
                    row[at + 2] = bgr ? red : blue;
                }
            }
        }
    }
}

// The value of pixel (x, y) as the image holds it.
std::uint32_t pixelAt(OwnedImage& image, std::uint32_t x, std::uint32_t y) {
    const ImageRecord& r = image.record();
    const std::uint8_t* row = image.row(memoryRowOf(image, y));
    switch (kindBits(r.kind)) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
        case 4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u;
        case 8: return row[x];
        default: {
            const bool bgr = (image.handle()->flags & FLAG_BGR_ORDER) != 0;
            const std::size_t at = 3 * static_cast<std::size_t>(x);
            const std::uint32_t first = row[at];
            const std::uint32_t last = row[at + 2];
            const std::uint32_t red = bgr ? last : first;
            const std::uint32_t blue = bgr ? first : last;
            return red << 16 | static_cast<std::uint32_t>(row[at + 1]) << 8 | blue;
        }
    }
}

// The pixel rows of a bottom-up file of `picture`, packed and padded as
// a BMP file holds them.
Bytes fileRowsOf(std::uint32_t kind, std::uint32_t width, std::uint32_t height, const PixelFunction& picture) {
    return makeRows(kindBits(kind), width, height,
                    [&](std::uint32_t x, std::uint32_t fileRow) { return picture(x, height - 1 - fileRow); });
}

// The stride a host gives without FLAG_DWORD_ROWS (the packed row length)
// or with it (the BMP row length).
std::uint32_t naturalStride(std::uint32_t kind, std::uint32_t width, std::uint32_t flags) {
    return (flags & FLAG_DWORD_ROWS) != 0 ? bmpRowBytes(kind, width) : packedBytes(kind, width);
}

Bytes recordBytes(OwnedImage& image) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&image.record());
    return Bytes(p, p + ZRF_PIXELS_OFFSET + image.pixelBytes());
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
    if (from > b.size()) return {};
    const std::size_t end = from + count < b.size() ? from + count : b.size();
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes paletteBytes(const ImageRecord& r, std::size_t entries) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(r.palette);
    return Bytes(p, p + 4 * entries);
}

// Fills all 256 entries with distinct colour entries, reserved bytes
// included, so that any entry out of place shows.
void colourPalette(ImageRecord& r) {
    for (unsigned i = 0; i < 256; ++i) {
        r.palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 3 + 1), static_cast<std::uint8_t>(i ^ 0x5A)};
    }
}

// Gray entries (blue = green = red) out of order, with nonzero reserved bytes.
void grayPalette(ImageRecord& r) {
    for (unsigned i = 0; i < 256; ++i) {
        const auto g = static_cast<std::uint8_t>(255 - (i * 17) % 256);
        r.palette[i] = RgbQuad{g, g, g, static_cast<std::uint8_t>(i + 1)};
    }
}

struct SaveOutcome {
    std::int32_t result = 0;
    std::uint32_t written = kSentinel;
    bool exists = false;
    Bytes file;
    std::vector<ProgressCall> progress;
};

SaveOutcome save(OwnedImage& image, const std::string& path, std::uint32_t cancelAtRow = 0,
                 std::uint32_t userData = 0) {
    TestHost host;
    host.cancelAtRow = cancelAtRow;
    SaveOutcome out;
    out.result = saveWith(host, agreedTable().saveImage, path.c_str(), &out.written, image.handle(), true, userData);
    out.exists = fileExists(path);
    if (out.exists) out.file = readFile(path);
    out.progress = host.progress;
    return out;
}

// What a file held before a save that must leave it alone.
const Bytes& oldFile() {
    static const Bytes bytes = {'a', 'n', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', 0, 1, 2, 3};
    return bytes;
}

// A ProgressCallback that runs `action` on every row and goes on.
std::function<void(std::uint32_t row)> gOnRow;
std::int32_t ZRF_CALL callAction(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    if (gOnRow) gOnRow(row);
    return 1;
}

class Writer : public ::testing::Test {
protected:
    void SetUp() override { (void)agreedTable(); }
    TempDir dir;
};

// --- The two small files worked out by hand ---------------------------------

TEST_F(Writer, BilevelOnePixelFileByteForByte) {
    OwnedImage image(KIND_BILEVEL, 1, 1, 1, 0);
    image.pixels()[0] = 0xC3;  // only the top bit is the pixel; the byte goes out whole
    const SaveOutcome out = save(image, dir.path("one.bmp"));
    ASSERT_EQ(out.result, RESULT_OK);
    EXPECT_EQ(out.written, 1u);
    const Bytes expected = {
        'B', 'M', 66, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,            // file header
        40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0,           // size, width, height, planes, bits
        0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,  // compression, image size, 2835 ppm x2
        0, 0, 0, 0, 0, 0, 0, 0,                                    // colours used, important
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00,            // black, white
        0xC3, 0, 0, 0};                                            // the row
    EXPECT_EQ(out.file, expected);
}

TEST_F(Writer, RgbOneByTwoFileByteForByte) {
    OwnedImage image(KIND_RGB24, 1, 2, 4, 0);
    const std::uint8_t rows[8] = {0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66, 0xDD};
    std::memcpy(image.pixels(), rows, sizeof rows);
    const SaveOutcome out = save(image, dir.path("rgb.bmp"));
    ASSERT_EQ(out.result, RESULT_OK);
    const Bytes expected = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0x66, 0x55, 0x44, 0,   // the last row in memory first, channels reversed
        0x33, 0x22, 0x11, 0};  // padding 0 whatever the host's fourth byte held
    EXPECT_EQ(out.file, expected);
}

// --- Header fields ----------------------------------------------------------

TEST_F(Writer, HeaderFieldsPerKindAndWidth) {
    struct Case {
        std::uint32_t kind, width, rowLength, offBits;
    };
    const Case cases[] = {
        {KIND_BILEVEL, 1, 4, 62},   {KIND_BILEVEL, 33, 8, 62},    {KIND_GRAY4, 3, 4, 118},
        {KIND_PALETTE4, 9, 8, 118}, {KIND_GRAY8, 4, 4, 1078},     {KIND_PALETTE8, 5, 8, 1078},
        {KIND_RGB24, 1, 4, 54},     {KIND_RGB24, 4, 12, 54},      {KIND_RGB24, 5, 16, 54},
    };
    const std::uint32_t height = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", width " + std::to_string(c.width));
        OwnedImage image(c.kind, c.width, height, c.rowLength, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
        paint(image, testPicture(c.kind));
        const SaveOutcome out = save(image, dir.path("h.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        const Bytes& f = out.file;
        ASSERT_EQ(f.size(), c.offBits + height * c.rowLength);
        EXPECT_EQ(get16(f, 0), 0x4D42u);
        EXPECT_EQ(get32(f, 2), f.size()) << "bfSize";
        EXPECT_EQ(get32(f, 6), 0u) << "bfReserved1, bfReserved2";
        EXPECT_EQ(get32(f, 10), c.offBits) << "bfOffBits";
        EXPECT_EQ(get32(f, 14), 40u) << "biSize";
        EXPECT_EQ(get32(f, 18), c.width) << "biWidth";
        EXPECT_EQ(get32(f, 22), height) << "biHeight";
        EXPECT_EQ(get16(f, 26), 1u) << "biPlanes";
        EXPECT_EQ(get16(f, 28), kindBits(c.kind)) << "biBitCount";
        EXPECT_EQ(get32(f, 30), 0u) << "biCompression";
        EXPECT_EQ(get32(f, 34), height * c.rowLength) << "biSizeImage";
        EXPECT_EQ(get32(f, 46), 0u) << "biClrUsed";
        EXPECT_EQ(get32(f, 50), 0u) << "biClrImportant";
    }
}

TEST_F(Writer, ResolutionsInPixelsPerMetre) {
    struct Case {
        std::uint32_t dpi, ppm;
    };
    const Case cases[] = {{72, 2835},  {96, 3780},       {300, 11811},        {0, 0},
                          {1, 39},     {254, 10000},     {54546084, 2147483622u},
                          {54546085, 2147483661u}, {4294967295u, 1589476047u}};
    const std::size_t n = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < n; ++i) {
        // x and y from different cases, so that a swap of the two shows.
        const Case& x = cases[i];
        const Case& y = cases[(i + 1) % n];
        SCOPED_TRACE("xDpi " + std::to_string(x.dpi) + ", yDpi " + std::to_string(y.dpi));
        OwnedImage image(KIND_GRAY8, 2, 1, 2, 0);
        image.record().xDpi = x.dpi;
        image.record().yDpi = y.dpi;
        const SaveOutcome out = save(image, dir.path("dpi.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        EXPECT_EQ(get32(out.file, 38), x.ppm);
        EXPECT_EQ(get32(out.file, 42), y.ppm);
    }
}

// --- Colour tables ----------------------------------------------------------

TEST_F(Writer, ColourTablePerKind) {
    const Bytes blackWhite = {0, 0, 0, 0, 255, 255, 255, 0};
    const Bytes ramp = grayRamp(256);
    for (const std::uint32_t kind : kSavedKinds) {
        for (const bool grayRecord : {false, true}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + (grayRecord ? ", gray palette" : ", colour palette"));
            OwnedImage image(kind, 3, 2, naturalStride(kind, 3, 0), 0);
            if (grayRecord) {
                grayPalette(image.record());
            } else {
                colourPalette(image.record());
            }
            paint(image, testPicture(kind));
            const SaveOutcome out = save(image, dir.path("t.bmp"));
            ASSERT_EQ(out.result, RESULT_OK);
            const Bytes table = slice(out.file, 54, kindTableBytes(kind));
            switch (kind) {
                case KIND_BILEVEL: EXPECT_EQ(table, blackWhite); break;
                case KIND_GRAY4:
                case KIND_PALETTE4: EXPECT_EQ(table, paletteBytes(image.record(), 16)); break;
                case KIND_GRAY8: EXPECT_EQ(table, ramp); break;
                case KIND_PALETTE8: EXPECT_EQ(table, paletteBytes(image.record(), 256)); break;
                default: EXPECT_EQ(get32(out.file, 10), 54u) << "no table: the rows follow the headers"; break;
            }
            EXPECT_EQ(slice(out.file, 54 + kindTableBytes(kind), out.file.size()),
                      fileRowsOf(kind, 3, 2, testPicture(kind)));
        }
    }
}

// --- Rows: both paths, every flag combination -------------------------------

TEST_F(Writer, EveryKindAndFlagCombinationGivesTheBottomUpPicture) {
    const std::uint32_t widths[] = {1, 5, 33};
    const std::uint32_t height = 3;
    for (const std::uint32_t kind : kSavedKinds) {
        for (const std::uint32_t width : widths) {
            for (std::uint32_t flags = 0; flags <= kAllFlags; ++flags) {
                SCOPED_TRACE("kind " + std::to_string(kind) + ", width " + std::to_string(width) +
                             ", flags " + flagName(flags));
                OwnedImage image(kind, width, height, naturalStride(kind, width, flags), flags);
                colourPalette(image.record());
                const PixelFunction picture = testPicture(kind);
                paint(image, picture);
                const Bytes before = recordBytes(image);
                const SaveOutcome out = save(image, dir.path("p.bmp"), 0, 0x600DF00Du);
                ASSERT_EQ(out.result, RESULT_OK);
                EXPECT_EQ(out.written, 1u);
                EXPECT_EQ(out.file.size(), 54u + kindTableBytes(kind) + height * bmpRowBytes(kind, width));
                EXPECT_EQ(slice(out.file, 54 + kindTableBytes(kind), out.file.size()),
                          fileRowsOf(kind, width, height, picture));
                EXPECT_EQ(recordBytes(image), before) << "the save changed the host's image";
            }
        }
    }
}

// The direct path sends the rows as they lie in memory, padding included;
// the buffered path builds each row in a zeroed buffer.
TEST_F(Writer, DirectPathSendsMemoryAsItLies) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        Bytes rows;  // file rows, from a memory of {11 22 33 EE}{44 55 66 DD}
    };
    const Case cases[] = {
        {"direct", kAllFlags, {0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66, 0xDD}},
        {"buffered, channels reversed", FLAG_DWORD_ROWS | FLAG_BOTTOM_UP,
         {0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00}},
        {"buffered, last row first, bytes copied", FLAG_DWORD_ROWS | FLAG_BGR_ORDER,
         {0x44, 0x55, 0x66, 0xDD, 0x11, 0x22, 0x33, 0xEE}},
        {"buffered, rows in memory order, bytes copied", FLAG_BOTTOM_UP | FLAG_BGR_ORDER,
         {0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66, 0xDD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage image(KIND_RGB24, 1, 2, 4, c.flags);
        const std::uint8_t memory[8] = {0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66, 0xDD};
        std::memcpy(image.pixels(), memory, sizeof memory);
        const SaveOutcome out = save(image, dir.path("d.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        EXPECT_EQ(slice(out.file, 54, 8), c.rows);
    }
}

// With FLAG_DWORD_ROWS the host promises that the stride is the BMP row
// length; the direct path steps by the row length and never reads the
// stride, while the buffered path steps by the stride.
TEST_F(Writer, DirectPathStepsByRowLengthBufferedPathByStride) {
    const std::uint32_t width = 3, height = 3, stride = 6;  // BMP row length 4
    for (const std::uint32_t flags : {FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, static_cast<std::uint32_t>(FLAG_BOTTOM_UP)}) {
        SCOPED_TRACE(flagName(flags));
        OwnedImage image(KIND_GRAY8, width, height, stride, flags);
        for (std::uint32_t i = 0; i < height * stride; ++i) image.pixels()[i] = static_cast<std::uint8_t>(0x10 + i);
        const SaveOutcome out = save(image, dir.path("s.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        const Bytes rows = slice(out.file, 1078, 12);
        const Bytes direct = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
        const Bytes buffered = {0x10, 0x11, 0x12, 0x13, 0x16, 0x17, 0x18, 0x19, 0x1C, 0x1D, 0x1E, 0x1F};
        EXPECT_EQ(rows, (flags & FLAG_DWORD_ROWS) != 0 ? direct : buffered);
    }
}

TEST_F(Writer, StrideLongerThanRowTakesTheStartOfEachSourceRow) {
    // Kind 4, width 5: BMP row length 8; stride 13 with marked bytes behind the row.
    const std::uint32_t width = 5, height = 3, stride = 13;
    for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(FLAG_BOTTOM_UP), static_cast<std::uint32_t>(FLAG_DWORD_ROWS)}) {
        SCOPED_TRACE(flagName(flags));
        OwnedImage image(KIND_PALETTE8, width, height, stride, flags);
        for (std::uint32_t m = 0; m < height; ++m) {
            for (std::uint32_t i = 0; i < stride; ++i) image.row(m)[i] = static_cast<std::uint8_t>(m * 0x40 + i);
        }
        const Bytes before = recordBytes(image);
        const SaveOutcome out = save(image, dir.path("long.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        ASSERT_EQ(out.file.size(), 1078u + height * 8);
        for (std::uint32_t fileRow = 0; fileRow < height; ++fileRow) {
            const std::uint32_t m = (flags & FLAG_BOTTOM_UP) != 0 ? fileRow : height - 1 - fileRow;
            EXPECT_EQ(slice(out.file, 1078 + fileRow * 8, 8), Bytes(image.row(m), image.row(m) + 8)) << "file row " << fileRow;
        }
        EXPECT_EQ(recordBytes(image), before);
    }
}

TEST_F(Writer, StrideShorterThanRowLeavesTheRestZero) {
    struct Case {
        std::uint32_t kind, width, stride, flags;
    };
    const Case cases[] = {
        {KIND_PALETTE8, 6, 6, 0},                            // the packed row: padding 0
        {KIND_PALETTE8, 7, 5, FLAG_BOTTOM_UP},               // shorter than the pixels
        {KIND_BILEVEL, 40, 3, 0},                            // row length 8
        {KIND_RGB24, 2, 5, FLAG_BGR_ORDER},                  // row length 8, bytes copied
        {KIND_RGB24, 3, 4, FLAG_BGR_ORDER | FLAG_BOTTOM_UP}, // row length 12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", width " + std::to_string(c.width) +
                     ", stride " + std::to_string(c.stride));
        const std::uint32_t height = 2;
        const std::uint32_t rowLength = bmpRowBytes(c.kind, c.width);
        OwnedImage image(c.kind, c.width, height, c.stride, c.flags);
        for (std::size_t i = 0; i < image.pixelBytes(); ++i) image.pixels()[i] = static_cast<std::uint8_t>(0x80 + i);
        const SaveOutcome out = save(image, dir.path("short.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        const std::uint32_t offBits = 54 + kindTableBytes(c.kind);
        ASSERT_EQ(out.file.size(), offBits + height * rowLength);
        for (std::uint32_t fileRow = 0; fileRow < height; ++fileRow) {
            const std::uint32_t m = (c.flags & FLAG_BOTTOM_UP) != 0 ? fileRow : height - 1 - fileRow;
            Bytes expected(image.row(m), image.row(m) + c.stride);
            expected.resize(rowLength, 0);
            EXPECT_EQ(slice(out.file, offBits + fileRow * rowLength, rowLength), expected) << "file row " << fileRow;
        }
    }
}

// A 24-bit row in red-green-blue order is reordered pixel by pixel, which
// reads 3 x width bytes of each source row: a stride shorter than that is
// refused before anything is created, as no row could be read whole.
TEST_F(Writer, ReversedRowsShorterThanThePixelsAreRefused) {
    const std::string path = dir.write("rev.bmp", oldFile());
    for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(FLAG_BOTTOM_UP),
                                      static_cast<std::uint32_t>(FLAG_DWORD_ROWS | FLAG_BOTTOM_UP)}) {
        SCOPED_TRACE(flagName(flags));
        OwnedImage image(KIND_RGB24, 3, 2, 8, flags);
        for (std::size_t i = 0; i < image.pixelBytes(); ++i) image.pixels()[i] = static_cast<std::uint8_t>(i);
        const SaveOutcome out = save(image, path);
        EXPECT_EQ(out.result, RESULT_UNSUPPORTED_KIND);
        EXPECT_EQ(out.written, kSentinel);
        EXPECT_TRUE(out.progress.empty());
        EXPECT_EQ(out.file, oldFile());
    }
    // With no rows there is nothing to read, and in blue-green-red order
    // the rows are copied up to the stride.
    OwnedImage empty(KIND_RGB24, 3, 0, 8, 0);
    EXPECT_EQ(save(empty, dir.path("empty.bmp")).result, RESULT_OK);
    OwnedImage bgr(KIND_RGB24, 3, 2, 8, FLAG_BGR_ORDER);
    EXPECT_EQ(save(bgr, dir.path("bgr.bmp")).result, RESULT_OK);
}

// --- Empty pictures ---------------------------------------------------------

TEST_F(Writer, HeightZeroWritesHeadersAndTableOnly) {
    for (const std::uint32_t kind : kSavedKinds) {
        for (const std::uint32_t flags : {0u, kAllFlags}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", flags " + flagName(flags));
            OwnedImage image(kind, 7, 0, bmpRowBytes(kind, 7), flags);
            colourPalette(image.record());
            const SaveOutcome out = save(image, dir.path("h0.bmp"));
            ASSERT_EQ(out.result, RESULT_OK);
            EXPECT_EQ(out.written, 1u);
            EXPECT_TRUE(out.progress.empty());
            ASSERT_EQ(out.file.size(), 54u + kindTableBytes(kind));
            EXPECT_EQ(get32(out.file, 2), 54u + kindTableBytes(kind));
            EXPECT_EQ(get32(out.file, 18), 7u);
            EXPECT_EQ(get32(out.file, 22), 0u);
            EXPECT_EQ(get32(out.file, 34), 0u);
        }
    }
}

TEST_F(Writer, WidthZeroWritesEmptyRowsWithProgressForEach) {
    for (const std::uint32_t kind : kSavedKinds) {
        for (const std::uint32_t flags : {0u, kAllFlags}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", flags " + flagName(flags));
            OwnedImage image(kind, 0, 4, 0, flags);
            const SaveOutcome out = save(image, dir.path("w0.bmp"));
            ASSERT_EQ(out.result, RESULT_OK);
            EXPECT_EQ(out.written, 1u);
            ASSERT_EQ(out.progress.size(), 4u);
            for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out.progress[i].row, i + 1);
            ASSERT_EQ(out.file.size(), 54u + kindTableBytes(kind));
            EXPECT_EQ(get32(out.file, 18), 0u);
            EXPECT_EQ(get32(out.file, 22), 4u);
            EXPECT_EQ(get32(out.file, 34), 0u);
        }
    }
}

// --- Progress, cancel, clean-up ---------------------------------------------

TEST_F(Writer, ProgressAfterEveryRowWithTotalRowAndUserData) {
    for (const std::uint32_t flags : {0u, kAllFlags}) {
        SCOPED_TRACE(flagName(flags));
        OwnedImage image(KIND_RGB24, 2, 5, 8, flags);
        paint(image, testPicture(KIND_RGB24));
        const SaveOutcome out = save(image, dir.path("pr.bmp"), 0, 0xFEEDBEEFu);
        ASSERT_EQ(out.result, RESULT_OK);
        ASSERT_EQ(out.progress.size(), 5u);
        for (std::uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(out.progress[i].totalRows, 5u);
            EXPECT_EQ(out.progress[i].row, i + 1);
            EXPECT_EQ(out.progress[i].userData, 0xFEEDBEEFu);
        }
    }
}

// Neither a null progress nor a null imagesWritten changes the file.
TEST_F(Writer, NullProgressAndNullCountStillSave) {
    OwnedImage image(KIND_PALETTE4, 9, 4, 5, 0);
    colourPalette(image.record());
    paint(image, testPicture(KIND_PALETTE4));
    const SaveOutcome reference = save(image, dir.path("ref.bmp"));
    ASSERT_EQ(reference.result, RESULT_OK);

    const std::string path = dir.path("null.bmp");
    std::uint32_t written = kSentinel;
    EXPECT_EQ(agreedTable().saveImage(path.c_str(), &written, image.handle(), nullptr, 7), RESULT_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(readFile(path), reference.file);

    const std::string path2 = dir.path("nocount.bmp");
    EXPECT_EQ(agreedTable().saveImage(path2.c_str(), nullptr, image.handle(), nullptr, 0), RESULT_OK);
    EXPECT_EQ(readFile(path2), reference.file);
}

TEST_F(Writer, CancelOnFirstOrLastRowDeletesTheFile) {
    const std::uint32_t height = 4;
    for (const std::uint32_t flags : {0u, kAllFlags, static_cast<std::uint32_t>(FLAG_DWORD_ROWS | FLAG_BOTTOM_UP)}) {
        for (const std::uint32_t kind : {KIND_BILEVEL, KIND_RGB24}) {
            for (const std::uint32_t cancelAt : {1u, height}) {
                for (const bool existed : {false, true}) {
                    SCOPED_TRACE(flagName(flags) + ", kind " + std::to_string(kind) + ", cancel on row " +
                                 std::to_string(cancelAt) + (existed ? ", over an existing file" : ""));
                    const std::string path = dir.path("c.bmp");
                    (void)std::remove(path.c_str());
                    if (existed) dir.write("c.bmp", oldFile());
                    OwnedImage image(kind, 3, height, bmpRowBytes(kind, 3), flags);
                    paint(image, testPicture(kind));
                    const Bytes before = recordBytes(image);
                    const SaveOutcome out = save(image, path, cancelAt);
                    EXPECT_EQ(out.result, RESULT_CANCELLED);
                    EXPECT_EQ(out.written, kSentinel);
                    EXPECT_FALSE(out.exists);
                    EXPECT_EQ(out.progress.size(), cancelAt) << "rows go on after a cancel";
                    EXPECT_EQ(recordBytes(image), before);
                }
            }
        }
    }
}

// While the save runs, the file is held without sharing: the module's own
// probe and reader cannot open it.
TEST_F(Writer, FileIsHeldWithoutSharingDuringTheSave) {
    const std::string path = dir.path("held.bmp");
    OwnedImage image(KIND_GRAY8, 4, 3, 4, 0);
    paint(image, testPicture(KIND_GRAY8));
    std::vector<std::int32_t> probes;
    std::vector<std::int32_t> loads;
    gOnRow = [&](std::uint32_t) {
        FileInfo info{77, 77};
        probes.push_back(agreedTable().getFileInfo(path.c_str(), &info));
        TestHost reader;
        ImageHandle* loaded = nullptr;
        loads.push_back(reader.read(agreedTable().readImage, &loaded, path.c_str()));
    };
    std::uint32_t written = kSentinel;
    const std::int32_t result = agreedTable().saveImage(path.c_str(), &written, image.handle(), callAction, 0);
    gOnRow = nullptr;
    ASSERT_EQ(result, RESULT_OK);
    EXPECT_EQ(probes, std::vector<std::int32_t>(3, RESULT_FILE_ERROR));
    EXPECT_EQ(loads, std::vector<std::int32_t>(3, RESULT_FILE_ERROR));
    FileInfo info{};
    EXPECT_EQ(agreedTable().getFileInfo(path.c_str(), &info), RESULT_OK) << "the file is free after the save";
}

TEST_F(Writer, SaveOverALongerFileReplacesItWhole) {
    const std::string path = dir.write("over.bmp", Bytes(5000, 0x5A));
    OwnedImage image(KIND_BILEVEL, 9, 2, 2, 0);
    paint(image, testPicture(KIND_BILEVEL));
    const SaveOutcome out = save(image, path);
    ASSERT_EQ(out.result, RESULT_OK);
    EXPECT_EQ(out.file.size(), 62u + 2 * 4);
    EXPECT_EQ(slice(out.file, 62, 8), fileRowsOf(KIND_BILEVEL, 9, 2, testPicture(KIND_BILEVEL)));
}

TEST_F(Writer, FailedCreateLeavesNothing) {
    OwnedImage image(KIND_GRAY8, 2, 2, 2, 0);
    // A folder that does not exist, and a name that is a folder.
    const std::string missing = dir.path("no such folder") + "/x.bmp";
    const SaveOutcome a = save(image, missing);
    EXPECT_EQ(a.result, RESULT_FILE_ERROR);
    EXPECT_EQ(a.written, kSentinel);
    EXPECT_FALSE(a.exists);
    EXPECT_TRUE(a.progress.empty());

    std::filesystem::create_directory(dir.root() / "folder");
    const std::string folder = dir.path("folder");
    std::uint32_t written = kSentinel;
    TestHost host;
    EXPECT_EQ(saveWith(host, agreedTable().saveImage, folder.c_str(), &written, image.handle()), RESULT_FILE_ERROR);
    EXPECT_EQ(written, kSentinel);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// --- Refused images ---------------------------------------------------------

TEST_F(Writer, RefusedImagesLeaveAnExistingFileAsItWas) {
    struct Case {
        const char* name;
        std::uint32_t kind, width, height;
    };
    const Case cases[] = {
        {"kind 5", 5, 2, 2},
        {"kind 7", 7, 2, 2},
        {"kind 8", 8, 2, 2},
        {"kind 255", 255, 2, 2},
        {"kind 0x80000000", 0x80000000u, 2, 2},
        {"kind 0xFFFFFFFF", 0xFFFFFFFFu, 2, 2},
        {"24-bit row length wraps", KIND_RGB24, 178956971u, 1},
        {"24-bit width 0xFFFFFFFF", KIND_RGB24, 0xFFFFFFFFu, 1},
        {"8-bit row length wraps", KIND_PALETTE8, 536870912u, 1},
        {"4-bit row length wraps", KIND_GRAY4, 1073741823u, 0},
        {"1-bit width above 2^31-1", KIND_BILEVEL, 0x80000000u, 1},
        {"8-bit width above 2^31-1", KIND_GRAY8, 0x80000000u, 0},
        {"height above 2^31-1", KIND_GRAY8, 1, 0x80000000u},
        {"height 0xFFFFFFFF", KIND_RGB24, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("kept.bmp", oldFile());
        // The writer must refuse before it looks at a single row, so the
        // record carries no pixel rows at all.
        OwnedImage image(KIND_GRAY8, 1, 0, 0, kAllFlags);
        image.record().kind = c.kind;
        image.record().width = c.width;
        image.record().height = c.height;
        const Bytes before = recordBytes(image);
        const SaveOutcome out = save(image, path);
        EXPECT_EQ(out.result, RESULT_UNSUPPORTED_KIND);
        EXPECT_EQ(out.written, kSentinel);
        EXPECT_TRUE(out.progress.empty());
        EXPECT_EQ(out.file, oldFile());
        EXPECT_EQ(recordBytes(image), before);
        const std::string fresh = dir.path("fresh.bmp");
        EXPECT_EQ(save(image, fresh).result, RESULT_UNSUPPORTED_KIND);
        EXPECT_FALSE(fileExists(fresh));
    }
}

TEST_F(Writer, LargestWidthsThatFitAreSaved) {
    // Height 0, so that no row goes out: only the headers tell the width.
    struct Case {
        std::uint32_t kind, width;
    };
    const Case cases[] = {{KIND_RGB24, 178956970u}, {KIND_GRAY8, 536870911u},
                          {KIND_PALETTE4, 1073741822u}, {KIND_BILEVEL, 0x7FFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", width " + std::to_string(c.width));
        // The direct path, so that no row buffer of that length is needed.
        OwnedImage image(c.kind, c.width, 0, 0, kAllFlags);
        const SaveOutcome out = save(image, dir.path("wide.bmp"));
        ASSERT_EQ(out.result, RESULT_OK);
        EXPECT_EQ(out.file.size(), 54u + kindTableBytes(c.kind));
        EXPECT_EQ(get32(out.file, 18), c.width);
        EXPECT_EQ(get32(out.file, 34), 0u);
    }
}

TEST_F(Writer, NullImageOrRecordIsRefused) {
    const std::string path = dir.path("null.bmp");
    std::uint32_t written = kSentinel;
    EXPECT_EQ(agreedTable().saveImage(path.c_str(), &written, nullptr, nullptr, 0), RESULT_UNSUPPORTED_KIND);
    const ImageHandle noRecord{nullptr, kAllFlags};
    EXPECT_EQ(agreedTable().saveImage(path.c_str(), &written, &noRecord, nullptr, 0), RESULT_UNSUPPORTED_KIND);
    EXPECT_EQ(written, kSentinel);
    EXPECT_FALSE(fileExists(path));
}

// --- Round trips ------------------------------------------------------------

TEST_F(Writer, EveryKindRoundTripsThroughTheReader) {
    const std::uint32_t widths[] = {1, 7, 31};
    const std::uint32_t height = 5;
    const std::uint32_t saveLayouts[] = {0, kAllFlags, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, FLAG_BGR_ORDER};
    const std::uint32_t readLayouts[] = {0, kAllFlags, FLAG_BOTTOM_UP, FLAG_DWORD_ROWS | FLAG_BGR_ORDER};
    for (const std::uint32_t kind : kSavedKinds) {
        for (const std::uint32_t width : widths) {
            for (const std::uint32_t saveFlags : saveLayouts) {
                OwnedImage image(kind, width, height, naturalStride(kind, width, saveFlags), saveFlags);
                if (kind == KIND_GRAY4) {
                    grayPalette(image.record());
                } else {
                    colourPalette(image.record());  // kind 3 is written with the ramp all the same
                }
                image.record().xDpi = 300;
                image.record().yDpi = 96;
                const PixelFunction picture = testPicture(kind);
                paint(image, picture);
                const std::string path = dir.path("rt.bmp");
                ASSERT_EQ(save(image, path).result, RESULT_OK);
                for (const std::uint32_t readFlags : readLayouts) {
                    SCOPED_TRACE("kind " + std::to_string(kind) + ", width " + std::to_string(width) +
                                 ", saved with " + flagName(saveFlags) + ", read with " + flagName(readFlags));
                    TestHost host;
                    host.flags = readFlags;
                    ImageHandle* loaded = nullptr;
                    ASSERT_EQ(host.read(agreedTable().readImage, &loaded, path.c_str()), RESULT_OK);
                    OwnedImage& back = *host.lastImage();
                    ASSERT_EQ(loaded, back.handle());
                    EXPECT_EQ(back.record().kind, kind);
                    EXPECT_EQ(back.record().width, width);
                    EXPECT_EQ(back.record().height, height);
                    EXPECT_EQ(back.record().xDpi, 300u);
                    EXPECT_EQ(back.record().yDpi, 96u);
                    if (kind == KIND_GRAY4 || kind == KIND_PALETTE4) {
                        EXPECT_EQ(paletteBytes(back.record(), 16), paletteBytes(image.record(), 16));
                    } else if (kind == KIND_PALETTE8) {
                        EXPECT_EQ(paletteBytes(back.record(), 256), paletteBytes(image.record(), 256));
                    } else if (kind == KIND_GRAY8) {
                        EXPECT_EQ(paletteBytes(back.record(), 256), grayRamp(256));
                    }
                    std::uint32_t wrong = 0;
                    for (std::uint32_t y = 0; y < height; ++y) {
                        for (std::uint32_t x = 0; x < width; ++x) {
                            if (pixelAt(back, x, y) != picture(x, y)) ++wrong;
                        }
                    }
                    EXPECT_EQ(wrong, 0u) << "pixels differ after the round trip";
                }
            }
        }
    }
}

}  // namespace
