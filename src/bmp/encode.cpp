// SPDX-License-Identifier: MIT
#include "bmp/encode.h"

#include <cstring>

#include "bmp/header_rules.h"

namespace zr::bmp {

bool formatHolds(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) noexcept {
    // A height of 0x80000000 or more would be loaded back as a negative biHeight, which
    // decodeInfoCopy takes for a file whose top row comes first.
    constexpr std::uint32_t kLargestField = 0x7FFFFFFF;
    // At 24 bits the widest row that passes is 178956970 pixels: 24 x 178956970 + 7 is 4294967287,
    // and one pixel more exceeds 32 bits.
    return width <= kLargestField && height <= kLargestField && rowLengthFits(bitsPerPixel, width);
}

bool takesDirectPath(std::uint32_t kind, std::uint32_t flags) noexcept {
    // planSave steps a direct save by the file's row length, not the stride, and exchanges no
    // channels, so padding, row order and channel order must all match already.
    return (flags & FLAG_DWORD_ROWS) != 0 && (flags & FLAG_BOTTOM_UP) != 0 &&
           (kind != KIND_RGB24 || (flags & FLAG_BGR_ORDER) != 0);
}

void buildColourTable(std::uint32_t kind, const RgbQuad* palette, std::uint8_t* out) noexcept {
    switch (kind) {
        case KIND_BILEVEL: {
            // Entries are blue, green, red and a zero byte, so index 0 is black and index 1 white;
            // the image's own palette is not consulted.
            static constexpr std::uint8_t kBlackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
            std::memcpy(out, kBlackWhite, sizeof kBlackWhite);
            break;
        }
        case KIND_GRAY4:
        case KIND_PALETTE4: std::memcpy(out, palette, 64); break;
        case KIND_GRAY8:
            for (std::size_t i = 0; i < ZRF_PALETTE_ENTRIES; ++i) {
                const auto level = static_cast<std::uint8_t>(i);
                std::uint8_t* entry = out + 4 * i;
                entry[0] = entry[1] = entry[2] = level;
                entry[3] = 0;
            }
            break;
        case KIND_PALETTE8: std::memcpy(out, palette, kPaletteBytes); break;
        default: break;
    }
}

Headers buildHeaders(const ImageView& image, const KindFacts& facts,
                     std::uint32_t rowLength) noexcept {
    // Zeroing leaves biCompression at 0, which checkProbeHeaders requires, and the reserved and
    // colour-count fields at 0.
    Headers h{};
    const std::uint32_t offBits = kHeadersBytes + 4 * facts.colourTableEntries;
    // A KIND_PALETTE8 image of 5 x 3 pixels has rows of 8 bytes: 24 image bytes, offBits 54 + 1024
    // = 1078, file size 1102.
    const std::uint32_t imageBytes = image.height * rowLength;
    store16(h.file + fh::kType, kSignature);
    store32(h.file + fh::kSize, offBits + imageBytes);
    store32(h.file + fh::kOffBits, offBits);
    store32(h.info + ih::kSize, kInfoHeaderBytes);
    store32(h.info + ih::kWidth, image.width);
    store32(h.info + ih::kHeight, image.height);
    store16(h.info + ih::kPlanes, 1);
    store16(h.info + ih::kBitCount, static_cast<std::uint16_t>(facts.bitsPerPixel));
    store32(h.info + ih::kSizeImage, imageBytes);
    store32(h.info + ih::kXPelsPerMeter, dpiToPpm(image.xDpi));
    store32(h.info + ih::kYPelsPerMeter, dpiToPpm(image.yDpi));
    return h;
}

}  // namespace zr::bmp
