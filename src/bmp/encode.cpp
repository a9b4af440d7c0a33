#include "bmp/encode.h"

#include <cstring>

#include "bmp/header_rules.h"

namespace zr::bmp {

std::optional<KindSettings> writerSettings(std::uint32_t kind) noexcept {
    switch (kind) {
        case KIND_BILEVEL: return KindSettings{1, 8};
        case KIND_GRAY4:
        case KIND_PALETTE4: return KindSettings{4, 64};
        case KIND_GRAY8:
        case KIND_PALETTE8: return KindSettings{8, kPaletteBytes};
        case KIND_RGB24: return KindSettings{24, 0};
        default: return std::nullopt;
    }
}

bool formatHolds(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) noexcept {
    constexpr std::uint32_t kLargestField = 0x7FFFFFFF;
    return width <= kLargestField && height <= kLargestField && rowLengthFits(bitsPerPixel, width);
}

bool takesDirectPath(std::uint32_t kind, std::uint32_t flags) noexcept {
    return (flags & FLAG_DWORD_ROWS) != 0 && (flags & FLAG_BOTTOM_UP) != 0 &&
           (kind != KIND_RGB24 || (flags & FLAG_BGR_ORDER) != 0);
}

bool writerStaysInsideRows(const SourceRows& rows, std::uint32_t rowLength) noexcept {
    if (rows.height == 0) return true;
    if (takesDirectPath(rows.kind, rows.flags)) return rows.stride >= rowLength;
    const bool reverses = channelsReversed(rows.kind, rows.flags);
    return !reverses || rows.stride >= 3ull * rows.width;
}

void buildColourTable(std::uint32_t kind, const RgbQuad* palette, std::uint8_t* out) noexcept {
    switch (kind) {
        case KIND_BILEVEL: {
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

Headers buildHeaders(const Picture& picture, const KindSettings& settings,
                     std::uint32_t rowLength) noexcept {
    Headers h{};
    const std::uint32_t offBits = kHeadersBytes + settings.colourTableBytes;
    const std::uint32_t imageBytes = picture.height * rowLength;
    store16(h.file + fh::kType, kSignature);
    store32(h.file + fh::kSize, offBits + imageBytes);
    store32(h.file + fh::kOffBits, offBits);
    store32(h.info + ih::kSize, kInfoHeaderBytes);
    store32(h.info + ih::kWidth, picture.width);
    store32(h.info + ih::kHeight, picture.height);
    store16(h.info + ih::kPlanes, 1);
    store16(h.info + ih::kBitCount, static_cast<std::uint16_t>(settings.bitsPerPixel));
    store32(h.info + ih::kSizeImage, imageBytes);
    store32(h.info + ih::kXPelsPerMeter, dpiToPpm(picture.xDpi));
    store32(h.info + ih::kYPelsPerMeter, dpiToPpm(picture.yDpi));
    return h;
}

}  // namespace zr::bmp
