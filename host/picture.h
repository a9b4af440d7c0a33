// Pictures as a person sees them, and the way between them and host images:
// expanding an image of any kind through its palette into gray or RGB
// pixels, writing those as PNG or PNM, reading PNG or PNM files, and
// building a host image of the fitting kind from a picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_host.h"

namespace zrhost {

// 8-bit gray (1 channel) or RGB (3 channels) pixels, top row first, rows
// packed without gaps.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;
    std::vector<std::uint8_t> pixels;
};

// The picture an image shows, respecting its row order and channel order:
// gray for kinds 0 (0 black, 1 white), 1 and 3 (through the palette), RGB
// for kinds 2 and 4 (through the palette) and 6.
Picture pictureOf(const Image& image);

// Whether a file name ends in .png, .ppm, .pgm or .pnm (any case).
bool isPictureName(const std::string& path);

// Writes by the extension: .png (gray or RGB PNG), .ppm (always RGB),
// .pgm (gray pictures only), .pnm (gray or RGB as the picture is). False,
// with `error` set, on failure.
bool writePicture(const std::string& path, const Picture& picture, std::string& error);

// Reads a PNG or PNM file into an RGB picture.
bool readPicture(const std::string& path, Picture& picture, std::string& error);

// The kind a picture is saved as: bilevel when only pure black and pure
// white occur, 8-bit gray when every pixel is gray, a 4-bit or 8-bit
// palette for at most 16 or 256 colours, else 24-bit.
std::uint32_t chooseKind(const Picture& picture);

// A host image in `layout` that shows `picture`, of the kind chooseKind
// picks: gray levels as pixel values for kind 3 (with the identity ramp as
// palette), the picture's colours in ascending order as the palette of
// kinds 2 and 4. Empty when the layout does not fit or memory is short.
Image imageOf(const Picture& picture, const Layout& layout, std::uint32_t xDpi,
              std::uint32_t yDpi);

// Makes an 8-bit gray image's pixel values its gray levels (and its palette
// the identity ramp), so that a save, which writes kind 3 with that ramp,
// shows the same picture. Other kinds are left as they are.
void grayLevelsAsValues(Image& image);

}  // namespace zrhost
