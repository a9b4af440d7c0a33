#include "bmp/rows.h"

#include "format_plugin.h"

namespace zr::bmp {

RowWalk rowWalk(bool fileBottomUp, bool imageBottomUp, std::uint32_t height,
                std::uint32_t stride) noexcept {
    if (fileBottomUp == imageBottomUp || height == 0) return {0, true};
    return {static_cast<std::size_t>(height - 1) * stride, false};
}

std::uint32_t readerRowLength(std::uint32_t stride, std::uint32_t flags) noexcept {
    return (flags & FLAG_DWORD_ROWS) != 0 ? stride : (stride + 3u) & ~3u;
}

void swapRedBlueRows(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                     std::uint32_t width) noexcept {
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* p = rows + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 3) {
            std::uint8_t first = p[0];
            p[0] = p[2];
            p[2] = first;
        }
    }
}

void reverseChannels(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, dst += 3, src += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

}  // namespace zr::bmp

namespace zr::bmp {

bool readerCanFill(std::uint32_t kind, std::uint32_t width, std::uint32_t stride,
                   std::uint32_t flags) noexcept {
    if ((flags & FLAG_DWORD_ROWS) == 0 && stride > 0xFFFFFFFCu) return false;
    const bool swaps = kind == KIND_RGB24 && (flags & FLAG_BGR_ORDER) == 0;
    return !swaps || stride >= 3ull * width;
}

}  // namespace zr::bmp
