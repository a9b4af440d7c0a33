// SPDX-License-Identifier: MIT
// The probe (ZRF_GetFileInfo) and the image description (ZRF_GetImageInfo)
// of the loaded module: their result codes for every kind of input, the
// classification of palettes, and every field of ImageInfo.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kPattern = 0x5EC0FFEEu;

FileInfo patternFileInfo() { return FileInfo{kPattern, kPattern ^ 1u}; }
ImageInfo patternImageInfo() {
    return ImageInfo{kPattern, kPattern ^ 1u, kPattern ^ 2u, kPattern ^ 3u, kPattern ^ 4u, kPattern ^ 5u};
}
bool same(const FileInfo& a, const FileInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const ImageInfo& a, const ImageInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Verdicts {
    std::int32_t probe;
    std::int32_t info;
};

// Runs both operations on `path`, checking that a failed call leaves its
// out-parameter as it was and that a successful probe reports one image.
Verdicts verdictsOf(const std::string& path, ImageInfo* infoOut = nullptr) {
    FileInfo fileInfo = patternFileInfo();
    const std::int32_t probe = module().getFileInfo(path.c_str(), &fileInfo);
    if (probe == RESULT_OK) {
        EXPECT_EQ(fileInfo.imageCount, 1u) << path;
        EXPECT_EQ(fileInfo.reserved, 0u) << path;
    } else {
        EXPECT_TRUE(same(fileInfo, patternFileInfo())) << path << ": FileInfo written on failure";
    }
    ImageInfo info = patternImageInfo();
    const std::int32_t described = module().getImageInfo(path.c_str(), 0, &info);
    if (described != RESULT_OK) {
        EXPECT_TRUE(same(info, patternImageInfo())) << path << ": ImageInfo written on failure";
    } else {
        EXPECT_NE(info.kind, 5u);
    }
    if (infoOut != nullptr) *infoOut = info;
    return {probe, described};
}

// The headers of a valid file and `extra` bytes behind them.
Bytes headersPlus(std::uint16_t bits, std::size_t extra) {
    BmpSpec spec;
    spec.bitCount = bits;
    spec.pixelData = Bytes(extra, 0x11);
    return buildBmp(spec);
}

struct InputCase {
    const char* name;
    Bytes bytes;
    Verdicts expected;
};

const Verdicts kFileError{RESULT_FILE_ERROR, RESULT_FILE_ERROR};
const Verdicts kBadFormat{RESULT_BAD_FORMAT, RESULT_BAD_FORMAT};
const Verdicts kProbeOnly{RESULT_OK, RESULT_BAD_FORMAT};
const Verdicts kShortTable{RESULT_OK, RESULT_FILE_ERROR};
const Verdicts kGood{RESULT_OK, RESULT_OK};

Bytes truncated(Bytes b, std::size_t length) {
    b.resize(length);
    return b;
}

Bytes withField16(Bytes b, std::size_t at, std::uint16_t v) {
    put16(b, at, v);
    return b;
}

Bytes withField32(Bytes b, std::size_t at, std::uint32_t v) {
    put32(b, at, v);
    return b;
}

std::vector<InputCase> inputCases() {
    const Bytes rgb = headersPlus(24, 4);
    std::vector<InputCase> cases = {
        // Shorter than both headers: a file error first, "BM" or not.
        {"empty", {}, kFileError},
        {"one byte B", {'B'}, kFileError},
        {"file header only", truncated(rgb, 14), kFileError},
        {"53 bytes of a valid file", truncated(rgb, 53), kFileError},
        {"53 bytes of text", Bytes(53, 'q'), kFileError},
        {"53 bytes, wrong size field too", withField32(truncated(rgb, 53), 14, 12), kFileError},
        // Foreign files and other header forms.
        {"54 bytes of text", Bytes(54, 'q'), kBadFormat},
        {"PNG signature", withField16(rgb, 0, 0x5089), kBadFormat},
        {"signature MB", withField16(rgb, 0, 0x424D), kBadFormat},
        {"core header 12", withField32(headersPlus(24, 200), 14, 12), kBadFormat},
        {"header 108", withField32(headersPlus(24, 200), 14, 108), kBadFormat},
        {"header 124", withField32(headersPlus(24, 200), 14, 124), kBadFormat},
        {"header 64", withField32(headersPlus(24, 200), 14, 64), kBadFormat},
        // Compressed, whatever the bit count.
        {"RLE8", withField32(headersPlus(8, 1100), 30, 1), kBadFormat},
        {"RLE4", withField32(headersPlus(4, 100), 30, 2), kBadFormat},
        {"bit fields, 16 bits", withField32(headersPlus(16, 100), 30, 3), kBadFormat},
        {"bit fields, 32 bits", withField32(headersPlus(32, 100), 30, 3), kBadFormat},
        {"RLE8 at 24 bits", withField32(headersPlus(24, 100), 30, 1), kBadFormat},
        {"compression 4", withField32(headersPlus(24, 100), 30, 4), kBadFormat},
        // Sizes around the colour table.
        {"1 bit, exactly 54 bytes", headersPlus(1, 0), kGood},
        {"24 bits, exactly 54 bytes", headersPlus(24, 0), kGood},
        {"4 bits, 117 bytes", headersPlus(4, 63), kShortTable},
        {"4 bits, 118 bytes", headersPlus(4, 64), kGood},
        {"4 bits, 54 bytes", headersPlus(4, 0), kShortTable},
        {"8 bits, 1077 bytes", headersPlus(8, 1023), kShortTable},
        {"8 bits, 1078 bytes", headersPlus(8, 1024), kGood},
        {"8 bits, 118 bytes", headersPlus(8, 64), kShortTable},
        // Fields the module ignores.
        {"planes 0", withField16(rgb, 26, 0), kGood},
        {"wrong bfSize", withField32(rgb, 2, 0xFFFFFFFFu), kGood},
        {"reserved set", withField32(rgb, 6, 0xDEADBEEFu), kGood},
        {"offBits past the end", withField32(rgb, 10, 0x7FFFFFFFu), kGood},
        {"sizeImage huge", withField32(rgb, 34, 0xFFFFFFFFu), kGood},
        {"clrUsed and clrImportant set", withField32(withField32(rgb, 46, 300), 50, 7), kGood},
    };
    // Unsupported, uncompressed bit counts: the probe accepts them, the
    // header reader does not. The files are long enough for any table.
    for (std::uint16_t bits : {0, 2, 3, 5, 6, 7, 9, 15, 16, 23, 25, 32, 48, 64, 256, 0x0104, 0xFFFF}) {
        cases.push_back({"unsupported bit count", headersPlus(bits, 1100), kProbeOnly});
        cases.back().name = nullptr;  // named by its bit count below
    }
    return cases;
}

TEST(ProbeAndDescribe, ResultCodesForEveryInput) {
    TempDir dir;
    int index = 0;
    for (const InputCase& c : inputCases()) {
        const std::string label =
            c.name != nullptr ? std::string(c.name) : "bit count " + std::to_string(get16(c.bytes, 28));
        const std::string path = dir.write("case" + std::to_string(index++) + ".bmp", c.bytes);
        const Verdicts got = verdictsOf(path);
        EXPECT_EQ(got.probe, c.expected.probe) << label;
        EXPECT_EQ(got.info, c.expected.info) << label;
    }
}

TEST(ProbeAndDescribe, FilesThatCannotBeOpened) {
    TempDir dir;
    const std::string folder = dir.path("folder.bmp");
    std::filesystem::create_directory(folder);
    for (const std::string& path : {dir.path("missing.bmp"), dir.path("no-folder/x.bmp"), folder, std::string()}) {
        const Verdicts got = verdictsOf(path);
        EXPECT_EQ(got.probe, RESULT_FILE_ERROR) << "'" << path << "'";
        EXPECT_EQ(got.info, RESULT_FILE_ERROR) << "'" << path << "'";
    }
}

TEST(ProbeAndDescribe, ImageIndexChangesNothing) {
    TempDir dir;
    int index = 0;
    for (const InputCase& c : inputCases()) {
        const std::string path = dir.write("case" + std::to_string(index++) + ".bmp", c.bytes);
        ImageInfo first = patternImageInfo();
        const std::int32_t expected = module().getImageInfo(path.c_str(), 0, &first);
        for (std::uint32_t imageIndex : {1u, 2u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            ImageInfo info = patternImageInfo();
            EXPECT_EQ(module().getImageInfo(path.c_str(), imageIndex, &info), expected) << path;
            EXPECT_TRUE(same(info, first)) << path << ", index " << imageIndex;
        }
    }
}

// ---------------------------------------------------------------------------
// Classification

struct Described {
    std::int32_t result;
    ImageInfo info;
};

Described describe(const TempDir& dir, const std::string& name, const BmpSpec& spec) {
    const std::string path = dir.write(name, buildBmp(spec));
    ImageInfo info = patternImageInfo();
    const std::int32_t result = module().getImageInfo(path.c_str(), 0, &info);
    return {result, info};
}

// A table of `count` gray entries in a scrambled order, with repeats and
// fourth bytes that are not zero.
Bytes scrambledGrays(unsigned count) {
    Bytes table(std::size_t{4} * count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint8_t>((i * 97 + 13) % (count / 2 + 1) * 3);
        table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = v;
        table[4 * i + 3] = static_cast<std::uint8_t>(0xFF - i);
    }
    return table;
}

Bytes descendingRamp() {
    Bytes table = grayRamp(256);
    for (unsigned i = 0; i < 256; ++i) {
        for (unsigned c = 0; c < 3; ++c) table[4 * i + c] = static_cast<std::uint8_t>(255 - i);
    }
    return table;
}

TEST(Classification, GrayAndColourPalettesAtFourAndEightBits) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint16_t bits;
        Bytes table;
        std::uint32_t kind;
    };
    std::vector<Case> cases = {
        {"4-bit ramp", 4, grayRamp(16), KIND_GRAY4},
        {"4-bit scrambled grays", 4, scrambledGrays(16), KIND_GRAY4},
        {"4-bit one gray sixteen times", 4, colourTable(std::vector<std::uint32_t>(16, 0x7F7F7F)), KIND_GRAY4},
        {"8-bit ramp", 8, grayRamp(256), KIND_GRAY8},
        {"8-bit white to black", 8, descendingRamp(), KIND_GRAY8},
        {"8-bit scrambled grays", 8, scrambledGrays(256), KIND_GRAY8},
    };
    // One entry with one channel off: blue, green or red, first, middle or last.
    for (std::uint16_t bits : {std::uint16_t{4}, std::uint16_t{8}}) {
        const unsigned count = bits == 4 ? 16 : 256;
        for (unsigned at : {0u, count / 2, count - 1}) {
            for (unsigned channel = 0; channel < 3; ++channel) {
                Bytes table = scrambledGrays(count);
                table[4 * at + channel] = static_cast<std::uint8_t>(table[4 * at + channel] + 1);
                cases.push_back({nullptr, bits, table, bits == 4 ? KIND_PALETTE4 : KIND_PALETTE8});
            }
        }
    }
    int index = 0;
    for (const Case& c : cases) {
        BmpSpec spec;
        spec.bitCount = c.bits;
        spec.width = 2;
        spec.height = 2;
        spec.colourTable = c.table;
        spec.pixelData = makeRows(c.bits, 2, 2, [](std::uint32_t x, std::uint32_t y) { return x + 2 * y; });
        const Described d = describe(dir, numberedName("c", index++), spec);
        const std::string label = c.name != nullptr ? c.name : "colour entry, " + std::to_string(c.bits) + " bits";
        EXPECT_EQ(d.result, RESULT_OK) << label;
        EXPECT_EQ(d.info.kind, c.kind) << label;
    }
}

// The colour table is always taken as 16 or 256 entries from byte 54, so a
// shorter stored table is completed by the bytes behind it.
TEST(Classification, AShortTableIsClassifiedByTheBytesBehindIt) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t (*pixel)(std::uint32_t x, std::uint32_t y);
        std::uint32_t kind;
    };
    const Case cases[] = {
        // Pixel bytes 0x12, 0x34 ... read as entries (blue 0x12, green 0x34...): colour.
        {"4-bit, two grays, varied pixels", 4, 16, 8, [](std::uint32_t x, std::uint32_t y) { return (x * 3 + y) % 16; }, KIND_PALETTE4},
        // All pixel bytes zero read as entries (0, 0, 0): gray.
        {"4-bit, two grays, zero pixels", 4, 16, 8, [](std::uint32_t, std::uint32_t) { return 0u; }, KIND_GRAY4},
        {"8-bit, two grays, varied pixels", 8, 32, 32, [](std::uint32_t x, std::uint32_t y) { return (x + 5 * y) % 2; }, KIND_PALETTE8},
        {"8-bit, two grays, zero pixels", 8, 32, 32, [](std::uint32_t, std::uint32_t) { return 0u; }, KIND_GRAY8},
    };
    int index = 0;
    for (const Case& c : cases) {
        BmpSpec spec;
        spec.bitCount = c.bits;
        spec.width = static_cast<std::int32_t>(c.width);
        spec.height = static_cast<std::int32_t>(c.height);
        spec.clrUsed = 2;
        spec.colourTable = colourTable({0x000000, 0xFFFFFF});
        spec.pixelData = makeRows(c.bits, c.width, c.height, c.pixel);
        const Described d = describe(dir, "short" + std::to_string(index++) + ".bmp", spec);
        EXPECT_EQ(d.result, RESULT_OK) << c.name;
        EXPECT_EQ(d.info.kind, c.kind) << c.name;
    }
}

TEST(Classification, OneAndTwentyFourBitsIgnoreAnyStoredTable) {
    TempDir dir;
    BmpSpec bilevel;
    bilevel.bitCount = 1;
    bilevel.colourTable = colourTable({0xFF0000, 0x00FF00});
    bilevel.pixelData = Bytes(4, 0x80);
    EXPECT_EQ(describe(dir, "bilevel.bmp", bilevel).info.kind, KIND_BILEVEL);

    BmpSpec rgb;
    rgb.clrUsed = 256;
    rgb.colourTable = grayRamp(256);
    rgb.pixelData = Bytes(4, 0x42);
    const Described d = describe(dir, "rgb.bmp", rgb);
    EXPECT_EQ(d.result, RESULT_OK);
    EXPECT_EQ(d.info.kind, KIND_RGB24);
}

// ---------------------------------------------------------------------------
// The fields of ImageInfo

TEST(ImageInfoFields, SizeDepthAndResolution) {
    TempDir dir;
    struct Case {
        std::uint16_t bits;
        std::int32_t width, height, xPpm, yPpm;
        std::uint32_t kind, depthBytes, outWidth, outHeight, xDpi, yDpi;
    };
    const Case cases[] = {
        {1, 640, 480, 2835, 3780, KIND_BILEVEL, 1, 640, 480, 72, 96},
        {1, 640, -480, 3780, 2835, KIND_BILEVEL, 1, 640, 480, 96, 72},
        {4, 3, 2, 2500, 11811, KIND_GRAY4, 1, 3, 2, 64, 300},
        {8, 0, 5, 0, 19, KIND_GRAY8, 1, 0, 5, 0, 0},
        {8, 1, 0, -59, 20, KIND_GRAY8, 1, 1, 0, 0, 1},
        {24, -5, -1, -60, -2500, KIND_RGB24, 3, 0xFFFFFFFBu, 1, 0xFFFFFFFFu, static_cast<std::uint32_t>(-63)},
        {24, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, KIND_RGB24, 3, 0x80000000u, 0x80000000u, 54546085u,
         static_cast<std::uint32_t>(-54546084)},
        {24, INT32_MAX, INT32_MAX, 1, -1, KIND_RGB24, 3, 0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        BmpSpec spec;
        spec.bitCount = c.bits;
        spec.width = c.width;
        spec.height = c.height;
        spec.xPpm = c.xPpm;
        spec.yPpm = c.yPpm;
        spec.colourTable = c.bits == 4 ? grayRamp(16) : c.bits == 8 ? grayRamp(256) : Bytes{};
        const Described d = describe(dir, numberedName("f", index), spec);
        SCOPED_TRACE(testing::Message() << "case " << index++);
        ASSERT_EQ(d.result, RESULT_OK);
        EXPECT_EQ(d.info.kind, c.kind);
        EXPECT_EQ(d.info.width, c.outWidth);
        EXPECT_EQ(d.info.depthBytes, c.depthBytes);
        EXPECT_EQ(d.info.height, c.outHeight);
        EXPECT_EQ(d.info.xDpi, c.xDpi);
        EXPECT_EQ(d.info.yDpi, c.yDpi);
    }
}

TEST(ImageInfoFields, DepthBytesOfEveryKind) {
    TempDir dir;
    struct Case {
        std::uint16_t bits;
        Bytes table;
        std::uint32_t kind, depthBytes;
    };
    const Case cases[] = {
        {1, {}, KIND_BILEVEL, 1},
        {4, grayRamp(16), KIND_GRAY4, 1},
        {4, colourTable(std::vector<std::uint32_t>(16, 0x123456)), KIND_PALETTE4, 1},
        {8, grayRamp(256), KIND_GRAY8, 1},
        {8, colourTable(std::vector<std::uint32_t>(256, 0x123456)), KIND_PALETTE8, 1},
        {24, {}, KIND_RGB24, 3},
    };
    for (const Case& c : cases) {
        BmpSpec spec;
        spec.bitCount = c.bits;
        spec.colourTable = c.table;
        const Described d = describe(dir, numberedName("k", c.kind), spec);
        ASSERT_EQ(d.result, RESULT_OK) << "kind " << c.kind;
        EXPECT_EQ(d.info.kind, c.kind);
        EXPECT_EQ(d.info.depthBytes, c.depthBytes) << "kind " << c.kind;
    }
}

// While a save holds its file open without sharing, neither operation can
// open it: a file error, and the out-parameters stay as they were.
struct ProbeDuringSave {
    std::string path;
    std::vector<Verdicts> seen;
};
ProbeDuringSave* probeDuringSave = nullptr;

std::int32_t ZRF_CALL probeFromProgress(std::uint32_t, std::uint32_t, ZRF_HostValue) {
    probeDuringSave->seen.push_back(verdictsOf(probeDuringSave->path));
    return 1;
}

TEST(ProbeAndDescribe, AFileBeingSavedCannotBeOpened) {
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    ProbeDuringSave state{dir.path("being-saved.bmp"), {}};
    probeDuringSave = &state;
    std::vector<std::uint8_t> memory(ZRF_PIXELS_OFFSET + 8, 0);
    auto* record = reinterpret_cast<ImageRecord*>(memory.data());
    record->kind = KIND_RGB24;
    record->width = 1;
    record->stride = 4;
    record->height = 2;
    ImageHandle handle{record, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER};
    std::uint32_t written = 0;
    ASSERT_EQ(table.saveImage(state.path.c_str(), &written, &handle, probeFromProgress, 0), RESULT_OK);
    probeDuringSave = nullptr;
    ASSERT_EQ(state.seen.size(), 2u);
    for (const Verdicts& v : state.seen) {
        EXPECT_EQ(v.probe, RESULT_FILE_ERROR);
        EXPECT_EQ(v.info, RESULT_FILE_ERROR);
    }
    // Once the save has closed the file, both succeed.
    const Verdicts after = verdictsOf(state.path);
    EXPECT_EQ(after.probe, RESULT_OK);
    EXPECT_EQ(after.info, RESULT_OK);
}

// The probe and the description read only the headers and the colour
// table, and do not change the file.
TEST(ProbeAndDescribe, LeaveTheFileAsItWas) {
    TempDir dir;
    BmpSpec spec;
    spec.bitCount = 8;
    spec.colourTable = grayRamp(256);
    spec.pixelData = Bytes(4, 9);
    const Bytes bytes = buildBmp(spec);
    const std::string path = dir.write("same.bmp", bytes);
    ASSERT_EQ(verdictsOf(path).info, RESULT_OK);
    EXPECT_EQ(readFile(path), bytes);
}

}  // namespace
