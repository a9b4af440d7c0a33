// SPDX-License-Identifier: MIT
// The red-blue swap of the reader and the channel reversal of the writer,
// in their vector and portable forms, against a byte-at-a-time reference:
// every width from 0 to 70 pixels (the vector loop's groups and every tail),
// strides with and without gaps between rows, rows that start at every
// alignment, and bytes outside the pixels that must not move.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bmp/rows.h"

namespace {

using namespace zr::bmp;

using SwapRowsFn = void (*)(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) noexcept;
using ReverseFn = void (*)(std::uint8_t*, const std::uint8_t*, std::uint32_t) noexcept;

struct Variant {
    const char* name;
    SwapRowsFn swapRows;
    ReverseFn reverse;
};
const Variant kVariants[] = {
    {"dispatching", swapRedBlueRows, reverseChannels},
    {"sse2", swapRedBlueRowsSse2, reverseChannelsSse2},
    {"portable", swapRedBlueRowsPortable, reverseChannelsPortable},
};

// Bytes that differ from one another and from their neighbours' positions.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(n);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

void referenceSwap(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                   std::uint32_t width) {
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = rows + static_cast<std::size_t>(y) * stride + 3u * x;
            std::uint8_t t = p[0];
            p[0] = p[2];
            p[2] = t;
        }
    }
}

constexpr std::size_t kGuard = 64;  // bytes before and after the rows

TEST(RowKernels, SwapMatchesReferenceForEveryWidthStrideAndAlignment) {
    const std::uint32_t heights[] = {0, 1, 2, 3, 7};
    for (const Variant& v : kVariants) {
        for (std::uint32_t width = 0; width <= 70; ++width) {
            // No gap between rows (one run), odd gaps, a BMP-style padded row.
            const std::uint32_t tight = 3 * width;
            const std::uint32_t strides[] = {tight, tight + 1, tight + 2, tight + 5,
                                             (tight + 3) & ~3u, tight + 48};
            for (std::uint32_t stride : strides) {
                for (std::uint32_t height : heights) {
                    for (std::size_t shift = 0; shift < 16; shift += 3) {
                        const std::size_t area = static_cast<std::size_t>(stride) * height;
                        std::vector<std::uint8_t> got =
                            noise(2 * kGuard + area, width * 131 + stride * 7 + height);
                        std::vector<std::uint8_t> want = got;
                        v.swapRows(got.data() + kGuard - shift, height, stride, width);
                        referenceSwap(want.data() + kGuard - shift, height, stride, width);
                        ASSERT_EQ(got, want) << v.name << " width " << width << " stride "
                                             << stride << " height " << height << " shift "
                                             << shift;
                    }
                }
            }
        }
    }
}

// Large runs: many vector groups, groups that straddle row ends when the rows
// have no gap, and rows whose vector part ends mid-row when they have one.
TEST(RowKernels, SwapMatchesReferenceOnLargeImages) {
    struct Case {
        std::uint32_t width, height, stride;
    };
    const Case cases[] = {
        {7, 1000, 21}, {7, 1000, 24}, {4096, 3, 12288}, {1001, 5, 3003}, {1001, 5, 3004},
        {16, 64, 48},  {17, 33, 51},  {33, 17, 100},
    };
    for (const Variant& v : kVariants) {
        for (const Case& c : cases) {
            std::vector<std::uint8_t> got =
                noise(static_cast<std::size_t>(c.stride) * c.height, c.width + c.height);
            std::vector<std::uint8_t> want = got;
            v.swapRows(got.data(), c.height, c.stride, c.width);
            referenceSwap(want.data(), c.height, c.stride, c.width);
            ASSERT_EQ(got, want) << v.name << " " << c.width << "x" << c.height << " stride "
                                 << c.stride;
        }
    }
}

TEST(RowKernels, ReverseMatchesReferenceAndTouchesNothingElse) {
    for (const Variant& v : kVariants) {
        for (std::uint32_t width = 0; width <= 70; ++width) {
            for (std::size_t srcShift = 0; srcShift < 16; srcShift += 5) {
                for (std::size_t dstShift = 0; dstShift < 16; dstShift += 3) {
                    const std::size_t bytes = 3u * width;
                    const std::vector<std::uint8_t> srcBlock =
                        noise(2 * kGuard + bytes, width + 1000);
                    std::vector<std::uint8_t> src = srcBlock;
                    std::vector<std::uint8_t> got = noise(2 * kGuard + bytes, width + 2000);
                    std::vector<std::uint8_t> want = got;
                    const std::uint8_t* from = src.data() + kGuard + srcShift;
                    std::uint8_t* to = want.data() + kGuard + dstShift;
                    for (std::uint32_t j = 0; j < width; ++j) {
                        to[3 * j] = from[3 * j + 2];
                        to[3 * j + 1] = from[3 * j + 1];
                        to[3 * j + 2] = from[3 * j];
                    }
                    v.reverse(got.data() + kGuard + dstShift, from, width);
                    ASSERT_EQ(got, want) << v.name << " width " << width << " src shift "
                                         << srcShift << " dst shift " << dstShift;
                    ASSERT_EQ(src, srcBlock) << v.name << ": the source changed";
                }
            }
        }
    }
}

TEST(RowKernels, ReverseOfALongRowMatchesReference) {
    const std::uint32_t width = 4099;
    const std::vector<std::uint8_t> src = noise(3u * width, 7);
    for (const Variant& v : kVariants) {
        std::vector<std::uint8_t> got(3u * width + 1, 0xEE);
        v.reverse(got.data(), src.data(), width);
        for (std::uint32_t j = 0; j < width; ++j) {
            ASSERT_EQ(got[3 * j], src[3 * j + 2]) << v.name << " pixel " << j;
            ASSERT_EQ(got[3 * j + 1], src[3 * j + 1]) << v.name << " pixel " << j;
            ASSERT_EQ(got[3 * j + 2], src[3 * j]) << v.name << " pixel " << j;
        }
        EXPECT_EQ(got.back(), 0xEE) << v.name;
    }
}

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
// Every x86 build of the module targets SSE2 (the 32-bit Windows build with
// -msse2), so the row kernels must not have fallen back to the portable loop.
TEST(RowKernels, X86BuildsUseTheVectorUnit) { EXPECT_TRUE(rowKernelsVectorised()); }
#endif

}  // namespace
