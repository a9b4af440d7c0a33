// SPDX-License-Identifier: MIT
// What the codecs of every system share: the resolution's units, and the
// checks a picture passes before a reader takes memory for it.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "codecs.h"

namespace zrhost {

// Converts resolutions with integers only and decides whether a picture's size is acceptable
// before memory is taken for its pixels. An inch is 0.0254 m, hence the ratio 254 / 10000, with
// half the divisor added to round: 2835 pixels per metre give 725090 / 10000 = 72 dpi. pngPpm
// builds on the reverse conversion, and planPnmPicture on pictureFits.
std::uint32_t dpiFromPpm(std::uint32_t ppm) {
    return static_cast<std::uint32_t>((std::uint64_t{ppm} * 254 + 5000) / 10000);
}

// 72 dpi give 720127 / 254 = 2835. The result stays 64 bits wide because a large dpi exceeds 32.
std::uint64_t ppmFromDpi(std::uint32_t dpi) { return (std::uint64_t{dpi} * 10000 + 127) / 254; }

bool pngPpm(std::uint32_t xDpi, std::uint32_t yDpi, std::uint32_t& xPpm, std::uint32_t& yPpm) {
    const std::uint64_t x = ppmFromDpi(xDpi);
    const std::uint64_t y = ppmFromDpi(yDpi);
    // Tested before the casts narrow the values; 54546084 dpi is the last to pass. On false the
    // outputs are untouched.
    if (x == 0 || y == 0 || x > 0x7fffffffu || y > 0x7fffffffu) return false;
    xPpm = static_cast<std::uint32_t>(x);
    yPpm = static_cast<std::uint32_t>(y);
    return true;
}

bool pictureFits(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                 const std::string& name, std::string& error) {
    // The smaller of the two limits: 4294967295 with 64-bit sizes, 2147483647 with 32-bit ones. A
    // 40000x40000 picture passes in gray (1.6 billion bytes) but not in RGB (4.8 billion).
    constexpr std::uint64_t kLimit = SIZE_MAX / 2 < 0xFFFFFFFFu ? SIZE_MAX / 2 : 0xFFFFFFFFu;
    if (std::uint64_t{width} * height * channels <= kLimit) return true;
    error = name + ": a picture of " + std::to_string(width) + "x" + std::to_string(height) +
            " is larger than a BMP file can hold";
    return false;
}

bool planPnmPicture(const PnmHeader& header, std::uint64_t fileSize, const std::string& name,
                    Picture& picture, std::vector<std::uint8_t>& scale, std::string& error) {
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0) {
        error = name + ": an empty picture (" + size + ")";
        return false;
    }
    const std::uint64_t samples = std::uint64_t{width} * height * header.channels;
    // PBM rows end on a whole byte, so 10x3 needs 2 x 3 = 6 bytes; samples above 255 take two
    // bytes each.
    const std::uint64_t rawBytes = header.bitmap ? static_cast<std::uint64_t>((width + 7) / 8) * height
                                                 : samples * (header.maxval > 255 ? 2 : 1);
    if (rawBytes > fileSize) {
        error = name + ": the file ends inside its pixels (" + std::to_string(fileSize) + " bytes for a " + size +
                " picture)";
        return false;
    }
    if (!pictureFits(width, height, header.channels, name, error)) return false;
    try {
        picture.pixels.assign(static_cast<std::size_t>(samples), 0);
        // One entry more than maxval, so that maxval itself is a valid index.
        scale.resize(std::size_t{header.maxval} + 1);
    } catch (const std::exception&) {
        error = name + ": not enough memory for a picture of " + size;
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.channels = header.channels;
    const std::uint32_t maxval = header.maxval;
    for (std::uint32_t v = 0; v <= maxval; ++v) {
        // Half of maxval rounds to the nearest: 512 of 1023 gives 131071 / 1023 = 128. maxval is
        // the divisor and must not be 0.
        scale[v] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + maxval / 2) / maxval);
    }
    return true;
}

}  // namespace zrhost
