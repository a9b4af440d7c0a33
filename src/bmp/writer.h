// SPDX-License-Identifier: MIT
// The writer: saves a host image as an uncompressed, bottom-up BMP file.
#pragma once

#include <cstdint>

#include "format_plugin.h"

namespace zr::bmp {

// The slot of a kind (0 to 6) in the module's capability record as it
// stands: nonzero when the kind may be saved.
using CapabilitySlotFn = std::uint32_t (*)(std::uint32_t kind) noexcept;

// Reads the image's capability slot once, through `capabilitySlot`.
std::int32_t saveImage(const char* fileName, std::uint32_t* imagesWritten, const ImageHandle* image,
                       ProgressCallback progress, ZRF_HostValue userData,
                       CapabilitySlotFn capabilitySlot) noexcept;

}  // namespace zr::bmp
