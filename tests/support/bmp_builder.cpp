// SPDX-License-Identifier: MIT
#include "bmp_builder.h"

#include <algorithm>

namespace zrtest {

// Assembles BMP files in memory: makeRows, colourTable and grayRamp produce the byte blocks a
// BmpSpec carries, and buildBmp places them behind the headers. Fields are written low byte first
// whatever the byte order of the machine. The spec is not validated, so contradictory values reach
// the file as given. The put and get helpers do not check bounds, so the vector must already cover
// the field.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // not fit after shifting by 24.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Bytes buildBmp(const BmpSpec& spec) {
    // The whole file at once: growing the vector by insert trips a false
    // array-bounds warning of GCC 12 at -O3.
    Bytes out(54 + spec.colourTable.size() + spec.pixelData.size(), 0);
    out[0] = static_cast<std::uint8_t>(spec.signature[0]);
    out[1] = static_cast<std::uint8_t>(spec.signature[1]);
    // A 16-entry table of 64 bytes puts the pixels at offset 118.
    const auto offBits = spec.autoOffBits
                             ? static_cast<std::uint32_t>(54 + spec.colourTable.size())
                             : spec.offBits;
    // Counts the bytes really present, even when infoSize or offBits in the spec say otherwise.
    // Header bytes that no call sets stay zero.
    put32(out, 2, static_cast<std::uint32_t>(54 + spec.colourTable.size() + spec.pixelData.size()));
    put32(out, 10, offBits);
    put32(out, 14, spec.infoSize);
    put32(out, 18, static_cast<std::uint32_t>(spec.width));
    // A negative height keeps its two's complement bits: -1 is stored as FF FF FF FF.
    put32(out, 22, static_cast<std::uint32_t>(spec.height));
    put16(out, 26, spec.planes);
    put16(out, 28, spec.bitCount);
    put32(out, 30, spec.compression);
    put32(out, 34, static_cast<std::uint32_t>(spec.pixelData.size()));
    put32(out, 38, static_cast<std::uint32_t>(spec.xPpm));
    put32(out, 42, static_cast<std::uint32_t>(spec.yPpm));
    put32(out, 46, spec.clrUsed);
    std::copy(spec.colourTable.begin(), spec.colourTable.end(), out.begin() + 54);
    std::copy(spec.pixelData.begin(), spec.pixelData.end(),
              out.begin() + 54 + static_cast<std::ptrdiff_t>(spec.colourTable.size()));
    return out;
}

Bytes makeRows(std::uint32_t bits, std::uint32_t width, std::uint32_t height,
               const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& value) {
    const std::uint32_t rowBytes = fileRowBytes(bits, width);
    Bytes out(static_cast<std::size_t>(rowBytes) * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = value(x, y);
            switch (bits) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1u) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 15u) << (x % 2 == 0 ? 4 : 0)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                // Other depths are stored as three bytes too, while the row length follows `bits`,
                // so only 24 fits here.
                default:
                    row[3 * x] = static_cast<std::uint8_t>(v);             // blue
                    row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);    // green
                    row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);   // red
                    break;
            }
        }
    }
    return out;
}

Bytes colourTable(const std::vector<std::uint32_t>& rgb) {
    Bytes out;
    for (std::uint32_t c : rgb) {
        // 0xFF8000 becomes 00 80 FF 00: blue, green, red and a zero byte.
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        out.push_back(0);
    }
    return out;
}

Bytes grayRamp(unsigned entries) {
    std::vector<std::uint32_t> rgb;
    for (unsigned i = 0; i < entries; ++i) {
        // Sixteen entries step by 17 and two give 0 and 255. A single entry is black, which avoids
        // dividing by zero.
        const std::uint32_t g = entries > 1 ? i * 255u / (entries - 1) : 0;
        rgb.push_back(g * 0x010101u);
    }
    return colourTable(rgb);
}

}  // namespace zrtest
