// SPDX-License-Identifier: MIT
#include "bmp/header_rules.h"

#include <cstring>

#include "bmp/layout.h"

namespace zr::bmp {

std::int32_t checkProbeHeaders(const std::uint8_t* fileHeader, const std::uint8_t* infoHeader) noexcept {
    if (load16(fileHeader + fh::kType) != kSignature) return RESULT_BAD_FORMAT;
    if (load32(infoHeader + ih::kSize) != kInfoHeaderBytes) return RESULT_BAD_FORMAT;
    if (load32(infoHeader + ih::kCompression) != 0) return RESULT_BAD_FORMAT;
    return RESULT_OK;
}

std::optional<std::uint32_t> colourTableBytes(std::uint16_t bitCount) noexcept {
    switch (bitCount) {
        // A 1-bit file's table is left unread, since classifyKind settles that kind from the count
        // alone.
        case 1:
        case 24: return 0;
        case 4: return 16 * 4;
        case 8: return kPaletteBytes;
        default: return std::nullopt;
    }
}

bool matchesClassified(const std::uint8_t* infoHeader, const std::uint8_t* table,
                       const std::uint8_t* infoCopy, const std::uint8_t* palette,
                       std::uint16_t bitCount) noexcept {
    const std::optional<std::uint32_t> tableBytes = colourTableBytes(bitCount);
    // Bytes 14 and 15 are left out of both comparisons because readBmpHeader overwrites them in
    // the copy with the kind; bytes 0 to 13 and 16 to 39 must match.
    constexpr std::size_t kAfterCount = ih::kBitCount + 2;
    // Testing tableBytes first guards the dereference in the last comparison. With 0 table bytes
    // that comparison succeeds whatever the tables hold.
    return tableBytes && load16(infoHeader + ih::kBitCount) == bitCount &&
           std::memcmp(infoHeader, infoCopy, ih::kBitCount) == 0 &&
           std::memcmp(infoHeader + kAfterCount, infoCopy + kAfterCount,
                       kInfoHeaderBytes - kAfterCount) == 0 &&
           std::memcmp(table, palette, *tableBytes) == 0;
}

bool isGrayPalette(const std::uint8_t* entries, std::uint32_t count) noexcept {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = entries + 4 * static_cast<std::size_t>(i);
        // The fourth byte is ignored, and so is the order of the entries: grays that do not form a
        // ramp still count as gray.
        if (e[0] != e[1] || e[1] != e[2]) return false;
    }
    return true;
}

std::uint32_t classifyKind(std::uint16_t bitCount, const std::uint8_t* palette) noexcept {
    switch (bitCount) {
        case 1: return KIND_BILEVEL;
        case 4: return isGrayPalette(palette, 16) ? KIND_GRAY4 : KIND_PALETTE4;
        case 8: return isGrayPalette(palette, 256) ? KIND_GRAY8 : KIND_PALETTE8;
        // Counts other than 24 would land here too, so colourTableBytes must have refused them
        // first, as readBmpHeader does.
        default: return KIND_RGB24;
    }
}

std::uint32_t absoluteHeight(std::int32_t biHeight) noexcept {
    const auto bits = static_cast<std::uint32_t>(biHeight);
    // Negating as unsigned avoids the signed overflow that the most negative height would cause;
    // -2 is 0xFFFFFFFE and gives 2.
    return biHeight < 0 ? 0u - bits : bits;
}

std::uint32_t depthBytesOfKind(std::uint32_t kind) noexcept {
    return kind == KIND_RGB24 ? 3 : 1;
}

// The product needs 64 bits. For 2835 it is (360045 + 2500) / 5000 = 72; for -2835 the division
// truncates -71.5 to -71.
std::int32_t ppmToDpi(std::int32_t pixelsPerMetre) noexcept {
    // Equal, for every 32-bit input, to truncating p * 0.025400000000000002
    // + 0.5 in double arithmetic; the integer form does not depend on the
    // floating-point unit of the build.
    return static_cast<std::int32_t>((127 * static_cast<std::int64_t>(pixelsPerMetre) + 2500) / 5000);
}

std::uint32_t dpiToPpm(std::uint32_t dotsPerInch) noexcept {
    // Adding 127, half the divisor, rounds to nearest: 96 gives 960127 / 254 = 3780, which
    // ppmToDpi turns back into 96.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(dotsPerInch) * 10000u + 127u) / 254u);
}

DecodedHeader decodeInfoCopy(const std::uint8_t* infoCopy) noexcept {
    // Expects the copy as readBmpHeader leaves it on success; in a raw header the kind field would
    // still hold the bit count. A height of 0 yields bottomRowFirst false, and a negative
    // resolution wraps to a large unsigned value.
    const std::int32_t biHeight = loadSigned32(infoCopy + ih::kHeight);
    return {
        load16(infoCopy + ih::kBitCount),
        load32(infoCopy + ih::kWidth),
        absoluteHeight(biHeight),
        biHeight > 0,
        static_cast<std::uint32_t>(ppmToDpi(loadSigned32(infoCopy + ih::kXPelsPerMeter))),
        static_cast<std::uint32_t>(ppmToDpi(loadSigned32(infoCopy + ih::kYPelsPerMeter))),
    };
}

}  // namespace zr::bmp
