// SPDX-License-Identifier: MIT
// The module's reader against independent BMP encoders and decoders:
// ImageMagick, Pillow and netpbm write a small picture at 1, 4, 8 and 24
// bits; each file is also turned top-down (biHeight negated, rows reversed),
// since none of the tools writes top-down files. The module loads every
// file into images of three layouts, and its pixels, expanded through the
// file's palette, must equal what the tool that wrote the file decodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kWidth = 13;  // pads the rows at every depth
constexpr std::uint32_t kHeight = 7;
const char* const kConvert = "/usr/bin/convert";
const char* const kPython = "/usr/bin/python3";
const std::string kPillowTool = std::string(ZR_SOURCE_DIR) + "/tests/tools/pillow_bmp.py";

bool run(const std::string& command) {
    return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// A deterministic picture of many colours and gray levels, as a P6 file.
std::string writeSource(const TempDir& dir) {
    Bytes ppm;
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    ppm.assign(header.begin(), header.end());
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const bool light = (x / 3 + y / 2) % 2 == 0;
            ppm.push_back(static_cast<std::uint8_t>(light ? 200 + x * 4 : x * 19));
            ppm.push_back(static_cast<std::uint8_t>(light ? 230 - y * 9 : y * 30));
            ppm.push_back(static_cast<std::uint8_t>(light ? 180 + (x + y) * 5 : (x * y * 7) % 120));
        }
    }
    return dir.write("source.ppm", ppm);
}

// The same picture stored top row first: biHeight negated, rows reversed.
Bytes topDown(const Bytes& bmp) {
    Bytes out = bmp;
    const std::uint32_t offBits = get32(bmp, 10);
    const auto height = static_cast<std::int32_t>(get32(bmp, 22));
    const std::uint32_t rowBytes = fileRowBytes(get16(bmp, 28), get32(bmp, 18));
    const auto rows = static_cast<std::uint32_t>(height);
    for (std::uint32_t f = 0; f < rows; ++f) {
        const std::size_t from = offBits + static_cast<std::size_t>(f) * rowBytes;
        const std::size_t to = offBits + static_cast<std::size_t>(rows - 1 - f) * rowBytes;
        std::copy(bmp.begin() + static_cast<std::ptrdiff_t>(from),
                  bmp.begin() + static_cast<std::ptrdiff_t>(from + rowBytes),
                  out.begin() + static_cast<std::ptrdiff_t>(to));
    }
    put32(out, 22, static_cast<std::uint32_t>(-height));
    return out;
}

// Red, green, blue per pixel, top row first, from what the module loaded.
// Indexes go through the palette handed to allocImage; 1-bit pixels through
// the file's own two entries, which the module does not read.
Bytes moduleRgb(TestHost& host, const Bytes& file) {
    OwnedImage& img = *host.lastImage();
    const ImageRecord& r = img.record();
    const bool bottomUp = (img.handle()->flags & FLAG_BOTTOM_UP) != 0;
    const bool bgr = (img.handle()->flags & FLAG_BGR_ORDER) != 0;
    const std::uint8_t* palette = r.kind == KIND_BILEVEL ? file.data() + 54 : host.allocs[0].palette.data();
    Bytes rgb;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        const std::uint8_t* row = img.row(bottomUp ? r.height - 1 - y : y);
        for (std::uint32_t x = 0; x < r.width; ++x) {
            std::uint32_t index = 0;
            switch (r.kind) {
                case KIND_BILEVEL: index = (row[x / 8] >> (7 - x % 8)) & 1u; break;
                case KIND_GRAY4:
                case KIND_PALETTE4: index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15u; break;
                case KIND_GRAY8:
                case KIND_PALETTE8: index = row[x]; break;
                default: {
                    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                    rgb.insert(rgb.end(), bgr ? std::initializer_list<std::uint8_t>{p[2], p[1], p[0]}
                                              : std::initializer_list<std::uint8_t>{p[0], p[1], p[2]});
                    continue;
                }
            }
            const std::uint8_t* entry =
                palette + 4 * static_cast<std::size_t>(index);  // blue, green, red, reserved
            rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
        }
    }
    return rgb;
}

// The pixels of a decoder's output: raw red, green, blue bytes, or a P6
// file of maxval 255 (its header dropped).
Bytes pixelsOf(const Bytes& output) {
    if (output.size() < 2 || output[0] != 'P' || output[1] != '6') return output;
    std::size_t at = 2;
    for (int field = 0; field < 3; ++field) {
        while (at < output.size() && std::isspace(output[at]) != 0) ++at;
        const std::size_t begin = at;
        while (at < output.size() && std::isdigit(output[at]) != 0) ++at;
        if (field == 2 && std::string(output.begin() + static_cast<std::ptrdiff_t>(begin),
                                      output.begin() + static_cast<std::ptrdiff_t>(at)) != "255") {
            ADD_FAILURE() << "decoder output is not of maxval 255";
            return {};
        }
    }
    return Bytes(output.begin() + static_cast<std::ptrdiff_t>(at + 1), output.end());
}

std::size_t distinctColours(const Bytes& rgb) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        seen.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return seen.size();
}

struct Case {
    const char* name;
    std::string encodeArgs;  // tool-specific, see each test
    std::uint16_t bits;
    std::uint32_t kind;
    std::size_t minColours;  // keeps the comparison meaningful
};

using Encode = std::function<std::string(const Case&, const std::string& source, const std::string& out)>;
using Decode = std::function<std::string(const std::string& bmp, const std::string& out)>;

// Encodes, checks what the tool wrote, and compares the module with the
// tool's decoding of the file as written and turned top-down.
void compareWithTool(const std::vector<Case>& cases, const Encode& encode, const Decode& decode) {
    TempDir dir;
    const std::string source = writeSource(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = dir.path(std::string(c.name) + ".bmp");
        ASSERT_TRUE(run(encode(c, source, written))) << encode(c, source, written);
        const Bytes bottomUpFile = readFile(written);
        ASSERT_GE(bottomUpFile.size(), 54u);
        ASSERT_EQ(get16(bottomUpFile, 28), c.bits) << "the tool chose another depth";
        ASSERT_EQ(get32(bottomUpFile, 30), 0u) << "the tool compressed the file";
        ASSERT_EQ(static_cast<std::int32_t>(get32(bottomUpFile, 22)), static_cast<std::int32_t>(kHeight));
        const Bytes files[] = {bottomUpFile, topDown(bottomUpFile)};
        Bytes reference;
        for (const Bytes& bytes : files) {
            const bool isTopDown = &bytes != &files[0];
            SCOPED_TRACE(isTopDown ? "top-down" : "bottom-up");
            const std::string path = isTopDown ? dir.write(std::string(c.name) + "_td.bmp", bytes) : written;
            const std::string decoded = path + ".decoded";
            ASSERT_TRUE(run(decode(path, decoded))) << decode(path, decoded);
            const Bytes expected = pixelsOf(readFile(decoded));
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
            EXPECT_GE(distinctColours(expected), c.minColours);
            if (isTopDown) {
                EXPECT_EQ(expected, reference) << "the tool decodes the turned file differently";
            } else {
                reference = expected;
            }
            for (std::uint32_t flags :
                 {0u, FLAG_BOTTOM_UP | FLAG_DWORD_ROWS | FLAG_BGR_ORDER, FLAG_BOTTOM_UP}) {
                SCOPED_TRACE("flags " + std::to_string(flags));
                TestHost host;
                host.flags = flags;
                ImageHandle* image = nullptr;
                ASSERT_EQ(host.read(module().readImage, &image, path.c_str()), RESULT_OK);
                ASSERT_EQ(host.allocs.size(), 1u);
                EXPECT_EQ(host.allocs[0].kind, c.kind);
                EXPECT_EQ(host.allocs[0].width, kWidth);
                EXPECT_EQ(host.allocs[0].height, kHeight);
                EXPECT_EQ(moduleRgb(host, bytes), expected);
            }
        }
    }
}

}  // namespace

TEST(ReaderDifferential, ImageMagickFiles) {
    if (!executable(kConvert)) GTEST_SKIP() << kConvert << " not found: install Debian's imagemagick package";
    const std::vector<Case> cases = {
        {"im_bilevel", "-threshold 50% -type bilevel", 1, KIND_BILEVEL, 2},
        {"im_gray4", "-colorspace gray -dither None -colors 16 -type palette", 4, KIND_GRAY4, 4},
        {"im_palette4", "-dither None -colors 16 -type palette", 4, KIND_PALETTE4, 8},
        {"im_gray8", "-colorspace gray -type palette", 8, KIND_GRAY8, 17},
        {"im_palette8", "-dither None -colors 60 -type palette", 8, KIND_PALETTE8, 17},
        {"im_rgb24", "-type truecolor", 24, KIND_RGB24, 60},
    };
    compareWithTool(
        cases,
        [](const Case& c, const std::string& source, const std::string& out) {
            return std::string(kConvert) + " " + source + " " + c.encodeArgs + " -compress none BMP3:" + out;
        },
        [](const std::string& bmp, const std::string& out) {
            return std::string(kConvert) + " BMP:" + bmp + " -depth 8 rgb:" + out;
        });
}

TEST(ReaderDifferential, PillowFiles) {
    if (!executable(kPython) || !run(std::string(kPython) + " -c 'import PIL'")) {
        GTEST_SKIP() << "Pillow for " << kPython << " not found: install Debian's python3-pil package";
    }
    const std::vector<Case> cases = {
        {"pil_bilevel", "1", 1, KIND_BILEVEL, 2},
        {"pil_gray8", "L", 8, KIND_GRAY8, 17},
        {"pil_palette8", "P", 8, KIND_PALETTE8, 17},
        {"pil_rgb24", "RGB", 24, KIND_RGB24, 60},
    };
    compareWithTool(
        cases,
        [](const Case& c, const std::string& source, const std::string& out) {
            return std::string(kPython) + " " + kPillowTool + " encode " + c.encodeArgs + " " + source + " " +
                   out;
        },
        [](const std::string& bmp, const std::string& out) {
            return std::string(kPython) + " " + kPillowTool + " decode " + bmp + " " + out;
        });
}

TEST(ReaderDifferential, NetpbmFiles) {
    for (const char* tool : {"/usr/bin/ppmtobmp", "/usr/bin/bmptopnm", "/usr/bin/ppmtoppm",
                             "/usr/bin/pnmquant", "/usr/bin/pgmtopbm", "/usr/bin/ppmtopgm"}) {
        if (!executable(tool)) GTEST_SKIP() << tool << " not found: install Debian's netpbm package";
    }
    const std::vector<Case> cases = {
        {"pbm_bilevel", "ppmtopgm | pgmtopbm -threshold | ppmtobmp -bpp=1", 1, KIND_BILEVEL, 2},
        {"pbm_palette4", "pnmquant 16 | ppmtobmp -bpp=4", 4, KIND_PALETTE4, 8},
        {"pbm_palette8", "pnmquant 40 | ppmtobmp -bpp=8", 8, KIND_PALETTE8, 17},
        {"pbm_rgb24", "ppmtobmp -bpp=24", 24, KIND_RGB24, 60},
    };
    compareWithTool(
        cases,
        [](const Case& c, const std::string& source, const std::string& out) {
            return "cat " + source + " | " + c.encodeArgs + " > " + out;
        },
        [](const std::string& bmp, const std::string& out) {
            return "bmptopnm " + bmp + " | ppmtoppm > " + out;  // a P6 file
        });
}
