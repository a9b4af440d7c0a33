// SPDX-License-Identifier: MIT
// Builds BMP files byte by byte for tests, including malformed ones.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bmp_oracle.h"  // fileRowBytes

namespace zrtest {

using Bytes = std::vector<std::uint8_t>;

struct BmpSpec {
    std::uint16_t bitCount = 24;
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: top row first
    std::uint32_t compression = 0;
    std::uint32_t infoSize = 40;
    std::uint16_t planes = 1;
    std::int32_t xPpm = 2835;
    std::int32_t yPpm = 2835;
    std::uint32_t clrUsed = 0;
    Bytes colourTable;  // raw RGBQUAD bytes, written right after the info header
    Bytes pixelData;    // raw rows as they stand in the file
    bool autoOffBits = true;
    std::uint32_t offBits = 0;  // used when autoOffBits is false
    char signature[2] = {'B', 'M'};
};

// The file: 14-byte header, 40-byte info header (with infoSize written in
// biSize), colour table, pixel data.
Bytes buildBmp(const BmpSpec& spec);

// Pixel data of `height` file rows; `value(x, fileRow)` gives each pixel's
// index (1, 4, 8 bits) or 0xRRGGBB (24 bits), packed as a BMP file packs
// them, each row padded with zeros. fileRow 0 is the first row in the file.
Bytes makeRows(std::uint32_t bits, std::uint32_t width, std::uint32_t height,
               const std::function<std::uint32_t(std::uint32_t x, std::uint32_t fileRow)>& value);

// A colour table of `entries` RGBQUADs from 0xRRGGBB values.
Bytes colourTable(const std::vector<std::uint32_t>& rgb);
Bytes grayRamp(unsigned entries);

// Little-endian field access on a byte vector.
void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint16_t get16(const Bytes& b, std::size_t at);
std::uint32_t get32(const Bytes& b, std::size_t at);

}  // namespace zrtest
