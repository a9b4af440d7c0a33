// SPDX-License-Identifier: MIT
// Recognising and classifying BMP files, and converting resolutions: the
// decisions the probe and the header reader make on bytes already read.
// Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>

namespace zr::bmp {

// The probe's tests on the 14-byte file header and the 40-byte info header:
// signature "BM", header size 40, no compression. RESULT_OK or
// RESULT_BAD_FORMAT.
std::int32_t checkProbeHeaders(const std::uint8_t* fileHeader, const std::uint8_t* infoHeader) noexcept;

// Bytes of the colour table that the header reader reads for a bit count:
// 0 for 1 and 24 bits, 64 for 4, 1024 for 8; nothing for any other count.
std::optional<std::uint32_t> colourTableBytes(std::uint16_t bitCount) noexcept;

// True when the info header and colour table that a later open of a file
// read, as they lie in the file, are those the header reader classified:
// `infoHeader` equals the reader's copy `infoCopy` byte for byte, but for
// the bit count, where the copy holds the kind and the file `bitCount`, the
// count the reader read; `table` (colourTableBytes(bitCount) bytes) equals
// the start of `palette`. False for a bit count the reader refuses.
bool matchesClassified(const std::uint8_t* infoHeader, const std::uint8_t* table,
                       const std::uint8_t* infoCopy, const std::uint8_t* palette,
                       std::uint16_t bitCount) noexcept;

// True when every one of `count` RGBQUAD entries has blue = green = red.
bool isGrayPalette(const std::uint8_t* entries, std::uint32_t count) noexcept;

// The image kind of an accepted bit count, given the colour table that
// colourTableBytes asked for (unused at 1 and 24 bits).
std::uint32_t classifyKind(std::uint16_t bitCount, const std::uint8_t* palette) noexcept;

// The number of rows of a signed biHeight: its absolute value, 2^31 for
// the most negative height.
std::uint32_t absoluteHeight(std::int32_t biHeight) noexcept;

// Bytes per pixel, rounded up, of the files of a kind: 3 for 24-bit files,
// 1 for every other kind.
std::uint32_t depthBytesOfKind(std::uint32_t kind) noexcept;

// Pixels per metre to dots per inch: p x 0.0254 + 0.5, truncated toward
// zero; exactly (127 p + 2500) / 5000 in 64-bit integers.
std::int32_t ppmToDpi(std::int32_t pixelsPerMetre) noexcept;

// Dots per inch to pixels per metre: the nearest integer to d x 100 / 2.54,
// floor((d x 10000 + 127) / 254), reduced to its low 32 bits.
std::uint32_t dpiToPpm(std::uint32_t dotsPerInch) noexcept;

// What the probe and the reader take from the header reader's copy of the
// info header, decoded once.
struct DecodedHeader {
    std::uint32_t kind;    // from the kind code the header reader stored
    std::uint32_t width;   // biWidth as stored
    std::uint32_t height;  // rows: absoluteHeight of biHeight
    bool bottomRowFirst;   // biHeight is positive
    std::uint32_t xDpi;    // ppmToDpi of biXPelsPerMeter, as unsigned
    std::uint32_t yDpi;
};
DecodedHeader decodeInfoCopy(const std::uint8_t* infoCopy) noexcept;

}  // namespace zr::bmp
