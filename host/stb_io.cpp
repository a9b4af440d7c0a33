/*
 * Moves whole pictures between 8-bit pixels in memory and files named by path, with stb doing the
 * coding. Writing and reading are independent calls that share no state. Both report failure by
 * returning false; the reader adds a text that includes stb's reason when there is one.
 */
#include "stb_io.h"

#include <climits>

// stb's implementations live in this one file. Only PNG and PNM are decoded,
// so that BMP files always go through the module.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_PNM
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace zrhost {

bool writePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              std::uint32_t channels, const std::uint8_t* pixels) {
    // Bounds the row length and the height before they are narrowed to int, the type stb takes.
    if (width == 0 || height == 0 || width > INT_MAX / channels || height > INT_MAX) return false;
    const int rowBytes = static_cast<int>(width * channels);
    return stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height),
                          static_cast<int>(channels), pixels, rowBytes) != 0;
}

bool readRgb(const std::string& path, std::uint32_t& width, std::uint32_t& height,
             std::vector<std::uint8_t>& pixels, std::string& error) {
    int w = 0;
    int h = 0;
    int fileChannels = 0;
    // The final 3 makes stb convert gray or alpha pictures to RGB, so the buffer holds width *
    // height * 3 bytes whatever fileChannels says.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &fileChannels, 3);
    if (data == nullptr) {
        const char* why = stbi_failure_reason();
        error = "cannot read picture " + path + (why != nullptr ? std::string(": ") + why : "");
        return false;
    }
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    pixels.assign(data, data + std::size_t{width} * height * 3);
    stbi_image_free(data);
    return true;
}

}  // namespace zrhost
