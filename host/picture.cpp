// SPDX-License-Identifier: MIT
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>

#include "platform/input_files.h"
#include "platform/system_reason.h"

namespace zrhost {
namespace {

std::string lowerExtension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void storeValue(std::uint32_t kind, std::uint8_t* row, std::uint32_t x, std::uint32_t value) {
    switch (kind) {
        case KIND_BILEVEL:
            row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (value << (7 - x % 8)));
            break;
        case KIND_GRAY4:
        case KIND_PALETTE4:
            row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (value << (x % 2 == 0 ? 4 : 0)));
            break;
        default: row[x] = static_cast<std::uint8_t>(value);
    }
}

std::uint32_t rgbAt(const Picture& p, std::size_t i) {
    if (p.channels == 1) return 0x010101u * p.pixels[i];
    const std::uint8_t* px = &p.pixels[i * 3];
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

bool isGray(std::uint32_t rgb) {
    return (rgb >> 16) == ((rgb >> 8) & 0xFF) && (rgb & 0xFF) == ((rgb >> 8) & 0xFF);
}

bool isGray(const RgbQuad& q) { return q.red == q.green && q.green == q.blue; }

}  // namespace

const RgbQuad kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

bool lighterFirst(const RgbQuad colours[2]) {
    auto light = [](const RgbQuad& q) { return 299 * q.red + 587 * q.green + 114 * q.blue; };
    return light(colours[0]) > light(colours[1]);
}

void invertBits(Image& image) {
    const ImageRecord& r = image.record();
    if (r.kind != KIND_BILEVEL || r.width == 0) return;
    const std::size_t bytes = (std::size_t{r.width} + 7) / 8;
    const auto last = static_cast<std::uint8_t>(0xFFu << ((8 - r.width % 8) % 8));
    for (std::uint32_t y = 0; y < r.height; ++y) {
        std::uint8_t* row = image.pictureRow(y);
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
        row[bytes - 1] &= last;
    }
}

PictureRows::PictureRows(const Picture& picture) : picture_(picture) {
    width = picture.width;
    height = picture.height;
    channels = picture.channels;
    if (picture.hasResolution) {
        xDpi = picture.xDpi;
        yDpi = picture.yDpi;
    }
}

void PictureRows::row(std::uint32_t y, std::uint8_t* out) const {
    const std::size_t bytes = std::size_t{width} * channels;
    std::memcpy(out, picture_.pixels.data() + y * bytes, bytes);
}

ImageRows::ImageRows(const Image& image, const RgbQuad bilevel[2], std::uint32_t wanted)
    : image_(image), kind_(image.record().kind), bgr_((image.flags() & FLAG_BGR_ORDER) != 0) {
    const ImageRecord& r = image.record();
    width = r.width;
    height = r.height;
    xDpi = r.xDpi;
    yDpi = r.yDpi;
    const bool gray = kind_ == KIND_GRAY4 || kind_ == KIND_GRAY8 ||
                      (kind_ == KIND_BILEVEL && isGray(bilevel[0]) && isGray(bilevel[1]));
    channels = wanted != 0 ? wanted : (gray ? 1 : 3);
    if (kind_ == KIND_BILEVEL) {
        auto is = [](const RgbQuad& q, std::uint8_t v) { return q.red == v && q.green == v && q.blue == v; };
        if (is(bilevel[0], 0) && is(bilevel[1], 255)) pbmFlip_ = 0xFF;
        if (is(bilevel[0], 255) && is(bilevel[1], 0)) pbmFlip_ = 0x00;
    }
    if (kind_ == KIND_RGB24) return;
    const std::uint32_t bits = ZRF_KIND_BITS(kind_);
    if (bits == 0 || bits > 8) return;  // no kind the module hands out
    perByte_ = 8 / bits;
    const std::size_t step = std::size_t{perByte_} * channels;
    expand_.resize(256 * step);
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t i = 0;
        for (int shift = 8 - static_cast<int>(bits); shift >= 0; shift -= static_cast<int>(bits), ++i) {
            const std::uint32_t v = (b >> shift) & mask;  // the leftmost pixel in the high bits
            const RgbQuad& q = kind_ == KIND_BILEVEL ? bilevel[v] : r.palette[v];
            std::uint8_t* o = &expand_[std::size_t{b} * step + std::size_t{i} * channels];
            if (channels == 1) {
                o[0] = q.red;
            } else {
                o[0] = q.red;
                o[1] = q.green;
                o[2] = q.blue;
            }
        }
    }
}

void ImageRows::row(std::uint32_t y, std::uint8_t* out) const {
    const std::uint8_t* src = image_.pictureRow(y);
    if (kind_ == KIND_RGB24) {
        if (channels == 1) {
            for (std::uint32_t x = 0; x < width; ++x) out[x] = src[3 * x + 1];
        } else if (!bgr_) {
            std::memcpy(out, src, std::size_t{width} * 3);
        } else {
            for (std::uint32_t x = 0; x < width; ++x, src += 3, out += 3) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
            }
        }
        return;
    }
    const std::size_t step = std::size_t{perByte_} * channels;
    const std::uint32_t full = width / perByte_;
    const std::uint8_t* table = expand_.data();
    for (std::uint32_t i = 0; i < full; ++i, out += step) std::memcpy(out, table + src[i] * step, step);
    if (const std::uint32_t rest = width % perByte_; rest != 0) {
        std::memcpy(out, table + src[full] * step, std::size_t{rest} * channels);
    }
}

bool ImageRows::pbmRow(std::uint32_t y, std::uint8_t* out) const {
    if (pbmFlip_ < 0 || width == 0) return false;
    const std::uint8_t* src = image_.pictureRow(y);
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    const auto flip = static_cast<std::uint8_t>(pbmFlip_);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = src[i] ^ flip;
    out[bytes - 1] &= static_cast<std::uint8_t>(0xFFu << ((8 - width % 8) % 8));
    return true;
}

bool ImageRows::allGray() const {
    if (channels == 1) return true;
    std::vector<std::uint8_t> row(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        this->row(y, row.data());
        for (std::size_t i = 0; i < row.size(); i += 3) {
            if (row[i] != row[i + 1] || row[i + 1] != row[i + 2]) return false;
        }
    }
    return true;
}

Signature fileSignature(const std::string& path) {
    std::string notRegular;
    std::FILE* f = openInput(path, notRegular);
    if (f == nullptr) return Signature::none;
    unsigned char magic[8] = {};
    const std::size_t n = std::fread(magic, 1, sizeof magic, f);
    (void)std::fclose(f);
    if (n == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return Signature::png;
    if (n >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') return Signature::pnm;
    if (n >= 2 && magic[0] == 'B' && magic[1] == 'M') return Signature::bmp;
    return Signature::none;
}

PictureType pictureType(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "png") return PictureType::png;
    if (ext == "pbm") return PictureType::pbm;
    if (ext == "pgm") return PictureType::pgm;
    if (ext == "ppm") return PictureType::ppm;
    if (ext == "pnm") return PictureType::pnm;
    return PictureType::none;
}

Written writePicture(std::FILE* file, const std::string& name, PictureType type,
                     const RowSource& rows, bool plain, ProgressCallback progress,
                     std::string& error) {
    switch (type) {
        case PictureType::png:
            if (rows.width == 0 || rows.height == 0) {
                error = name + ": a PNG file cannot hold an empty picture (" + std::to_string(rows.width) + "x" +
                        std::to_string(rows.height) + "); use .ppm, .pgm or .pnm";
                return Written::failed;
            }
            return writePng(file, name, rows, progress, error);
        case PictureType::pbm: return writePnm(file, name, plain ? '1' : '4', rows, progress, error);
        case PictureType::pgm: return writePnm(file, name, plain ? '2' : '5', rows, progress, error);
        case PictureType::ppm: return writePnm(file, name, plain ? '3' : '6', rows, progress, error);
        default: error = name + ": no picture type of that name"; return Written::failed;
    }
}

bool readPicture(const std::string& path, Picture& picture, std::string& error) {
    std::string notRegular;
    std::FILE* f = openInput(path, notRegular);
    if (f == nullptr) {
        error = "cannot read " + path + ": " + (notRegular.empty() ? systemReason(errno) : notRegular);
        return false;
    }
    unsigned char magic[8] = {};
    const std::size_t n = std::fread(magic, 1, sizeof magic, f);
    bool ok = false;
    const std::uint64_t size = fileLength(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        error = "cannot read " + path + ": " + systemReason(errno);
    } else if (n == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        ok = readPng(f, path, picture, error);
    } else if (n >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
        ok = readPnm(f, size, path, picture, error);
    } else {
        error = path + (n == 0 ? ": an empty file" : ": neither a PNG nor a PNM (PBM, PGM, PPM) picture");
    }
    (void)std::fclose(f);
    return ok;
}

std::uint32_t chooseKind(const Picture& picture) {
    const std::size_t count = std::size_t{picture.width} * picture.height;
    bool bilevel = true;
    bool gray = true;
    std::map<std::uint32_t, bool> colours;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t rgb = rgbAt(picture, i);
        bilevel = bilevel && (rgb == 0 || rgb == 0xFFFFFFu);
        gray = gray && isGray(rgb);
        if (colours.size() <= 256) colours[rgb] = true;
        if (!bilevel && !gray && colours.size() > 256) break;  // 24-bit, whatever follows
    }
    if (bilevel) return KIND_BILEVEL;
    if (gray) return KIND_GRAY8;
    if (colours.size() <= 16) return KIND_PALETTE4;
    if (colours.size() <= 256) return KIND_PALETTE8;
    return KIND_RGB24;
}

Image imageOf(const Picture& picture, const Layout& layout, std::uint32_t xDpi,
              std::uint32_t yDpi) {
    const std::uint32_t kind = chooseKind(picture);
    Image image = Image::create(kind, picture.width, picture.height, layout, xDpi, yDpi);
    if (!image) return image;
    ImageRecord& r = image.record();

    std::map<std::uint32_t, std::uint32_t> index;  // colour -> palette entry
    if (kind == KIND_GRAY8) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            r.palette[i] = RgbQuad{level, level, level, 0};
        }
    } else if (kind == KIND_PALETTE4 || kind == KIND_PALETTE8) {
        const std::size_t count = std::size_t{picture.width} * picture.height;
        for (std::size_t i = 0; i < count; ++i) index[rgbAt(picture, i)] = 0;
        std::uint32_t next = 0;
        for (auto& [rgb, entry] : index) {
            entry = next;
            r.palette[next++] = RgbQuad{static_cast<std::uint8_t>(rgb & 0xFF),
                                        static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                                        static_cast<std::uint8_t>(rgb >> 16), 0};
        }
    }

    const bool bgr = (layout.flags & FLAG_BGR_ORDER) != 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = image.pictureRow(y);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint32_t rgb = rgbAt(picture, std::size_t{y} * picture.width + x);
            switch (kind) {
                case KIND_BILEVEL: storeValue(kind, row, x, rgb != 0 ? 1 : 0); break;
                case KIND_GRAY8: storeValue(kind, row, x, rgb & 0xFF); break;
                case KIND_PALETTE4:
                case KIND_PALETTE8: storeValue(kind, row, x, index[rgb]); break;
                default: {
                    std::uint8_t* px = row + std::size_t{3} * x;
                    const auto red = static_cast<std::uint8_t>(rgb >> 16);
                    const auto blue = static_cast<std::uint8_t>(rgb & 0xFF);
                    px[0] = bgr ? blue : red;
                    px[1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
                    px[2] = bgr ? red : blue;
                }
            }
        }
    }
    return image;
}

void grayLevelsAsValues(Image& image) {
    ImageRecord& r = image.record();
    if (r.kind != KIND_GRAY8) return;
    std::uint8_t level[256];
    for (int i = 0; i < 256; ++i) level[i] = r.palette[i].red;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        std::uint8_t* row = image.pictureRow(y);
        for (std::uint32_t x = 0; x < r.width; ++x) row[x] = level[row[x]];
    }
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        r.palette[i] = RgbQuad{v, v, v, 0};
    }
}

}  // namespace zrhost
