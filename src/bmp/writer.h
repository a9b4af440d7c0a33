// The writer: saves a host image as an uncompressed, bottom-up BMP file.
#pragma once

#include <cstdint>

#include "format_plugin.h"

namespace zr::bmp {

// Consults the module's capability record once, for the image's kind.
std::int32_t saveImage(const char* fileName, std::uint32_t* imagesWritten, const ImageHandle* image,
                       ProgressCallback progress, std::uint32_t userData) noexcept;

}  // namespace zr::bmp
