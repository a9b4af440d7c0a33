// SPDX-License-Identifier: MIT
// Files the module writes, decoded by two independent BMP decoders
// (ImageMagick's convert and Pillow): every kind, odd widths, several host
// layouts, must come out as the source picture expanded through its
// colours (black and white for bilevel, the gray ramp for 8-bit gray).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kPython = "/usr/bin/python3";

// An RGB picture, top row first, three bytes per pixel.
struct Rgb {
    std::uint32_t width = 0, height = 0;
    Bytes pixels;
};

// Runs a shell command and returns its standard output; false when it fails.
bool runCapture(const std::string& command, Bytes& out) {
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the decoders are programs
    if (pipe == nullptr) return false;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + got);
    return pclose(pipe) == 0;
}

bool haveConvert() { return access(kConvert, X_OK) == 0; }
bool havePillow() {
    if (access(kPython, X_OK) != 0) return false;
    const std::string probe = std::string(kPython) + " -c 'import PIL.Image' >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;  // NOLINT(cert-env33-c): the decoder is a program
}

// Reads a header token of a PNM file.
std::string pnmToken(const Bytes& b, std::size_t& at) {
    while (at < b.size() && (std::isspace(b[at]) != 0 || b[at] == '#')) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
        } else {
            ++at;
        }
    }
    std::string token;
    while (at < b.size() && std::isspace(b[at]) == 0) token.push_back(static_cast<char>(b[at++]));
    return token;
}

// Decodes each file with ImageMagick, one run per file.
bool decodeWithConvert(const std::vector<std::string>& paths, std::vector<Rgb>& pictures) {
    pictures.clear();
    for (const std::string& path : paths) {
        Bytes ppm;
        if (!runCapture(std::string(kConvert) + " 'BMP:" + path + "' -depth 8 ppm:- 2>/dev/null", ppm)) return false;
        std::size_t at = 0;
        if (pnmToken(ppm, at) != "P6") return false;
        Rgb rgb;
        rgb.width = static_cast<std::uint32_t>(std::stoul(pnmToken(ppm, at)));
        rgb.height = static_cast<std::uint32_t>(std::stoul(pnmToken(ppm, at)));
        if (pnmToken(ppm, at) != "255") return false;
        ++at;  // the single white space after the maximum value
        rgb.pixels.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at), ppm.end());
        pictures.push_back(std::move(rgb));
    }
    return true;
}

// Decodes every file in one Pillow run: for each, "width height\n" and the
// RGB bytes.
bool decodeWithPillow(const std::vector<std::string>& paths, std::vector<Rgb>& pictures) {
    pictures.clear();
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "for name in sys.argv[1:]:\n"
        "    im = Image.open(name)\n"
        "    assert im.format == 'BMP'\n"
        "    im = im.convert('RGB')\n"
        "    sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n";
    std::string command = std::string(kPython) + " -c \"" + script + "\"";
    for (const std::string& path : paths) command += " '" + path + "'";
    Bytes out;
    if (!runCapture(command + " 2>/dev/null", out)) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Rgb rgb;
        rgb.width = static_cast<std::uint32_t>(std::stoul(pnmToken(out, at)));
        rgb.height = static_cast<std::uint32_t>(std::stoul(pnmToken(out, at)));
        ++at;
        const std::size_t bytes = static_cast<std::size_t>(rgb.width) * rgb.height * 3;
        if (at + bytes > out.size()) return false;
        rgb.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        at += bytes;
        pictures.push_back(std::move(rgb));
    }
    return at == out.size();
}

// A host image of `kind` in the layout `flags` gives, holding index (or
// 0xRRGGBB) value(x, y) at each pixel, y counted from the top.
void paint(OwnedImage& image, const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& value) {
    ImageRecord& r = image.record();
    const std::uint32_t flags = image.handle()->flags;
    std::memset(image.pixels(), 0, image.pixelBytes());
    for (std::uint32_t y = 0; y < r.height; ++y) {
        std::uint8_t* row = image.row((flags & FLAG_BOTTOM_UP) != 0 ? r.height - 1 - y : y);
        for (std::uint32_t x = 0; x < r.width; ++x) {
            const std::uint32_t v = value(x, y);
            switch (kindBits(r.kind)) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1u) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 15u) << (x % 2 == 0 ? 4 : 0)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                default: {
                    const bool bgr = (flags & FLAG_BGR_ORDER) != 0;
                    const std::size_t at = 3 * static_cast<std::size_t>(x);
                    row[at] = static_cast<std::uint8_t>(bgr ? v : v >> 16);
                    row[at + 1] = static_cast<std::uint8_t>(v >> 8);
                    row[at + 2] = static_cast<std::uint8_t>(bgr ? v >> 16 : v);
                }
            }
        }
    }
}

struct Source {
    std::uint32_t kind, width, height, flags;
};

// Builds the image and what a decoder must make of it.
Rgb expectedAndPaint(OwnedImage& image, const Source& s) {
    ImageRecord& r = image.record();
    for (unsigned i = 0; i < 256; ++i) {
        if (s.kind == KIND_GRAY4) {
            const auto g = static_cast<std::uint8_t>(255 - i * 16 % 256);
            r.palette[i] = RgbQuad{g, g, g, 0};
        } else {
            r.palette[i] = RgbQuad{static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 29 + 7), 0};
        }
    }
    const std::uint32_t mask = s.kind == KIND_RGB24 ? 0xFFFFFFu : (1u << kindBits(s.kind)) - 1u;
    auto value = [&](std::uint32_t x, std::uint32_t y) {
        if (s.kind == KIND_RGB24) return (x * 0x0B1F37u + y * 0x3D0501u + 0x102030u) & mask;
        return (x * 5u + y * 3u + x * y) & mask;
    };
    paint(image, value);
    Rgb rgb;
    rgb.width = s.width;
    rgb.height = s.height;
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::uint32_t v = value(x, y);
            std::uint8_t red = 0, green = 0, blue = 0;
            switch (s.kind) {
                case KIND_BILEVEL: red = green = blue = v != 0 ? 255 : 0; break;
                case KIND_GRAY8: red = green = blue = static_cast<std::uint8_t>(v); break;
                case KIND_RGB24:
                    red = static_cast<std::uint8_t>(v >> 16);
                    green = static_cast<std::uint8_t>(v >> 8);
                    blue = static_cast<std::uint8_t>(v);
                    break;
                default:
                    red = r.palette[v].red;
                    green = r.palette[v].green;
                    blue = r.palette[v].blue;
            }
            rgb.pixels.insert(rgb.pixels.end(), {red, green, blue});
        }
    }
    return rgb;
}

class WriterOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }

    using Decoder = bool (*)(const std::vector<std::string>&, std::vector<Rgb>&);

    // Saves every source, hands the files to `decode` and compares.
    void checkAll(const char* decoderName, Decoder decode) {
        const std::uint32_t kinds[] = {KIND_BILEVEL, KIND_GRAY4, KIND_PALETTE4, KIND_GRAY8, KIND_PALETTE8, KIND_RGB24};
        const std::uint32_t widths[] = {1, 3, 13, 37};
        const std::uint32_t layouts[] = {0, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER, FLAG_DWORD_ROWS};
        TempDir dir;
        std::vector<std::string> paths;
        std::vector<Rgb> expected;
        for (const std::uint32_t kind : kinds) {
            for (const std::uint32_t width : widths) {
                for (const std::uint32_t flags : layouts) {
                    const Source s{kind, width, 5, flags};
                    const std::uint32_t stride = (flags & FLAG_DWORD_ROWS) != 0 ? bmpRowBytes(kind, width)
                                                                                : (width * kindBits(kind) + 7) / 8;
                    OwnedImage image(kind, width, s.height, stride, flags);
                    expected.push_back(expectedAndPaint(image, s));
                    paths.push_back(dir.path("kind" + std::to_string(kind) + "_width" + std::to_string(width) +
                                             "_flags" + std::to_string(flags) + ".bmp"));
                    std::uint32_t written = 0;
                    ASSERT_EQ(ZRF_SaveImage(paths.back().c_str(), &written, image.handle(), nullptr, 0), RESULT_OK)
                        << paths.back();
                }
            }
        }
        std::vector<Rgb> decoded;
        ASSERT_TRUE(decode(paths, decoded)) << decoderName << " did not take every file";
        ASSERT_EQ(decoded.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(std::string(decoderName) + ": " + paths[i]);
            EXPECT_EQ(decoded[i].width, expected[i].width);
            EXPECT_EQ(decoded[i].height, expected[i].height);
            EXPECT_EQ(decoded[i].pixels, expected[i].pixels);
        }
    }
};

TEST_F(WriterOracle, ImageMagickDecodesTheSourcePicture) {
    if (!haveConvert()) GTEST_SKIP() << kConvert << " (ImageMagick) is not installed";
    checkAll("convert", decodeWithConvert);
}

TEST_F(WriterOracle, PillowDecodesTheSourcePicture) {
    if (!havePillow()) GTEST_SKIP() << kPython << " with Pillow is not installed";
    checkAll("Pillow", decodeWithPillow);
}

}  // namespace
