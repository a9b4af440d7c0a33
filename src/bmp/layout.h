// SPDX-License-Identifier: MIT
// The BMP file layout: header sizes and field positions, little-endian field
// access, the facts of each image kind, and the row-length arithmetic.
// Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format_plugin.h"

namespace zr::bmp {

inline constexpr std::uint32_t kFileHeaderBytes = 14;
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
inline constexpr std::uint32_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;  // 54
inline constexpr std::uint32_t kPaletteBytes = ZRF_PALETTE_ENTRIES * 4;               // 1024
inline constexpr std::uint16_t kSignature = 0x4D42;                                 // "BM"

// BITMAPFILEHEADER, byte positions.
namespace fh {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kSize = 2;
inline constexpr std::size_t kReserved1 = 6;
inline constexpr std::size_t kReserved2 = 8;
inline constexpr std::size_t kOffBits = 10;
}  // namespace fh

// BITMAPINFOHEADER, byte positions within the header.
namespace ih {
inline constexpr std::size_t kSize = 0;
inline constexpr std::size_t kWidth = 4;
inline constexpr std::size_t kHeight = 8;
inline constexpr std::size_t kPlanes = 12;
inline constexpr std::size_t kBitCount = 14;  // the kind code in the header reader's copy
inline constexpr std::size_t kCompression = 16;
inline constexpr std::size_t kSizeImage = 20;
inline constexpr std::size_t kXPelsPerMeter = 24;
inline constexpr std::size_t kYPelsPerMeter = 28;
inline constexpr std::size_t kClrUsed = 32;
inline constexpr std::size_t kClrImportant = 36;
}  // namespace ih

inline std::uint16_t load16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t loadSigned32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(load32(p));
}
inline void store16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What a kind is in a BMP file: its bits per pixel and the entries of the
// colour table that a saved file of the kind holds.
struct KindFacts {
    std::uint32_t bitsPerPixel;
    std::uint32_t colourTableEntries;
};

// The facts of each kind, indexed by kind; kind 5 has none (all zero).
inline constexpr KindFacts kKindFacts[] = {
    {1, 2},     // KIND_BILEVEL: black and white
    {4, 16},    // KIND_GRAY4
    {4, 16},    // KIND_PALETTE4
    {8, 256},   // KIND_GRAY8: the gray ramp
    {8, 256},   // KIND_PALETTE8
    {0, 0},     // kind 5, the host's own
    {24, 0},    // KIND_RGB24
};
inline constexpr std::uint32_t kKindCount = sizeof kKindFacts / sizeof kKindFacts[0];

// The facts of a kind the module reads and writes; nothing for kind 5 and
// every kind above 6.
constexpr std::optional<KindFacts> kindFacts(std::uint32_t kind) noexcept {
    if (kind >= kKindCount || kKindFacts[kind].bitsPerPixel == 0) return std::nullopt;
    return kKindFacts[kind];
}

// Bits per pixel of an image kind: 1, 4, 4, 8, 8, -, 24; 0 for kind 5 and
// every kind above 6.
constexpr std::uint32_t bitsPerPixel(std::uint32_t kind) noexcept {
    const std::optional<KindFacts> facts = kindFacts(kind);
    return facts ? facts->bitsPerPixel : 0;
}

// The table and the hosts' macro in the public header state one rule.
static_assert([] {
    for (std::uint32_t kind = 0; kind <= kKindCount; ++kind) {
        if (bitsPerPixel(kind) != ZRF_KIND_BITS(kind)) return false;
    }
    return true;
}());

// Whether the host's pixels and the file's differ in channel order: a
// KIND_RGB24 image without FLAG_BGR_ORDER holds red, green, blue, the file
// blue, green, red.
constexpr bool channelsReversed(std::uint32_t kind, std::uint32_t flags) noexcept {
    return kind == KIND_RGB24 && (flags & FLAG_BGR_ORDER) == 0;
}

// (bits x width + 7) / 8, in unsigned 32-bit arithmetic (it wraps).
constexpr std::uint32_t packedRowLength(std::uint32_t bits, std::uint32_t width) noexcept {
    return (bits * width + 7u) / 8u;
}

// The packed row length rounded up to a multiple of 4, in unsigned 32-bit
// arithmetic (it wraps for very wide images; see rowLengthFits).
constexpr std::uint32_t bmpRowLength(std::uint32_t bits, std::uint32_t width) noexcept {
    return (packedRowLength(bits, width) + 3u) / 4u * 4u;
}

// Whether bmpRowLength covers a row of `width` pixels without wrapping.
constexpr bool rowLengthFits(std::uint32_t bits, std::uint32_t width) noexcept {
    return static_cast<std::uint64_t>(bits) * width + 7u <= 0xFFFFFFFFull;
}

}  // namespace zr::bmp
