// SPDX-License-Identifier: MIT
// What the writer puts in a file: the size guard, the row path, the colour
// table and both headers. Pure functions, no I/O.
#pragma once

#include <cstdint>

#include "bmp/image_view.h"
#include "bmp/layout.h"
#include "format_plugin.h"

namespace zr::bmp {

// Whether a BMP file can hold the picture as the header fields describe it:
// width and height fit in the signed 32-bit biWidth and biHeight, and the
// BMP row length does not wrap.
bool formatHolds(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) noexcept;

// Whether rows go out straight from the image's memory: they already lie
// as the file's rows (FLAG_DWORD_ROWS and FLAG_BOTTOM_UP, and for
// KIND_RGB24 also FLAG_BGR_ORDER).
bool takesDirectPath(std::uint32_t kind, std::uint32_t flags) noexcept;

// Fills `out` with the kind's colour table, 4 x colourTableEntries bytes
// long: black and white for kind 0, the first 16 entries of `palette` for
// kinds 1 and 2, the gray ramp for kind 3, all 256 entries of `palette`
// for kind 4.
void buildColourTable(std::uint32_t kind, const RgbQuad* palette, std::uint8_t* out) noexcept;

struct Headers {
    std::uint8_t file[kFileHeaderBytes];
    std::uint8_t info[kInfoHeaderBytes];
};

// Both headers of a bottom-up, uncompressed file of the image's width,
// height and resolution. Sizes wrap modulo 2^32 as the fields do.
Headers buildHeaders(const ImageView& image, const KindFacts& facts,
                     std::uint32_t rowLength) noexcept;

}  // namespace zr::bmp
