// SPDX-License-Identifier: MIT
// The comparison that stands before every timed case of another library:
// two images, each in the layout its owner hands (palette indices of 1, 4
// or 8 bits, gray bytes, RGB, BGR, RGBA or BGRA, rows top-down or
// bottom-up, any row step), brought row by row to 8-bit RGB and compared.
// Pure functions: nothing here reads a file or calls a library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrbench {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

enum class PixelFormat {
    Index1,  // 8 pixels a byte, the first in the high bit; colours from the palette
    Index4,  // 2 pixels a byte, the first in the high nibble; colours from the palette
    Index8,  // 1 byte a pixel; colours from the palette
    Gray8,   // 1 byte a pixel: red = green = blue = the byte
    Rgb24,
    Bgr24,
    Rgba32,  // the alpha byte must be 255: a BMP without alpha is opaque
    Bgra32,
};

// Where an image's pixels are: the top row's first byte and the step, in
// bytes, from a row to the one below it (negative for rows that lie
// bottom-up in memory).
struct PixelView {
    PixelFormat format = PixelFormat::Rgb24;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t rowStep = 0;
    std::vector<Rgb> palette;  // for the Index formats

    // Rows from `pixels` downwards, `stride` bytes apart.
    static PixelView topDown(PixelFormat format, std::uint32_t width, std::uint32_t height,
                             const std::uint8_t* pixels, std::size_t stride);
    // Rows from `pixels` upwards: the first row in memory is the bottom one.
    static PixelView bottomUp(PixelFormat format, std::uint32_t width, std::uint32_t height,
                              const std::uint8_t* pixels, std::size_t stride);
};

// Palette entries stored blue, green, red, reserved (a BMP colour table).
std::vector<Rgb> paletteFromBgrx(const std::uint8_t* table, std::size_t entries);

// Row y (0 = top) of the view as width x 3 bytes red, green, blue. Returns
// false, with the column in *badColumn, at the first pixel that has no
// colour: a palette index past the palette's end, or an alpha below 255.
bool expandRow(const PixelView& view, std::uint32_t y, std::uint8_t* rgb, std::uint32_t* badColumn);

// An empty string when the two views show the same picture; else what
// differs first, in the words the benchmark tables use: "size 7x9, not
// 7x8", "pixels differ at X,Y" (X from the left, Y from the top), or "no
// colour at X,Y" for the view named second.
std::string firstDifference(const PixelView& expected, const PixelView& got);

}  // namespace zrbench
