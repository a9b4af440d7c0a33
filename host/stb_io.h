// The picture files the host reads and writes through stb's header-only
// image libraries (Debian's libstb-dev): PNG out, PNG and PNM in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrhost {

// Writes 8-bit gray (channels 1) or RGB (channels 3) pixels, top row first.
bool writePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              std::uint32_t channels, const std::uint8_t* pixels);

// Reads a PNG or PNM file as RGB pixels, top row first.
bool readRgb(const std::string& path, std::uint32_t& width, std::uint32_t& height,
             std::vector<std::uint8_t>& pixels, std::string& error);

}  // namespace zrhost
