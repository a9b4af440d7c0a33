// PNG for the Windows build, through stb (the Linux build uses libpng).
// stb encodes a whole picture in memory, so the rows are gathered first.
#include <cerrno>
#include <climits>
#include <vector>

#include "codecs.h"
#include "output.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace zrhost {
namespace {

// Carries the state of one encoding through stb's untyped context pointer. Once ok turns false it
// stays false.
struct Sink {
    std::FILE* file;
    bool ok;
};

// stb's write callback returns nothing, so a short write can be reported only through the Sink.
// Chunks arriving after a failure are dropped.
void put(void* context, void* data, int size) {
    auto* sink = static_cast<Sink*>(context);
    const auto n = static_cast<std::size_t>(size);
    if (sink->ok && std::fwrite(data, 1, n, sink->file) != n) sink->ok = false;
}

}  // namespace

// The two stb queries seek back to where they began, so the load after them decodes from the same
// byte. The picture is filled in only once decoding has succeeded.
bool readPng(std::FILE* file, const std::string& name, Picture& picture, std::string& error) {
    int w = 0;
    int h = 0;
    int fileChannels = 0;
    if (stbi_info_from_file(file, &w, &h, &fileChannels) == 0) {
        const char* why = stbi_failure_reason();
        error = name + ": cannot read PNG" + (why != nullptr ? std::string(": ") + why : "");
        return false;
    }
    // Gray and gray with alpha (1 or 2 channels) become 1 channel; RGB and RGBA (3 or 4) become 3.
    // The alpha samples do not reach the picture.
    const int channels = fileChannels <= 2 ? 1 : 3;
    // 16-bit samples are read whole and rounded to 8 bits here: stb itself
    // would cut them.
    const bool wide = stbi_is_16_bit_from_file(file) != 0;
    void* data = wide ? static_cast<void*>(stbi_load_from_file_16(file, &w, &h, &fileChannels, channels))
                      : static_cast<void*>(stbi_load_from_file(file, &w, &h, &fileChannels, channels));
    if (data == nullptr) {
        const char* why = stbi_failure_reason();
        error = name + ": cannot read PNG" + (why != nullptr ? std::string(": ") + why : "");
        return false;
    }
    picture.width = static_cast<std::uint32_t>(w);
    picture.height = static_cast<std::uint32_t>(h);
    picture.channels = static_cast<std::uint32_t>(channels);
    const std::size_t samples = std::size_t{picture.width} * picture.height * picture.channels;
    if (wide) {
        const auto* v = static_cast<const std::uint16_t*>(data);
        picture.pixels.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            // Adding 32767, half the divisor, rounds to nearest: 128 gives 65407 / 65535 = 0, 129
            // gives 65662 / 65535 = 1, and 65535 gives 255. The largest sum, 16744192, fits 32
            // bits.
            picture.pixels[i] = static_cast<std::uint8_t>((std::uint32_t{v[i]} * 255 + 32767) / 65535);
        }
    } else {
        const auto* v = static_cast<const std::uint8_t*>(data);
        picture.pixels.assign(v, v + samples);
    }
    stbi_image_free(data);
    return true;
}

// Progress counts the gathering of rows, and a callback result of 0 stops there, before stb has
// written a byte to the file.
Written writePng(std::FILE* file, const std::string& name, const RowSource& rows,
                 ProgressCallback progress, std::string& error) {
    if (rows.width == 0 || rows.height == 0) {
        error = name + ": a PNG file cannot hold an empty picture (" + std::to_string(rows.width) + "x" +
                std::to_string(rows.height) + "); use .ppm, .pgm or .pnm";
        return Written::failed;
    }
    const std::size_t rowBytes = std::size_t{rows.width} * rows.channels;
    // The empty picture was turned away above, so rows.width is not 0 as a divisor here.
    if (rows.width > INT_MAX / rows.channels || rows.height > INT_MAX / rows.width) {
        error = name + ": too large for a PNG file written by this build";
        return Written::failed;
    }
    std::vector<std::uint8_t> pixels(rowBytes * rows.height);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        rows.row(y, pixels.data() + y * rowBytes);
        if (progress(rows.height, y + 1, 0) == 0) return Written::cancelled;
    }
    Sink sink{file, true};
    const int encoded = stbi_write_png_to_func(put, &sink, static_cast<int>(rows.width),
                                               static_cast<int>(rows.height), static_cast<int>(rows.channels),
                                               pixels.data(), static_cast<int>(rowBytes));
    // stb can report success although the callback failed to write, so both results are checked. A
    // failed write takes its reason from errno, an encoding failure has a fixed text.
    if (encoded == 0 || !sink.ok) {
        error = "cannot write " + name + (sink.ok ? std::string(": PNG encoding failed") : ": " + systemReason(errno));
        return Written::failed;
    }
    return Written::ok;
}

}  // namespace zrhost
