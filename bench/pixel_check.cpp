// SPDX-License-Identifier: MIT
#include "pixel_check.h"

#include <cstring>

namespace zrbench {
namespace {

// Refuses an index past the palette's end before touching `out`: with two entries, index 2 returns
// false, which expandRow reports as a pixel without colour.
bool fromPalette(const PixelView& view, std::uint32_t index, std::uint8_t* out) {
    if (index >= view.palette.size()) return false;
    const Rgb& c = view.palette[index];
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
    return true;
}

std::string at(const char* what, std::uint32_t x, std::uint32_t y) {
    return std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y);
}

}  // namespace

// The view borrows `pixels`, so the buffer must outlive it. The palette stays empty: for an Index
// format the caller fills it in afterwards, or expandRow fails at column 0.
PixelView PixelView::topDown(PixelFormat format, std::uint32_t width, std::uint32_t height,
                             const std::uint8_t* pixels, std::size_t stride) {
    PixelView v;
    v.format = format;
    v.width = width;
    v.height = height;
    v.top = pixels;
    v.rowStep = static_cast<std::ptrdiff_t>(stride);
    return v;
}

PixelView PixelView::bottomUp(PixelFormat format, std::uint32_t width, std::uint32_t height,
                              const std::uint8_t* pixels, std::size_t stride) {
    PixelView v = topDown(format, width, height, pixels, stride);
    // With height 0, `height - 1` would wrap around, so `top` then stays at `pixels`. For stride
    // 19 and height 3, `top` is pixels + 38 and the step -19, which puts row 2 at `pixels` itself.
    if (height > 0) v.top = pixels + stride * (height - 1);
    v.rowStep = -static_cast<std::ptrdiff_t>(stride);
    return v;
}

// `table` must hold 4 * entries bytes; the fourth byte of each entry is skipped.
std::vector<Rgb> paletteFromBgrx(const std::uint8_t* table, std::size_t entries) {
    std::vector<Rgb> out(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        out[i].blue = table[4 * i];
        out[i].green = table[4 * i + 1];
        out[i].red = table[4 * i + 2];
    }
    return out;
}

// `rgb` needs room for 3 * width bytes, and `y` must be below the height, which is not checked
// here. On false, the pixels left of the bad column are already written; on true, *badColumn is
// left as it was.
bool expandRow(const PixelView& view, std::uint32_t y, std::uint8_t* rgb,
               std::uint32_t* badColumn) {
    const std::uint8_t* row = view.top + static_cast<std::ptrdiff_t>(y) * view.rowStep;
    for (std::uint32_t x = 0; x < view.width; ++x) {
        std::uint8_t* out = rgb + 3 * static_cast<std::size_t>(x);
        bool ok = true;
        switch (view.format) {
            case PixelFormat::Index1:
                // Column 0 shifts by 7 and column 7 by 0, so the byte 0x80 gives index 1 at column
                // 0 and index 0 at the other seven.
                ok = fromPalette(view, (row[x / 8] >> (7 - x % 8)) & 1u, out);
                break;
            case PixelFormat::Index4:
                // Byte 0x23 holds columns 2 and 3: the even one shifts down to 2, the odd one is
                // masked to 3.
                ok = fromPalette(view, (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu, out);
                break;
            case PixelFormat::Index8:
                ok = fromPalette(view, row[x], out);
                break;
            case PixelFormat::Gray8:
                out[0] = out[1] = out[2] = row[x];
                break;
            case PixelFormat::Rgb24:
                std::memcpy(out, row + 3 * static_cast<std::size_t>(x), 3);
                break;
            case PixelFormat::Bgr24: {
                const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                break;
            }
            case PixelFormat::Rgba32: {
                const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                std::memcpy(out, p, 3);
                ok = p[3] == 255;
                break;
            }
            case PixelFormat::Bgra32: {
                const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                ok = p[3] == 255;
                break;
            }
        }
        if (!ok) {
            *badColumn = x;
            return false;
        }
    }
    return true;
}

std::string firstDifference(const PixelView& expected, const PixelView& got) {
    // Sizes must agree before any row is expanded, because both row buffers are sized from the
    // width of `expected`.
    if (expected.width != got.width || expected.height != got.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", not " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    }
    const std::size_t bytes = 3 * static_cast<std::size_t>(expected.width);
    std::vector<std::uint8_t> want(bytes), have(bytes);
    for (std::uint32_t y = 0; y < expected.height; ++y) {
        std::uint32_t x = 0;
        // A row is expanded whole before it is compared, so a pixel without colour is reported
        // even when a differing pixel lies to its left. If both views have one in the same row,
        // the reference's is named.
        if (!expandRow(expected, y, want.data(), &x)) return at("reference has no colour", x, y);
        if (!expandRow(got, y, have.data(), &x)) return at("no colour", x, y);
        if (std::memcmp(want.data(), have.data(), bytes) == 0) continue;
        // The row is known to differ, so this search stops at a column inside it.
        for (x = 0; x < expected.width; ++x) {
            if (std::memcmp(want.data() + 3 * static_cast<std::size_t>(x),
                            have.data() + 3 * static_cast<std::size_t>(x), 3) != 0) {
                break;
            }
        }
        return at("pixels differ", x, y);
    }
    // Also the result for two views of equal width and height 0, where no row is compared.
    return {};
}

}  // namespace zrbench
