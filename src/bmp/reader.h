// SPDX-License-Identifier: MIT
// The reader: loads the picture of a BMP file into an image the host
// allocates.
#pragma once

#include <cstdint>

#include "format_plugin.h"

namespace zr::bmp {

std::int32_t readImage(ImageHandle** image, const HostAllocTable* allocTable, const char* fileName,
                       ZRF_HostValue hostArg1, ZRF_HostValue hostArg2, ProgressCallback progress,
                       ZRF_HostValue userData) noexcept;

}  // namespace zr::bmp
