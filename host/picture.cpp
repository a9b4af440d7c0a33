#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "stb_io.h"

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

std::uint32_t pixelValue(std::uint32_t kind, const std::uint8_t* row, std::uint32_t x) {
    switch (kind) {
        case KIND_BILEVEL: return (row[x / 8] >> (7 - x % 8)) & 1u;
        case KIND_GRAY4:
        case KIND_PALETTE4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu;
        default: return row[x];
    }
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

bool writeAll(const std::string& path, const std::string& header, const std::uint8_t* data,
              std::size_t bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + path;
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
              (bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        error = "cannot write " + path;
        (void)std::remove(path.c_str());
    }
    return ok;
}

Picture withChannels(const Picture& p, std::uint32_t channels) {
    if (p.channels == channels) return p;
    Picture out{p.width, p.height, channels, {}};
    const std::size_t count = std::size_t{p.width} * p.height;
    out.pixels.resize(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        if (channels == 3) {
            out.pixels[3 * i] = out.pixels[3 * i + 1] = out.pixels[3 * i + 2] = p.pixels[i];
        } else {
            out.pixels[i] = p.pixels[3 * i + 1];
        }
    }
    return out;
}

bool allGray(const Picture& p) {
    if (p.channels == 1) return true;
    const std::size_t count = std::size_t{p.width} * p.height;
    for (std::size_t i = 0; i < count; ++i) {
        if (!isGray(rgbAt(p, i))) return false;
    }
    return true;
}

}  // namespace

Picture pictureOf(const Image& image) {
    const ImageRecord& r = image.record();
    const bool gray = r.kind == KIND_BILEVEL || r.kind == KIND_GRAY4 || r.kind == KIND_GRAY8;
    Picture p{r.width, r.height, gray ? 1u : 3u, {}};
    p.pixels.resize(std::size_t{r.width} * r.height * p.channels);
    const bool bgr = (image.flags() & FLAG_BGR_ORDER) != 0;
    std::uint8_t* out = p.pixels.data();
    for (std::uint32_t y = 0; y < r.height; ++y) {
        const std::uint8_t* row = image.pictureRow(y);
        for (std::uint32_t x = 0; x < r.width; ++x) {
            if (r.kind == KIND_RGB24) {
                const std::uint8_t* px = row + std::size_t{3} * x;
                *out++ = bgr ? px[2] : px[0];
                *out++ = px[1];
                *out++ = bgr ? px[0] : px[2];
                continue;
            }
            const std::uint32_t v = pixelValue(r.kind, row, x);
            if (r.kind == KIND_BILEVEL) {
                *out++ = v != 0 ? 255 : 0;
            } else if (gray) {
                *out++ = r.palette[v].red;
            } else {
                *out++ = r.palette[v].red;
                *out++ = r.palette[v].green;
                *out++ = r.palette[v].blue;
            }
        }
    }
    return p;
}

bool isPictureName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == "png" || ext == "ppm" || ext == "pgm" || ext == "pnm";
}

bool writePicture(const std::string& path, const Picture& picture, std::string& error) {
    const std::string ext = lowerExtension(path);
    if (ext == "png") {
        if (picture.width == 0 || picture.height == 0) {
            error = path + ": a PNG file cannot hold an empty picture (" +
                    std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                    "); use .ppm, .pgm or .pnm";
            return false;
        }
        if (!writePng(path, picture.width, picture.height, picture.channels, picture.pixels.data())) {
            error = "cannot write PNG " + path;
            (void)std::remove(path.c_str());
            return false;
        }
        return true;
    }
    std::uint32_t channels = picture.channels;
    if (ext == "ppm") {
        channels = 3;
    } else if (ext == "pgm") {
        if (!allGray(picture)) {
            error = path + ": a colour picture does not fit a PGM file; use .ppm or .png";
            return false;
        }
        channels = 1;
    } else if (ext != "pnm") {
        error = path + ": unknown picture type; name it .png, .ppm, .pgm or .pnm";
        return false;
    }
    const Picture out = withChannels(picture, channels);
    const std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(out.width) + " " + std::to_string(out.height) +
                               "\n255\n";
    return writeAll(path, header, out.pixels.data(), out.pixels.size(), error);
}

bool readPicture(const std::string& path, Picture& picture, std::string& error) {
    if (!readRgb(path, picture.width, picture.height, picture.pixels, error)) return false;
    picture.channels = 3;
    return true;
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
