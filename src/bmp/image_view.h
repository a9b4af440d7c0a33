// SPDX-License-Identifier: MIT
// One view of a host image: the fields of its handle and record that the
// reader and the writer work from, read once, the check that keeps their
// row work inside the rows the record promises, and the rule its stride
// keeps. Pure, no I/O.
#pragma once

#include <cstdint>
#include <optional>

#include "bmp/layout.h"
#include "format_plugin.h"

namespace zr::bmp {

struct ImageView {
    std::uint32_t kind;
    std::uint32_t width;
    std::uint32_t stride;
    std::uint32_t height;
    std::uint32_t flags;
    std::uint32_t xDpi;
    std::uint32_t yDpi;
    const RgbQuad* palette;
    std::uint8_t* pixels;  // height x stride bytes; the writer only reads them
};

// The view of a handle; nothing for a null handle or a null record.
inline std::optional<ImageView> viewOf(const ImageHandle* handle) noexcept {
    if (handle == nullptr || handle->record == nullptr) return std::nullopt;
    ImageRecord& r = *handle->record;
    return ImageView{r.kind,  r.width, r.stride,  r.height, handle->flags,
                     r.xDpi,  r.yDpi,  r.palette, reinterpret_cast<std::uint8_t*>(&r) + ZRF_PIXELS_OFFSET};
}

// Whether every row of the image holds `bytesPerRow` bytes and, where its
// 24-bit channels are put into the other order, the 3 x width bytes of its
// pixels, within the stride. An image of no rows holds anything: nothing
// of it is read, written or reordered.
constexpr bool rowsHold(const ImageView& view, std::uint64_t bytesPerRow) noexcept {
    if (view.height == 0) return true;
    const std::uint64_t reordered = channelsReversed(view.kind, view.flags) ? 3ull * view.width : 0;
    return view.stride >= bytesPerRow && view.stride >= reordered;
}

// Whether the stride keeps the rule of the image's FLAG_DWORD_ROWS for its
// kind and width: with the flag, the stride is the BMP row length; without
// it, it is at least the packed row length and rounds up to a multiple of
// 4 as the BMP row length. Worked out in 64 bits, so no width wraps. A kind
// the module does not read (5, above 6) has no row length to keep.
constexpr bool strideKeepsFlagRule(const ImageView& view) noexcept {
    const std::optional<KindFacts> facts = kindFacts(view.kind);
    if (!facts) return false;
    const std::uint64_t packed = (std::uint64_t{facts->bitsPerPixel} * view.width + 7) / 8;
    const std::uint64_t bmpRow = (packed + 3) / 4 * 4;
    const std::uint64_t stride = view.stride;
    if ((view.flags & FLAG_DWORD_ROWS) != 0) return stride == bmpRow;
    return stride >= packed && (stride + 3) / 4 * 4 == bmpRow;
}

}  // namespace zr::bmp
