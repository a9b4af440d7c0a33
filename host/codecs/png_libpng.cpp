// SPDX-License-Identifier: MIT
// PNG through libpng. libpng reports errors by longjmp, so each step that
// may fail runs in a function of its own whose frame holds nothing that
// needs a destructor.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "codecs.h"
#include "platform/system_reason.h"

namespace zrhost {
namespace {

struct Messages {
    char text[256];
};

void onError(png_structp png, png_const_charp message) {
    auto* m = static_cast<Messages*>(png_get_error_ptr(png));
    (void)std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// What a pHYs chunk in metres says, as dots per inch.
struct Resolution {
    bool known = false;
    std::uint32_t xDpi = 0;
    std::uint32_t yDpi = 0;
};

// Reads the header, with the resolution of a pHYs chunk in metres, and sets
// the transforms to 8-bit gray or RGB. False on a libpng error.
bool readHeader(png_structp png, png_infop info, std::uint32_t* width, std::uint32_t* height,
                std::uint32_t* channels, int* passes, Resolution* resolution) {
    if (setjmp(png_jmpbuf(png))) return false;  // NOLINT(cert-err52-cpp): libpng reports errors by longjmp
    png_read_info(png, info);
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int depth = 0;
    int type = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    png_uint_32 xPpm = 0;
    png_uint_32 yPpm = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &xPpm, &yPpm, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        xPpm != 0 && yPpm != 0) {
        resolution->known = true;
        resolution->xDpi = dpiFromPpm(xPpm);
        resolution->yDpi = dpiFromPpm(yPpm);
    }
    png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    if (depth == 16) png_set_scale_16(png);
    png_set_strip_alpha(png);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = w;
    *height = h;
    *channels = png_get_channels(png, info);
    return true;
}

bool readRows(png_structp png, png_bytep pixels, std::uint32_t height, std::size_t rowBytes,
              int passes) {
    if (setjmp(png_jmpbuf(png))) return false;  // NOLINT(cert-err52-cpp): libpng reports errors by longjmp
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, pixels + y * rowBytes, nullptr);
    }
    return true;
}

bool writeHeader(png_structp png, png_infop info, std::FILE* file, const RowSource& rows) {
    if (setjmp(png_jmpbuf(png))) return false;  // NOLINT(cert-err52-cpp): libpng reports errors by longjmp
    png_init_io(png, file);
    // Fast: zlib's quickest level, matches by run length only, and one cheap
    // filter for every row (on photographs this is both faster and smaller
    // than level 1's usual matching).
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, rows.width, rows.height, 8,
                 rows.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    std::uint32_t xPpm = 0;
    std::uint32_t yPpm = 0;
    if (pngPpm(rows.xDpi, rows.yDpi, xPpm, yPpm)) png_set_pHYs(png, info, xPpm, yPpm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    return true;
}

bool writeRow(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;  // NOLINT(cert-err52-cpp): libpng reports errors by longjmp
    png_write_row(png, row);
    return true;
}

bool writeEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;  // NOLINT(cert-err52-cpp): libpng reports errors by longjmp
    png_write_end(png, info);
    return true;
}

}  // namespace

bool readPng(std::FILE* file, const std::string& name, Picture& picture, std::string& error) {
    Messages messages{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = name + ": not enough memory for libpng";
        return false;
    }
    png_init_io(png, file);
    // Pictures as large as a BMP file may hold, not libpng's default cap.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    int passes = 1;
    Resolution resolution;
    bool ok = readHeader(png, info, &width, &height, &channels, &passes, &resolution);
    if (ok && channels != 1 && channels != 3) {
        (void)std::snprintf(messages.text, sizeof messages.text, "%u channels after conversion", channels);
        ok = false;
    }
    std::string tooLarge;
    if (ok && !pictureFits(width, height, channels, name, tooLarge)) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = tooLarge;
        return false;
    }
    if (ok) {
        picture.width = width;
        picture.height = height;
        picture.channels = channels;
        picture.hasResolution = resolution.known;
        picture.xDpi = resolution.xDpi;
        picture.yDpi = resolution.yDpi;
        try {
            picture.pixels.assign(std::size_t{width} * height * channels, 0);
        } catch (const std::exception&) {
            (void)std::snprintf(messages.text, sizeof messages.text, "not enough memory for %ux%u", width, height);
            ok = false;
        }
    }
    ok = ok && readRows(png, picture.pixels.data(), height, std::size_t{width} * channels, passes);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) error = name + ": cannot read PNG: " + messages.text;
    return ok;
}

Written writePng(std::FILE* file, const std::string& name, const RowSource& rows,
                 ProgressCallback progress, std::string& error) {
    if (rows.width > 0x7fffffffu / rows.channels || rows.height > 0x7fffffffu) {
        error = name + ": too large for a PNG file";
        return Written::failed;
    }
    Messages messages{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = name + ": not enough memory for libpng";
        return Written::failed;
    }
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    Written result = Written::ok;
    if (!writeHeader(png, info, file, rows)) result = Written::failed;
    std::vector<std::uint8_t> row(std::size_t{rows.width} * rows.channels);
    for (std::uint32_t y = 0; result == Written::ok && y < rows.height; ++y) {
        rows.row(y, row.data());
        if (!writeRow(png, row.data())) {
            result = Written::failed;
        } else if (progress(rows.height, y + 1, 0) == 0) {
            result = Written::cancelled;
        }
    }
    if (result == Written::ok && !writeEnd(png, info)) result = Written::failed;
    png_destroy_write_struct(&png, &info);
    if (result == Written::failed) {
        const bool writeError = std::strstr(messages.text, "Write Error") != nullptr;
        error = "cannot write " + name + ": " + (writeError ? systemReason(errno) : std::string(messages.text));
    }
    return result;
}

}  // namespace zrhost
