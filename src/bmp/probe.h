// SPDX-License-Identifier: MIT
// src/bmp/: the BMP codec, the probe, the header reader and the image
// description (this header), the reader and the writer, over pure rules
// of the format (layout.h, header_rules.h, plans.h, rows.h, encode.h).
// May use the file layer (src/platform/platform.h, guards.h,
// copy_bytes.h) and the public header; never the interface above it, nor
// a system's own headers.
//
// The probe, the header reader and the image description: the parts of the
// codec that open a file to look at its headers and colour table only.
#pragma once

#include <cstdint>

#include "format_plugin.h"

namespace zr::bmp {

// Is this a BMP file the module reads? Fills `fileInfo` on RESULT_OK only.
std::int32_t getFileInfo(const char* fileName, FileInfo* fileInfo) noexcept;

// Runs the probe, then reads the info header into `infoCopy` (40 bytes) and
// the colour table into `palette` (1024 bytes: the first 64 for 4-bit files,
// all for 8-bit files, none otherwise), and writes the image kind over the
// bit count in bytes 14-15 of the copy.
std::int32_t readBmpHeader(const char* fileName, std::uint8_t* infoCopy,
                           std::uint8_t* palette) noexcept;

// The same, giving also the bit count the file stores, which the kind
// replaces in the copy: what a later open of the name is checked against.
std::int32_t readBmpHeader(const char* fileName, std::uint8_t* infoCopy, std::uint8_t* palette,
                           std::uint16_t* bitCount) noexcept;

// Kind, size and resolution of the picture. Fills `imageInfo` on RESULT_OK
// only.
std::int32_t getImageInfo(const char* fileName, ImageInfo* imageInfo) noexcept;

}  // namespace zr::bmp
