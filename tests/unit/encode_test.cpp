// SPDX-License-Identifier: MIT
// What the writer puts in a file: the kind facts it saves with, the size
// guard, the colour table and both headers, field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "bmp/encode.h"
#include "bmp/header_rules.h"
#include "bmp/image_view.h"
#include "bmp/layout.h"

namespace {

using namespace zr::bmp;

// Table sizes are in bytes, four to an entry: 1 bit has 2 entries and 8 bytes, 4 bits have 16 and
// 64, 8 bits have 256 and 1024. The 24-bit kind has size 0, yet its facts must still exist.
TEST(KindFacts, EachSavedKind) {
    struct Case {
        std::uint32_t kind, bits, tableBytes;
    };
    const Case cases[] = {{KIND_BILEVEL, 1, 8},     {KIND_GRAY4, 4, 64},       {KIND_PALETTE4, 4, 64},
                          {KIND_GRAY8, 8, 1024},    {KIND_PALETTE8, 8, 1024},  {KIND_RGB24, 24, 0}};
    for (const Case& c : cases) {
        const auto facts = kindFacts(c.kind);
        // The assertion ends the test when a kind has no facts, since reading through an empty
        // optional below would be undefined.
        ASSERT_TRUE(facts.has_value()) << "kind " << c.kind;
        EXPECT_EQ(facts->bitsPerPixel, c.bits) << "kind " << c.kind;
        EXPECT_EQ(4 * facts->colourTableEntries, c.tableBytes) << "kind " << c.kind;
    }
}

TEST(KindFacts, KindFiveAndAboveSixHaveNone) {
    // 0x10000 has its low 16 bits clear, so a lookup that narrowed the kind to 16 bits would take
    // it for kind 0 and find facts.
    for (std::uint32_t kind : {5u, 7u, 8u, 255u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(kindFacts(kind).has_value()) << "kind " << kind;
    }
}

TEST(FormatHolds, SignedFieldsAndRowLength) {
    struct Case {
        std::uint32_t width, height, bits;
        bool holds;
    };
    // Two limits meet here. Width and height must stay below 2^31, and bits x width + 7 must fit
    // in 32 bits: at 24 bits, 178956970 pixels give 4294967287 and one pixel more gives
    // 4294967311. The total size is no part of the rule: 0x7FFFFFFF rows of 4 bytes hold although
    // their product needs more than 32 bits.
    const Case cases[] = {
        {0, 0, 24, true},
        {1, 1, 1, true},
        {0x7FFFFFFF, 1, 1, true},
        {0x80000000u, 1, 1, false},  // biWidth would be negative
        {1, 0x7FFFFFFF, 8, true},
        {1, 0x80000000u, 8, false},  // biHeight would turn the file top-down
        {0xFFFFFFFFu, 1, 1, false},
        {178956970, 1, 24, true},
        {178956971, 1, 24, false},   // the row length would wrap
        {536870911, 1, 8, true},
        {1073741822, 1, 4, true},
        {1073741823, 1, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatHolds(c.width, c.height, c.bits), c.holds)
            << c.width << " x " << c.height << " at " << c.bits << " bits";
    }
}

// A palette whose four bytes per entry are all distinct and not gray.
std::array<RgbQuad, 256> hostPalette() {
    std::array<RgbQuad, 256> palette{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry 0 is 00 5A FF 01, so a swapped or dropped byte shows in the comparison. The casts
        // keep the low eight bits: in entry 85 the last byte is 256, stored as 0.
        palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 0x5A),
                             static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3 + 1)};
    }
    return palette;
}

TEST(BuildColourTable, EachKindWritesExactlyItsTable) {
    const auto palette = hostPalette();
    // Viewed as raw bytes, so the order of the bytes within an entry is tested along with their
    // values.
    const auto* paletteBytes = reinterpret_cast<const std::uint8_t*>(palette.data());
    constexpr std::uint8_t kUntouched = 0xCD;
    for (std::uint32_t kind : {0u, 1u, 2u, 3u, 4u, 6u}) {
        // The largest table takes 1024 bytes, and the 16 after it catch a write past its end. Kind
        // 0 must leave bytes 8 to 1039 at the marker, and kind 6, which has no table, all 1040.
        std::array<std::uint8_t, 1024 + 16> out{};
        out.fill(kUntouched);
        buildColourTable(kind, palette.data(), out.data());
        const std::uint32_t size = 4 * kindFacts(kind)->colourTableEntries;
        for (std::uint32_t i = 0; i < size; ++i) {
            std::uint8_t expected = 0;
            switch (kind) {
                // Entry 0 is black and entry 1, bytes 4 to 6, is white; the fourth byte of both is
                // zero.
                case KIND_BILEVEL: expected = (i >= 4 && i < 7) ? 0xFF : 0x00; break;
                // Byte i belongs to entry i / 4, whose three colour bytes equal its index: byte
                // 1020 is 255, while byte 1023, the fourth of that entry, is 0.
                case KIND_GRAY8: expected = (i % 4 == 3) ? 0 : static_cast<std::uint8_t>(i / 4); break;
                default: expected = paletteBytes[i]; break;  // the host's bytes, reserved byte included
            }
            ASSERT_EQ(out[i], expected) << "kind " << kind << ", byte " << i;
        }
        for (std::size_t i = size; i < out.size(); ++i) {
            ASSERT_EQ(out[i], kUntouched) << "kind " << kind << " wrote byte " << i;
        }
    }
}

// The gray ramp of kind 3 does not depend on the image's palette; the first
// 16 entries of kind 1 do, whatever they hold.
TEST(BuildColourTable, GrayKindsTakeTheirTablesFromDifferentPlaces) {
    auto palette = hostPalette();
    std::array<std::uint8_t, 1024> first{};
    std::array<std::uint8_t, 1024> second{};
    buildColourTable(KIND_GRAY8, palette.data(), first.data());
    // If the ramp were taken from the image, the second table would now be filled with 9s and
    // differ from the first.
    palette.fill(RgbQuad{9, 9, 9, 9});
    buildColourTable(KIND_GRAY8, palette.data(), second.data());
    EXPECT_EQ(first, second);
    EXPECT_TRUE(isGrayPalette(first.data(), 256));

    // The buffer still holds the ramp from above, so 64 bytes of 9 can only come from this call.
    buildColourTable(KIND_GRAY4, palette.data(), first.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(first[static_cast<std::size_t>(i)], 9) << i;
}

struct HeaderCase {
    std::uint32_t kind, width, height, xDpi, yDpi;
};

// An image of the size and resolution the headers describe.
ImageView sized(std::uint32_t width, std::uint32_t height, std::uint32_t xDpi, std::uint32_t yDpi) {
    // The kind stays RGB24 whichever case is built, so the bit count and table size in the headers
    // have to come from the KindFacts passed beside the view. Stride and flags are 0 and the
    // pointers null, as the headers do not depend on them.
    return ImageView{KIND_RGB24, width, 0, height, 0, xDpi, yDpi, nullptr, nullptr};
}

TEST(BuildHeaders, EveryFieldOfEachKind) {
    const HeaderCase cases[] = {
        {KIND_BILEVEL, 1, 1, 72, 96},      {KIND_BILEVEL, 33, 7, 0, 1},
        {KIND_GRAY4, 3, 2, 300, 300},      {KIND_PALETTE4, 9, 1, 96, 72},
        {KIND_GRAY8, 5, 4, 254, 0},        {KIND_PALETTE8, 5, 3, 1, 254},
        {KIND_RGB24, 1, 2, 72, 72},        {KIND_RGB24, 5, 3, 0xFFFFFFFFu, 54546085},
        {KIND_RGB24, 0, 5, 72, 72},        {KIND_PALETTE8, 17, 0, 72, 72},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.width << " x " << c.height);
        const KindFacts settings = *kindFacts(c.kind);
        const std::uint32_t rowLength = bmpRowLength(settings.bitsPerPixel, c.width);
        const Headers h = buildHeaders(sized(c.width, c.height, c.xDpi, c.yDpi), settings, rowLength);
        // Pixels start after the 14-byte and 40-byte headers and the table. For the 33 x 7 bilevel
        // case that is 62; its rows take 8 bytes, the pixels 56, and the file 118.
        const std::uint32_t offBits = 54 + 4 * settings.colourTableEntries;
        const std::uint32_t imageBytes = c.height * rowLength;

        EXPECT_EQ(h.file[0], 'B');
        EXPECT_EQ(h.file[1], 'M');
        EXPECT_EQ(load32(h.file + fh::kSize), offBits + imageBytes);
        EXPECT_EQ(load16(h.file + fh::kReserved1), 0u);
        EXPECT_EQ(load16(h.file + fh::kReserved2), 0u);
        EXPECT_EQ(load32(h.file + fh::kOffBits), offBits);

        EXPECT_EQ(load32(h.info + ih::kSize), 40u);
        EXPECT_EQ(load32(h.info + ih::kWidth), c.width);
        EXPECT_EQ(loadSigned32(h.info + ih::kHeight), static_cast<std::int32_t>(c.height));
        EXPECT_EQ(load16(h.info + ih::kPlanes), 1u);
        EXPECT_EQ(load16(h.info + ih::kBitCount), settings.bitsPerPixel);
        EXPECT_EQ(load32(h.info + ih::kCompression), 0u);
        EXPECT_EQ(load32(h.info + ih::kSizeImage), imageBytes);
        // Read as unsigned, because 54546085 dots per inch already give a value above 0x7FFFFFFF.
        EXPECT_EQ(load32(h.info + ih::kXPelsPerMeter), dpiToPpm(c.xDpi));
        EXPECT_EQ(load32(h.info + ih::kYPelsPerMeter), dpiToPpm(c.yDpi));
        EXPECT_EQ(load32(h.info + ih::kClrUsed), 0u);
        EXPECT_EQ(load32(h.info + ih::kClrImportant), 0u);

        // What the writer produces the probe accepts.
        EXPECT_EQ(checkProbeHeaders(h.file, h.info), RESULT_OK);
    }
}

TEST(BuildHeaders, KnownFileSizesAndOffsets) {
    struct Case {
        std::uint32_t kind, width, height, fileBytes, offBits;
    };
    // The sizes are literals, so a mistake shared with the formulas of the previous test would
    // show. GRAY8 at 1 x 1 is 54 + 1024 + 4 = 1082; with a zero width or height just the headers
    // and table remain, 118 or 54 bytes.
    const Case cases[] = {
        {KIND_BILEVEL, 1, 1, 66, 62},    {KIND_GRAY4, 1, 1, 122, 118},  {KIND_PALETTE4, 0, 9, 118, 118},
        {KIND_GRAY8, 1, 1, 1082, 1078},  {KIND_PALETTE8, 4, 2, 1086, 1078},
        {KIND_RGB24, 1, 2, 62, 54},      {KIND_RGB24, 3, 0, 54, 54},
    };
    for (const Case& c : cases) {
        const KindFacts settings = *kindFacts(c.kind);
        const Headers h = buildHeaders(sized(c.width, c.height, 72, 72), settings,
                                       bmpRowLength(settings.bitsPerPixel, c.width));
        EXPECT_EQ(load32(h.file + fh::kSize), c.fileBytes) << "kind " << c.kind;
        EXPECT_EQ(load32(h.file + fh::kOffBits), c.offBits) << "kind " << c.kind;
        EXPECT_EQ(load32(h.info + ih::kXPelsPerMeter), 2835u) << "kind " << c.kind;
    }
}

TEST(BuildHeaders, SizesWrapModulo2To32) {
    // A row of 21845 pixels takes 65535 bytes, padded to 65536. Such an image passes the limits of
    // formatHolds, so the size fields need a defined result even when the total does not fit.
    const KindFacts settings = *kindFacts(KIND_RGB24);
    // 65536 rows of 65536 bytes: 4 GiB of pixels, which wraps to 0.
    const Headers h = buildHeaders(sized(21845, 65536, 72, 72), settings, 65536);
    EXPECT_EQ(load32(h.info + ih::kSizeImage), 0u);
    EXPECT_EQ(load32(h.file + fh::kSize), 54u);
    // One more row makes 2^32 + 65536 bytes of pixels, of which the low 32 bits remain.
    const Headers g = buildHeaders(sized(21845, 65537, 72, 72), settings, 65536);
    EXPECT_EQ(load32(g.info + ih::kSizeImage), 65536u);
    EXPECT_EQ(load32(g.file + fh::kSize), 54u + 65536u);
}

}  // namespace

// These tests stand outside the unnamed namespace, yet its using-directive still reaches them,
// because the members of an unnamed namespace are visible in the enclosing scope.
TEST(WriterPaths, DirectOnlyWhenRowsLieAsTheFilesRows) {
    const std::uint32_t all = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;
    for (std::uint32_t kind : {0u, 1u, 2u, 3u, 4u, 6u}) {
        // Counting up to the union of the three flags visits each combination of them, since none
        // is greater than the union.
        for (std::uint32_t flags = 0; flags <= all; ++flags) {
            const bool rowsLieAsInFile = (flags & FLAG_DWORD_ROWS) && (flags & FLAG_BOTTOM_UP);
            const bool channelsLieAsInFile = kind != KIND_RGB24 || (flags & FLAG_BGR_ORDER);
            EXPECT_EQ(takesDirectPath(kind, flags | 0x100u), rowsLieAsInFile && channelsLieAsInFile)
                << "kind " << kind << " flags " << flags;
        }
    }
}

// The rows a save reads: whole file rows on the direct path, no more than
// the stride on the buffered path, and 3 x width bytes of each row where
// red-green-blue pixels are reversed.
TEST(WriterPaths, StaysInsideTheRecordsRows) {
    const std::uint32_t direct = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
    struct Case {
        std::uint32_t kind, width, stride, height, flags, rowLength;
        bool inside;
    };
    const Case cases[] = {
        {KIND_GRAY8, 5, 8, 3, direct, 8, true},
        {KIND_GRAY8, 5, 7, 3, direct, 8, false},              // direct path reads 8 a row
        {KIND_GRAY8, 5, 7, 0, direct, 8, true},               // no rows, nothing read
        {KIND_GRAY8, 5, 5, 3, FLAG_DWORD_ROWS, 8, true},      // buffered copies min(stride, 8)
        {KIND_RGB24, 4, 12, 2, 0, 12, true},
        {KIND_RGB24, 4, 11, 2, 0, 12, false},                 // reversal reads 12 a row
        {KIND_RGB24, 4, 11, 2, FLAG_BGR_ORDER, 12, true},     // plain copy of the stride
        {KIND_RGB24, 4, 11, 2, direct | FLAG_BGR_ORDER, 12, false},
        {KIND_RGB24, 4, 11, 2, direct, 12, false},            // buffered, but reverses
    };
    for (const Case& c : cases) {
        const ImageView image{c.kind, c.width, c.stride, c.height, c.flags, 0, 0, nullptr, nullptr};
        // A direct save needs a whole file row from each image row, a buffered one passes 0, and
        // rowsHold itself accounts for the reversal. With width 4, stride 11 and both direct flags
        // but no FLAG_BGR_ORDER, the path is buffered and 0 is passed, yet the answer is no
        // because the reversal needs 12 bytes.
        const std::uint64_t read = takesDirectPath(c.kind, c.flags) ? c.rowLength : 0;
        EXPECT_EQ(rowsHold(image, read), c.inside)
            << "kind " << c.kind << " stride " << c.stride << " flags " << c.flags;
    }
}
