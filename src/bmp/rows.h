// SPDX-License-Identifier: MIT
// Row arithmetic of the reader and the writer: the order in which rows are
// visited, the reader's row length, and the channel reorderings of 24-bit
// pixels. Pure functions on memory, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr::bmp {

// Where the first of `height` rows lies (bytes from the pixels) and whether
// the walk steps forward (+stride) or backward (-stride). A file whose first
// row is the bottom row goes forward into a bottom-up image and backward
// into a top-down one; a file whose first row is the top row the other way.
struct RowWalk {
    std::size_t firstOffset;
    bool forward;
};
RowWalk rowWalk(bool fileBottomUp, bool imageBottomUp, std::uint32_t height,
                std::uint32_t stride) noexcept;

// Bytes the reader takes from the file per row: the stride itself with
// FLAG_DWORD_ROWS, otherwise the stride rounded up to a multiple of 4
// (in unsigned 32-bit arithmetic).
std::uint32_t readerRowLength(std::uint32_t stride, std::uint32_t flags) noexcept;

// Exchanges byte 0 and byte 2 of each of `width` 3-byte pixels at the start
// of each of `height` rows, `stride` bytes apart. Bytes past 3 x width
// bytes of a row stay as they are.
void swapRedBlueRows(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                     std::uint32_t width) noexcept;

// dst[3j], dst[3j+1], dst[3j+2] = src[3j+2], src[3j+1], src[3j] for each of
// `width` pixels. dst and src do not overlap.
void reverseChannels(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) noexcept;

// The functions above use SSE2 where the compiler targets it (every x86-64,
// and the 32-bit Windows build), and the SSSE3 byte shuffle in its place
// where the processor has it. The same two operations on SSE2 alone (one
// pixel at a time where there is no SSE2), and one pixel at a time, as the
// build uses them where no vector unit is known:
void swapRedBlueRowsSse2(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                         std::uint32_t width) noexcept;
void reverseChannelsSse2(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) noexcept;
void swapRedBlueRowsPortable(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                             std::uint32_t width) noexcept;
void reverseChannelsPortable(std::uint8_t* dst, const std::uint8_t* src,
                             std::uint32_t width) noexcept;

// Whether swapRedBlueRows and reverseChannels run on the vector unit.
bool rowKernelsVectorised() noexcept;

}  // namespace zr::bmp
