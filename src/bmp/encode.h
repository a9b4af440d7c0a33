// What the writer puts in a file: the per-kind settings, the colour table
// and both headers. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>

#include "bmp/layout.h"
#include "format_plugin.h"

namespace zr::bmp {

struct KindSettings {
    std::uint32_t bitsPerPixel;
    std::uint32_t colourTableBytes;  // 8, 64, 64, 1024, 1024 or 0
};

// The settings of a kind the writer saves; nothing for kind 5 and kinds
// above 6.
std::optional<KindSettings> writerSettings(std::uint32_t kind) noexcept;

// Whether a BMP file can hold the picture as the header fields describe it:
// width and height fit in the signed 32-bit biWidth and biHeight, and the
// BMP row length does not wrap.
bool formatHolds(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) noexcept;

// Whether rows go out straight from the image's memory: they already lie
// as the file's rows (FLAG_DWORD_ROWS and FLAG_BOTTOM_UP, and for
// KIND_RGB24 also FLAG_BGR_ORDER).
bool takesDirectPath(std::uint32_t kind, std::uint32_t flags) noexcept;

// The shape of the host's rows, as the writer reads them.
struct SourceRows {
    std::uint32_t kind;
    std::uint32_t width;
    std::uint32_t stride;
    std::uint32_t height;
    std::uint32_t flags;
};

// Whether the writer stays inside the height x stride bytes the record
// promises: the direct path reads height x rowLength bytes, and the channel
// reversal of red-green-blue rows 3 x width bytes of each row.
bool writerStaysInsideRows(const SourceRows& rows, std::uint32_t rowLength) noexcept;

// Fills `out` with the kind's colour table, colourTableBytes long: black and
// white for kind 0, the first 16 entries of `palette` for kinds 1 and 2, the
// gray ramp for kind 3, all 256 entries of `palette` for kind 4.
void buildColourTable(std::uint32_t kind, const RgbQuad* palette, std::uint8_t* out) noexcept;

struct Headers {
    std::uint8_t file[kFileHeaderBytes];
    std::uint8_t info[kInfoHeaderBytes];
};

// The size and resolution of the picture being saved.
struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t xDpi;
    std::uint32_t yDpi;
};

// Both headers of a bottom-up, uncompressed file of the picture. Sizes wrap modulo 2^32 as the fields do.
Headers buildHeaders(const Picture& picture, const KindSettings& settings,
                     std::uint32_t rowLength) noexcept;

}  // namespace zr::bmp
