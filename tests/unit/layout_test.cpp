// SPDX-License-Identifier: MIT
// Row lengths, the wrap guard and little-endian field access of the BMP
// layout.
#include <gtest/gtest.h>

#include <cstdint>

#include "bmp/layout.h"
#include "bmp_oracle.h"

namespace {

using namespace zr::bmp;

TEST(Layout, BitsPerPixelOfEachKind) {
    // Indexed by kind; 5 and 7 name no pixel format and give 0 bits, as does the largest value
    // below.
    const std::uint32_t expected[] = {1, 4, 4, 8, 8, 0, 24, 0};
    for (std::uint32_t kind = 0; kind < 8; ++kind) {
        EXPECT_EQ(bitsPerPixel(kind), expected[kind]) << "kind " << kind;
    }
    EXPECT_EQ(bitsPerPixel(0xFFFFFFFFu), 0u);
}

TEST(Layout, RowLengthsOfKnownWidths) {
    struct Case {
        std::uint32_t kind, width, packed, bmp;
    };
    // Packed length rounds the bits up to whole bytes, and the file's row rounds that up to a
    // multiple of 4. Nine 4-bit pixels are 36 bits, so 5 bytes packed and 8 in the file; a width
    // of 0 gives 0 for both.
    const Case cases[] = {
        {KIND_BILEVEL, 1, 1, 4},  {KIND_BILEVEL, 8, 1, 4},   {KIND_BILEVEL, 9, 2, 4},
        {KIND_BILEVEL, 32, 4, 4}, {KIND_BILEVEL, 33, 5, 8},  {KIND_GRAY4, 3, 2, 4},
        {KIND_PALETTE4, 9, 5, 8}, {KIND_GRAY8, 4, 4, 4},     {KIND_PALETTE8, 5, 5, 8},
        {KIND_RGB24, 1, 3, 4},    {KIND_RGB24, 4, 12, 12},   {KIND_RGB24, 5, 15, 16},
        {KIND_BILEVEL, 0, 0, 0},  {KIND_PALETTE4, 0, 0, 0},  {KIND_RGB24, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t bits = bitsPerPixel(c.kind);
        EXPECT_EQ(packedRowLength(bits, c.width), c.packed) << "kind " << c.kind << " width " << c.width;
        EXPECT_EQ(bmpRowLength(bits, c.width), c.bmp) << "kind " << c.kind << " width " << c.width;
    }
}

// Wherever rowLengthFits holds, the 32-bit row length equals the exact one;
// just past the limit it wraps and the guard says so.
TEST(Layout, RowLengthMatchesExactArithmeticWhereItFits) {
    for (std::uint32_t bits : {1u, 4u, 8u, 24u}) {
        // The 7 is what rounding up to a byte adds, and it has to fit in 32 bits as well. For 24
        // bits the limit is 178956970.
        const std::uint64_t limit = (0xFFFFFFFFull - 7) / bits;  // largest width that fits
        for (std::uint64_t w : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12345}, limit - 1, limit}) {
            const auto width = static_cast<std::uint32_t>(w);
            ASSERT_TRUE(rowLengthFits(bits, width)) << bits << " bits, width " << w;
            // Here w has 64 bits, so nothing wraps: bits become bytes, then groups of four, each
            // rounded up.
            const std::uint64_t exact = ((bits * w + 7) / 8 + 3) / 4 * 4;
            EXPECT_EQ(bmpRowLength(bits, width), exact) << bits << " bits, width " << w;
        }
        if (limit + 1 <= 0xFFFFFFFFull) {
            EXPECT_FALSE(rowLengthFits(bits, static_cast<std::uint32_t>(limit + 1))) << bits << " bits";
        }
        EXPECT_FALSE(rowLengthFits(bits, 0xFFFFFFFFu)) << bits << " bits";
    }
    // The first 24-bit width that does not fit wraps to a tiny row.
    EXPECT_EQ(bmpRowLength(24, 178956970u), 536870912u);
    EXPECT_FALSE(rowLengthFits(24, 178956971u));
    // 178956971 x 24 is 2^32 + 8, so 8 bits remain after the wrap, which make a row of 4 bytes.
    EXPECT_LT(bmpRowLength(24, 178956971u), 16u);
}

// The hosts' macros in the public header against the tests' own rules, and
// without the 32-bit wrap where a row passes 4 GiB.
TEST(PublicMacros, KindBitsAndRowLengths) {
    for (std::uint32_t kind = 0; kind <= 8; ++kind) {
        EXPECT_EQ(ZRF_KIND_BITS(kind), zrtest::kindBits(kind)) << "kind " << kind;
        for (std::uint32_t width : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 32u, 33u, 1000u, 65535u}) {
            EXPECT_EQ(ZRF_PACKED_ROW_BYTES(kind, width), zrtest::packedRowBytes(kind, width))
                << "kind " << kind << " width " << width;
            EXPECT_EQ(ZRF_ROW_BYTES(kind, width), zrtest::bmpRowBytes(kind, width))
                << "kind " << kind << " width " << width;
        }
    }
    EXPECT_EQ(ZRF_KIND_BITS(0xFFFFFFFFu), 0u);
    // Three bytes a pixel reach 12884901885, more than 32 bits can hold; padding to a multiple of
    // 4 adds 3. The width 178956971, which rowLengthFits refuses, gets its true length here:
    // 536870913 bytes, padded to 536870916.
    EXPECT_EQ(ZRF_PACKED_ROW_BYTES(KIND_RGB24, 0xFFFFFFFFu), 12884901885ull);
    EXPECT_EQ(ZRF_ROW_BYTES(KIND_RGB24, 0xFFFFFFFFu), 12884901888ull);
    EXPECT_EQ(ZRF_ROW_BYTES(KIND_RGB24, 178956971u), 536870916ull);
    EXPECT_EQ(ZRF_ROW_BYTES(KIND_BILEVEL, 0xFFFFFFFFu), 536870912ull);
}

TEST(Layout, FieldAccessIsLittleEndian) {
    std::uint8_t bytes[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Offset 1 is not aligned for a 32-bit value, so access must work at any address. The marker
    // bytes at 0 and 5 show that exactly four bytes are written.
    store32(bytes + 1, 0x11223344u);
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(bytes[1], 0x44);
    EXPECT_EQ(bytes[2], 0x33);
    EXPECT_EQ(bytes[3], 0x22);
    EXPECT_EQ(bytes[4], 0x11);
    EXPECT_EQ(bytes[5], 0xAA);
    EXPECT_EQ(load32(bytes + 1), 0x11223344u);
    EXPECT_EQ(load16(bytes + 1), 0x3344u);

    // Overwrites the first marker and the 0x44 but leaves the 0x33 of the earlier store, so two
    // bytes are written and no more.
    store16(bytes, 0x4D42);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(bytes[2], 0x33);

    const std::uint8_t minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t lowest[4] = {0x00, 0x00, 0x00, 0x80};
    // The same four bytes, 00 00 00 80, read as INT32_MIN when signed and as 0x80000000 when not.
    EXPECT_EQ(loadSigned32(minusOne), -1);
    EXPECT_EQ(loadSigned32(lowest), INT32_MIN);
    EXPECT_EQ(load32(lowest), 0x80000000u);
}

}  // namespace
