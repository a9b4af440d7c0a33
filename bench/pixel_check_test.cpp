// SPDX-License-Identifier: MIT
// The comparison in front of every timed case of another library: each
// layout brought to the same RGB, and the first pixel that differs found
// where it is.
#include "pixel_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace zrbench;

namespace {

// A 5 x 3 picture of 4-bit indices, top-down, rows of 3 bytes, and the
// same picture as BGR with rows bottom-up and 4 bytes of padding a row.
constexpr std::uint32_t kW = 5;
constexpr std::uint32_t kH = 3;
const std::array<std::uint8_t, 9> kIndices{0x01, 0x23, 0x40,   // row 0: 0 1 2 3 4
                                           0x56, 0x78, 0x90,   // row 1: 5 6 7 8 9
                                           0xAB, 0xCD, 0xE0};  // row 2: 10 11 12 13 14

std::vector<Rgb> sixteenColours() {
    std::vector<Rgb> p(16);
    for (std::uint8_t i = 0; i < 16; ++i) {
        p[i] = {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(i * 3 + 1)};
    }
    return p;
}

std::uint8_t indexAt(std::uint32_t x, std::uint32_t y) {
    const std::uint8_t byte = kIndices[y * 3 + x / 2];
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

std::vector<std::uint8_t> bgrBottomUp(const std::vector<Rgb>& palette, std::size_t stride) {
    std::vector<std::uint8_t> out(stride * kH, 0xEE);
    for (std::uint32_t y = 0; y < kH; ++y) {
        std::uint8_t* row = out.data() + stride * (kH - 1 - y);
        for (std::size_t x = 0; x < kW; ++x) {
            const Rgb& c = palette[indexAt(static_cast<std::uint32_t>(x), y)];
            row[3 * x] = c.blue;
            row[3 * x + 1] = c.green;
            row[3 * x + 2] = c.red;
        }
    }
    return out;
}

PixelView indexed() {
    PixelView v = PixelView::topDown(PixelFormat::Index4, kW, kH, kIndices.data(), 3);
    v.palette = sixteenColours();
    return v;
}

}  // namespace

TEST(PixelCheck, PaletteIndicesMatchTheSamePictureAsBottomUpBgr) {
    const std::vector<std::uint8_t> bgr = bgrBottomUp(sixteenColours(), 19);
    const PixelView other = PixelView::bottomUp(PixelFormat::Bgr24, kW, kH, bgr.data(), 19);
    EXPECT_EQ(firstDifference(indexed(), other), "");
}

TEST(PixelCheck, FindsTheOnePixelThatDiffersCountedFromTheTop) {
    std::vector<std::uint8_t> bgr = bgrBottomUp(sixteenColours(), 19);
    // Pixel (3, 0), the top row: the last row in bottom-up memory.
    bgr[19 * (kH - 1) + 3 * 3 + 1] ^= 1;
    const PixelView other = PixelView::bottomUp(PixelFormat::Bgr24, kW, kH, bgr.data(), 19);
    EXPECT_EQ(firstDifference(indexed(), other), "pixels differ at 3,0");
}

TEST(PixelCheck, ChannelOrderMatters) {
    // The same bytes read as RGB instead of BGR: every colour whose red
    // and blue differ shows up, the first at (0, 0).
    const std::vector<std::uint8_t> bgr = bgrBottomUp(sixteenColours(), 19);
    const PixelView wrong = PixelView::bottomUp(PixelFormat::Rgb24, kW, kH, bgr.data(), 19);
    EXPECT_EQ(firstDifference(indexed(), wrong), "pixels differ at 0,0");
}

TEST(PixelCheck, OneBitPixelsRunFromTheHighBit) {
    const std::array<std::uint8_t, 2> rows{0x80,
                                           0x01};  // 8 x 2: top row pixel 0 set, bottom row pixel 7
    PixelView bits = PixelView::topDown(PixelFormat::Index1, 8, 2, rows.data(), 1);
    bits.palette = {{10, 20, 30}, {200, 210, 220}};
    std::array<std::uint8_t, 24> rgb{};
    std::uint32_t bad = 99;
    ASSERT_TRUE(expandRow(bits, 0, rgb.data(), &bad));
    EXPECT_EQ(rgb[0], 200);
    EXPECT_EQ(rgb[3], 10);
    EXPECT_EQ(rgb[21], 10);
    ASSERT_TRUE(expandRow(bits, 1, rgb.data(), &bad));
    EXPECT_EQ(rgb[0], 10);
    EXPECT_EQ(rgb[21], 200);
    EXPECT_EQ(rgb[22], 210);
    EXPECT_EQ(rgb[23], 220);

    // Against a grey peer: right, and with the top row's set pixel put last.
    bits.palette = {{10, 10, 10}, {200, 200, 200}};
    const std::array<std::uint8_t, 16> right{200, 10, 10, 10, 10, 10, 10, 10,
                                             10,  10, 10, 10, 10, 10, 10, 200};
    const std::array<std::uint8_t, 16> reversed{10, 10, 10, 10, 10, 10, 10, 200,
                                                10, 10, 10, 10, 10, 10, 10, 200};
    EXPECT_EQ(firstDifference(bits, PixelView::topDown(PixelFormat::Gray8, 8, 2, right.data(), 8)),
              "");
    EXPECT_EQ(
        firstDifference(bits, PixelView::topDown(PixelFormat::Gray8, 8, 2, reversed.data(), 8)),
        "pixels differ at 0,0");
}

TEST(PixelCheck, GrayValuesGoThroughThePaletteNotAsLevels) {
    // An 8-bit image whose table runs from white to black: index v is level
    // 255 - v. A peer that hands gray levels must hand 255 - v.
    std::array<std::uint8_t, 4> index{0, 1, 128, 255};
    PixelView pal = PixelView::topDown(PixelFormat::Index8, 4, 1, index.data(), 4);
    pal.palette.resize(256);
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(255 - i);
        pal.palette[static_cast<std::size_t>(i)] = {level, level, level};
    }
    std::array<std::uint8_t, 4> levels{255, 254, 127, 0};
    EXPECT_EQ(firstDifference(pal, PixelView::topDown(PixelFormat::Gray8, 4, 1, levels.data(), 4)),
              "");
    EXPECT_EQ(firstDifference(pal, PixelView::topDown(PixelFormat::Gray8, 4, 1, index.data(), 4)),
              "pixels differ at 0,0");
}

TEST(PixelCheck, AlphaBelowOpaqueAndIndicesPastThePaletteHaveNoColour) {
    const std::array<std::uint8_t, 8> rgba{1, 2, 3, 255, 4, 5, 6, 0};
    const std::array<std::uint8_t, 6> rgb{1, 2, 3, 4, 5, 6};
    const PixelView want = PixelView::topDown(PixelFormat::Rgb24, 2, 1, rgb.data(), 6);
    EXPECT_EQ(firstDifference(want, PixelView::topDown(PixelFormat::Rgba32, 2, 1, rgba.data(), 8)),
              "no colour at 1,0");
    const std::array<std::uint8_t, 8> bgra{3, 2, 1, 255, 6, 5, 4, 255};
    EXPECT_EQ(firstDifference(want, PixelView::topDown(PixelFormat::Bgra32, 2, 1, bgra.data(), 8)),
              "");

    const std::array<std::uint8_t, 2> index{1, 2};
    PixelView small = PixelView::topDown(PixelFormat::Index8, 2, 1, index.data(), 2);
    small.palette = {{0, 0, 0}, {1, 2, 3}};  // entry 2 does not exist
    EXPECT_EQ(firstDifference(want, small), "no colour at 1,0");
    EXPECT_EQ(firstDifference(small, want), "reference has no colour at 1,0");
}

TEST(PixelCheck, SizesMustAgree) {
    const std::array<std::uint8_t, 18> rgb{};
    const PixelView a = PixelView::topDown(PixelFormat::Rgb24, 3, 2, rgb.data(), 9);
    const PixelView b = PixelView::topDown(PixelFormat::Rgb24, 2, 3, rgb.data(), 6);
    EXPECT_EQ(firstDifference(a, b), "size 2x3, not 3x2");
}

TEST(PixelCheck, ColourTablesAreBlueGreenRed) {
    const std::array<std::uint8_t, 8> table{1, 2, 3, 0, 40, 50, 60, 0};
    const std::vector<Rgb> p = paletteFromBgrx(table.data(), 2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (Rgb{3, 2, 1}));
    EXPECT_EQ(p[1], (Rgb{60, 50, 40}));
}
