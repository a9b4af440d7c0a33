// SPDX-License-Identifier: MIT
#include "bmp_look.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "platform/input_files.h"
#include "platform/system_reason.h"

namespace zrhost {
namespace {

// Assembles the value byte by byte, low byte first, so it depends neither on the host's byte order
// nor on the alignment of p. The bytes 42 4D give 0x4D42. The caller must have made sure that two
// bytes are there.
std::uint32_t u16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | (u16(p + 2) << 16); }
// Keeps the sign of the stored field: FF FF FF FF reads as -1, which is how a negative height
// reaches the checks in lookAtBmp.
std::int32_t s32(const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); }

// Size 40 has no case because lookAtBmp words that one itself and calls this only for other sizes.
std::string headerName(std::uint32_t size) {
    switch (size) {
        case 12: return "an OS/2 1.x header (12 bytes)";
        case 52: return "a V2 header (52 bytes)";
        case 56: return "a V3 header (56 bytes)";
        case 108: return "a V4 header (108 bytes)";
        case 124: return "a V5 header (124 bytes)";
        default:
            if (size == 16 || size == 64) return "an OS/2 2.x header (" + std::to_string(size) + " bytes)";
            return "an unknown header size of " + std::to_string(size) + " bytes";
    }
}

std::string compressionName(std::uint32_t c) {
    switch (c) {
        case 1: return "RLE8 compression";
        case 2: return "RLE4 compression";
        case 3: return "bit-field masks (BI_BITFIELDS)";
        case 4: return "JPEG compression";
        case 5: return "PNG compression";
        case 6: return "alpha bit-field masks";
        default: return "compression " + std::to_string(c);
    }
}

}  // namespace

// Checks in widening steps, so that no field is read before n is known to cover it: 2 bytes for
// the signature, 18 to reach the header size, then the header itself. The first three failures
// return at once; after them the colours and the reason are found independently, so a file can
// have both.
BmpLook lookAtBmp(const std::uint8_t* head, std::size_t n, std::uint64_t fileSize) {
    BmpLook look;
    if (n < 2 || head[0] != 'B' || head[1] != 'M') {
        char seen[16] = "nothing";
        if (n >= 2) (void)std::snprintf(seen, sizeof seen, "%02X %02X", head[0], head[1]);
        look.reason = std::string("no BMP signature (the file starts with ") + seen + ", not 42 4D \"BM\")";
        return look;
    }
    if (n < 18) {
        look.reason = "the file ends inside its file header (" + std::to_string(fileSize) + " bytes)";
        return look;
    }
    const std::uint32_t headerSize = u32(head + 14);
    const bool core = headerSize == 12;  // OS/2 1.x: 16-bit sizes, no compression field
    // The file header takes 14 bytes, so a 12-byte header ends at 26 and a 40-byte one at 54.
    // Sizes 13 to 39 other than 16 stop here, since the field offsets used below would not fit
    // them.
    if (n < (core ? 26u : 54u) || headerSize < 12 || (headerSize > 12 && headerSize < 40 && headerSize != 16)) {
        look.reason = headerSize == 40 ? "the file ends inside its 40-byte header (" + std::to_string(fileSize) + " bytes)"
                                       : headerName(headerSize) + "; only the 40-byte header is read";
        return look;
    }
    const std::int32_t width = core ? static_cast<std::int32_t>(u16(head + 18)) : s32(head + 18);
    const std::int32_t height = core ? static_cast<std::int32_t>(u16(head + 20)) : s32(head + 22);
    const std::uint32_t bits = u16(head + (core ? 24 : 28));
    const std::uint32_t compression = core || headerSize == 16 ? 0 : u32(head + 30);
    const std::uint32_t offset = u32(head + 10);
    const std::size_t table = 14 + headerSize;
    // The two colours, where the table holds both and ends before the pixels.
    const std::uint32_t used = headerSize == 40 ? u32(head + 46) : 0;
    // A used count of 0 stands for the full table, two entries at 1 bit, so only a count of 1
    // rules the pair out. With a 40-byte header the table starts at 54, so the pixel offset and n
    // must both reach 62.
    if (headerSize == 40 && bits == 1 && used != 1 && offset >= table + 8 && n >= table + 8) {
        for (std::size_t i = 0; i < 2; ++i) {
            const std::uint8_t* q = &head[table + 4 * i];
            look.colours[i] = RgbQuad{q[0], q[1], q[2], 0};
        }
        look.hasColours = true;
    }
    // Everything unusual at once: a V5 header often comes with bit fields.
    std::string what;
    // Joins the parts with commas, for example "a V5 header (124 bytes), 32 bits per pixel,
    // bit-field masks (BI_BITFIELDS)".
    auto add = [&](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if (headerSize != 40) add(headerName(headerSize));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) add(std::to_string(bits) + " bits per pixel");
    if (compression != 0) add(compressionName(compression));
    if (!what.empty()) {
        look.reason = what + "; the module reads the 40-byte header, 1, 4, 8 and 24 bits per pixel, "
                             "uncompressed";
    } else if (width <= 0 || height == 0) {
        look.reason = "a size of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    } else {
        // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8
        // words, so 32 bytes. The 64-bit arithmetic holds the largest width, and bits is 1, 4, 8
        // or 24 here because anything else has already filled what.
        const std::uint64_t rowBytes = (std::uint64_t{bits} * static_cast<std::uint32_t>(width) + 31) / 32 * 4;
        // A negative height marks rows stored top first and counts by its magnitude. It is widened
        // before the negation because the lowest 32-bit value has no positive counterpart.
        const std::uint64_t rows = height < 0 ? 0 - static_cast<std::int64_t>(height) : height;
        const std::uint64_t needed = std::uint64_t{offset} + rowBytes * rows;
        if (fileSize < needed) {
            look.reason = "the file is " + std::to_string(fileSize) + " bytes, shorter than its rows (" +
                          std::to_string(needed) + " bytes to the end of the last row)";
        }
    }
    return look;
}

BmpLook lookAtBmpFile(const std::string& path) {
    std::string notRegular;
    std::FILE* f = openInput(path, notRegular);
    if (f == nullptr) return {};
    // 256 bytes cover everything lookAtBmp reads, which ends at byte 62 with the second colour.
    // The array is zeroed, but n still carries the number of bytes really read.
    std::uint8_t head[256] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::uint64_t size = UINT64_MAX;  // unknown: no length check
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        if (end > 0) size = static_cast<std::uint64_t>(end);
    }
    (void)std::fclose(f);
    return lookAtBmp(head, n, size);
}

std::string fileReason(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // errno is taken straight after the failed stat, before another call can change it.
        return errno == ENOENT ? "no such file" : systemReason(errno);
    }
    if (S_ISDIR(info.st_mode)) return "a folder, not a file";
    std::string notRegular;
    std::FILE* f = openInput(path, notRegular);
    if (f == nullptr) {
        // A filled notRegular explains the failure better than errno, so it is tried first.
        if (!notRegular.empty()) return notRegular;
        return errno == EACCES ? "permission denied" : systemReason(errno);
    }
    // Reading one byte tells an empty file from one with content. The result stays an int so that
    // a byte of 0xFF is not mistaken for EOF.
    const int c = std::fgetc(f);
    (void)std::fclose(f);
    return c == EOF ? "an empty file" : "";
}

}  // namespace zrhost
