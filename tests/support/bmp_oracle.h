// SPDX-License-Identifier: MIT
// The tests' own statement of the facts the module computes: bits and
// colour-table sizes per kind, row lengths, the gray test and the
// resolution conversions. Written from the file format, not from the
// module's code, so that a fault there shows as a disagreement here.
// Header-only, so that the fuzz targets share it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "format_plugin.h"

namespace zrtest {

// Bits per pixel of a kind: 1, 4, 4, 8, 8, -, 24; 0 for kind 5 and above 6.
inline std::uint32_t kindBits(std::uint32_t kind) {
    switch (kind) {
        case KIND_BILEVEL: return 1;
        case KIND_GRAY4:
        case KIND_PALETTE4: return 4;
        case KIND_GRAY8:
        case KIND_PALETTE8: return 8;
        case KIND_RGB24: return 24;
        default: return 0;
    }
}

// Bytes of the colour table a saved file of the kind holds: 2, 16 or 256
// entries of 4 bytes for 1, 4 and 8 bits, none for 24 bits.
inline std::uint32_t kindTableBytes(std::uint32_t kind) {
    switch (kindBits(kind)) {
        case 1: return 8;
        case 4: return 64;
        case 8: return 1024;
        default: return 0;
    }
}

// The padded length of a file row of `bits` per pixel: the packed bytes,
// rounded up to whole 32-bit words (in unsigned 32-bit arithmetic).
inline std::uint32_t fileRowBytes(std::uint32_t bits, std::uint32_t width) {
    return ((width * bits + 7) / 8 + 3) / 4 * 4;
}
// The packed row length of a kind and width: (width x bits + 7) / 8.
inline std::uint32_t packedRowBytes(std::uint32_t kind, std::uint32_t width) {
    return (width * kindBits(kind) + 7) / 8;
}
// The BMP row length of a kind and width: ((width x bits + 7) / 8 + 3) / 4 x 4.
inline std::uint32_t bmpRowBytes(std::uint32_t kind, std::uint32_t width) {
    return fileRowBytes(kindBits(kind), width);
}

// Whether a colour table of `count` RGBQUAD entries is gray: the smallest
// and the largest of the three colour bytes of each entry are the same.
inline bool grayEntries(const std::uint8_t* entries, std::uint32_t count) {
    const std::uint8_t* end = entries + 4 * static_cast<std::size_t>(count);
    for (const std::uint8_t* e = entries; e != end; e += 4) {
        if (std::min({e[0], e[1], e[2]}) != std::max({e[0], e[1], e[2]})) return false;
    }
    return true;
}

// Pixels per metre to dots per inch as the format's double arithmetic
// states it: p x 0.025400000000000002 + 0.5, truncated toward zero, the
// signed result taken as unsigned.
inline std::uint32_t dpiOfPpm(std::int32_t ppm) {
    const double factor = std::bit_cast<double>(std::uint64_t{0x3F9A027525460AA7});
    const double sum = static_cast<double>(ppm) * factor + 0.5;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(sum));
}

// Dots per inch to pixels per metre: d x 39.370078740157474 + 0.5 in
// double, truncated to 64 bits, low 32 bits kept.
inline std::uint32_t ppmOfDpi(std::uint32_t dpi) {
    const double factor = std::bit_cast<double>(std::uint64_t{0x4043AF5EBD7AF5EB});
    const double sum = static_cast<double>(dpi) * factor + 0.5;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(sum)));
}

}  // namespace zrtest
