// SPDX-License-Identifier: MIT
// The reader: loads the picture of a BMP file into an image the host
// allocates.
#pragma once

#include <cstdint>

#include "format_plugin.h"

namespace zr::bmp {

std::int32_t readImage(ImageHandle** image, const HostAllocTable* allocTable, const char* fileName,
                       std::uint32_t hostArg1, std::uint32_t hostArg2, ProgressCallback progress,
                       std::uint32_t userData) noexcept;

}  // namespace zr::bmp
