// SPDX-License-Identifier: MIT
// The host's pure functions, tested directly: its look at BMP headers, the
// rendering of host image rows, the bit flip before a bilevel save, the
// display width of names and the stem of temporary names (the opening of
// inputs is input_test.cpp's).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "bmp_look.h"
#include "console.h"
#include "output.h"
#include "picture.h"

namespace {

using zrtest::put32;

// The defaults describe an ordinary 10 x 4 bilevel file, so a case spells out fields only up to
// the last one it changes.
struct Header {
    std::uint32_t headerSize = 40;
    std::int32_t width = 10;
    std::int32_t height = 4;
    std::uint16_t bits = 1;
    std::uint32_t compression = 0;
    std::uint32_t used = 0;
};

// A file's headers and a two-entry table: white, then (0x30, 0x20, 0x10).
std::vector<std::uint8_t> headerBytes(const Header& h) {
    zrtest::BmpSpec spec;
    spec.infoSize = h.headerSize;
    spec.width = h.width;
    spec.height = h.height;
    spec.bitCount = h.bits;
    spec.compression = h.compression;
    spec.clrUsed = h.used;
    spec.colourTable = zrtest::colourTable({0xFFFFFF, 0x302010});
    return zrtest::buildBmp(spec);
}

// Each case gives the header fields and the phrases its reason must contain. A negative height, as
// in the second case, counts as usual and yields no reason.
TEST(BmpLook, NamesWhatIsUnusualInTheHeaders) {
    struct Case {
        Header header;
        std::vector<std::string> words;  // all in the reason; none: no reason
    };
    const Case cases[] = {
        {{}, {}},
        {{40, 10, -4, 24}, {}},
        {{64, 10, 4, 8}, {"OS/2 2.x header (64 bytes)"}},
        {{108, 10, 4, 24}, {"V4 header (108 bytes)"}},
        {{124, 10, 4, 32, 3}, {"V5 header (124 bytes)", "32 bits per pixel", "bit-field masks"}},
        {{40, 10, 4, 16}, {"16 bits per pixel"}},
        {{40, 10, 4, 8, 1}, {"RLE8 compression"}},
        {{40, 10, 4, 4, 2}, {"RLE4 compression"}},
        {{40, 0, 4, 8}, {"a size of 0 x 4 pixels"}},
        {{40, 10, 0, 8}, {"a size of 10 x 0 pixels"}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = headerBytes(c.header);
        // Four rows of 10 pixels, each padded to 4 bytes: at 24 bits, (240 + 31) / 32 * 4 = 32
        // bytes a row, 128 in all. With 64 bytes to spare, missing rows cannot be what the reason
        // is about.
        const std::uint64_t rows = 4 * ((std::uint64_t{c.header.bits} * 10 + 31) / 32 * 4);
        // The buffer holds just the headers and the table; the size of the whole file is passed as
        // a number, so no pixel bytes need to exist.
        const zrhost::BmpLook look = zrhost::lookAtBmp(b.data(), b.size(), b.size() + rows + 64);
        // Labels a failure with header size and depth in one number: 124032 is the 124-byte header
        // at 32 bits.
        SCOPED_TRACE(c.header.headerSize * 1000 + c.header.bits);
        if (c.words.empty()) {
            EXPECT_EQ(look.reason, "");
        }
        for (const std::string& w : c.words) EXPECT_NE(look.reason.find(w), std::string::npos) << look.reason;
    }
}

TEST(BmpLook, SeesFilesCutShortAndForeignOnes) {
    std::vector<std::uint8_t> b = headerBytes({40, 10, 4, 24});  // rows of 32 bytes, 4 of them
    // The smallest complete file: 4 rows of 32 bytes after the headers. One byte less must already
    // be reported.
    const std::uint64_t whole = b.size() + 128;
    EXPECT_EQ(zrhost::lookAtBmp(b.data(), b.size(), whole).reason, "");
    EXPECT_NE(zrhost::lookAtBmp(b.data(), b.size(), whole - 1).reason.find("shorter than its rows"),
              std::string::npos);
    // 30 bytes cover the 14-byte file header and the first 16 bytes of the 40-byte one.
    EXPECT_NE(zrhost::lookAtBmp(b.data(), 30, 30).reason.find("ends inside its 40-byte header"),
              std::string::npos);
    const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A foreign file's first two bytes appear in the reason in hexadecimal: 0x89 and 'P', which is
    // 0x50.
    EXPECT_NE(zrhost::lookAtBmp(png, sizeof png, sizeof png).reason.find("89 50"), std::string::npos);
    EXPECT_NE(zrhost::lookAtBmp(png, 0, 0).reason.find("no BMP signature"), std::string::npos);
}

// A 1-bit row of 10 pixels takes 4 bytes, so the 16 added to the size are the four rows. The
// table's second entry, 0x302010, must come back as red 0x30 and blue 0x10.
TEST(BmpLook, ReadsTheTwoColoursOfABilevelFile) {
    std::vector<std::uint8_t> b = headerBytes({});
    zrhost::BmpLook look = zrhost::lookAtBmp(b.data(), b.size(), b.size() + 16);
    ASSERT_TRUE(look.hasColours);
    EXPECT_EQ(look.colours[0].red, 0xFF);
    EXPECT_EQ(look.colours[1].red, 0x30);
    EXPECT_EQ(look.colours[1].blue, 0x10);
    EXPECT_TRUE(zrhost::lighterFirst(look.colours));
    EXPECT_FALSE(zrhost::lighterFirst(zrhost::kBlackWhite));
    // A table of one entry, or one the pixels overlap, gives no second colour.
    b = headerBytes({40, 10, 4, 1, 0, 1});
    EXPECT_FALSE(zrhost::lookAtBmp(b.data(), b.size(), b.size() + 16).hasColours);
    b = headerBytes({});
    // Offset 10 of a BMP file holds where its pixels start. 54 is the end of the two headers (14 +
    // 40), so 54 + 4 leaves room for one 4-byte entry, and the second would lie in the pixels.
    put32(b, 10, 54 + 4);
    EXPECT_FALSE(zrhost::lookAtBmp(b.data(), b.size(), b.size() + 16).hasColours);
    b = headerBytes({40, 10, 4, 8});
    // An 8-bit file has a table too, but is not bilevel, so no pair of colours is reported.
    EXPECT_FALSE(zrhost::lookAtBmp(b.data(), b.size(), b.size() + 64).hasColours);
}

// Builds an image one row high. The row given must be no longer than the image's own row, since
// all its bytes are copied in.
zrhost::Image imageOfRows(std::uint32_t kind, std::uint32_t width, const std::vector<std::uint8_t>& row,
                          std::uint32_t flags = 0) {
    zrhost::Layout layout;
    layout.flags = flags;
    zrhost::Image image = zrhost::Image::create(kind, width, 1, layout, 72, 72);
    std::memcpy(image.pictureRow(0), row.data(), row.size());
    return image;
}

TEST(ImageRows, RendersABilevelRowWithItsColours) {
    const zrhost::Image image = imageOfRows(KIND_BILEVEL, 10, {0xA5, 0x40});  // 1010 0101 01
    const RgbQuad whiteRed[2] = {{255, 255, 255, 0}, {0, 0, 200, 0}};  // blue, green, red
    const zrhost::ImageRows rows(image, whiteRed);
    // White and red cannot be told apart in gray, so the row comes out in three channels.
    ASSERT_EQ(rows.channels, 3u);
    std::vector<std::uint8_t> out(30);
    rows.row(0, out.data());
    const char* bits = "1010010101";
    for (std::size_t x = 0; x < 10; ++x) {
        const bool one = bits[x] == '1';
        // Output is red first although RgbQuad stores blue first: a 1 bit gives red 200 and green
        // 0, a 0 bit gives 255 for both.
        EXPECT_EQ(out[3 * x], one ? 200 : 255) << x;
        EXPECT_EQ(out[3 * x + 1], one ? 0 : 255) << x;
    }
    std::vector<std::uint8_t> pbm(2);
    EXPECT_FALSE(rows.pbmRow(0, pbm.data()));  // not black and white
    EXPECT_FALSE(rows.allGray());
}

TEST(ImageRows, GivesPbmBitsStraightFromTheImage) {
    // 0x7F holds pixels 8 and 9 as 01 and has its six unused bits set, to show that they do not
    // reach the output.
    const zrhost::Image image = imageOfRows(KIND_BILEVEL, 10, {0xA5, 0x7F});
    const RgbQuad whiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::vector<std::uint8_t> pbm(2);
    ASSERT_TRUE(zrhost::ImageRows(image, whiteBlack).pbmRow(0, pbm.data()));
    EXPECT_EQ(pbm[0], 0xA5);  // bit 1 is black, as in PBM
    EXPECT_EQ(pbm[1], 0x40);  // unused bits cleared
    // With black as colour 0 the bits must be flipped for PBM: 0xA5 becomes 0x5A, and the last two
    // pixels, 01, become 10, which is 0x80.
    ASSERT_TRUE(zrhost::ImageRows(image, zrhost::kBlackWhite).pbmRow(0, pbm.data()));
    EXPECT_EQ(pbm[0], 0x5A);
    EXPECT_EQ(pbm[1], 0x80);
    EXPECT_EQ(zrhost::ImageRows(image, zrhost::kBlackWhite).channels, 1u);
}

// Pixels 1, 2 and 3 sit in the high and low halves of 0x12 and the high half of 0x30. Palette
// entry 1 has red 101, green 10 and blue 1, hence the first three bytes expected.
TEST(ImageRows, ExpandsFourBitRowsOfOddWidthAndSwapsBgr) {
    zrhost::Image image = imageOfRows(KIND_PALETTE4, 3, {0x12, 0x30});
    for (int i = 0; i < 4; ++i) {
        image.record().palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(10 * i),
                                            static_cast<std::uint8_t>(100 + i), 0};
    }
    std::vector<std::uint8_t> out(9);
    zrhost::ImageRows(image, zrhost::kBlackWhite).row(0, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{101, 10, 1, 102, 20, 2, 103, 30, 3}));

    const zrhost::Image bgr = imageOfRows(KIND_RGB24, 2, {1, 2, 3, 4, 5, 6}, FLAG_BGR_ORDER);
    std::vector<std::uint8_t> rgb(6);
    zrhost::ImageRows(bgr, zrhost::kBlackWhite).row(0, rgb.data());
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
    // Gray is judged by the pixels: a 24-bit image whose three samples agree in each pixel counts
    // as gray.
    const zrhost::Image gray = imageOfRows(KIND_RGB24, 2, {7, 7, 7, 9, 9, 9});
    EXPECT_TRUE(zrhost::ImageRows(gray, zrhost::kBlackWhite).allGray());
}

// The second byte holds two pixels, 01, which become 10. Flipping the whole byte would give 0xBF,
// with the six padding bits set.
TEST(InvertBits, FlipsPixelsAndLeavesPaddingClear) {
    zrhost::Image image = imageOfRows(KIND_BILEVEL, 10, {0xA5, 0x40});
    zrhost::invertBits(image);
    EXPECT_EQ(image.pictureRow(0)[0], 0x5A);
    EXPECT_EQ(image.pictureRow(0)[1], 0x80);
}

TEST(DisplayWidth, CountsTheColumnsATerminalGives) {
    // The literal with \xFF is split because the b after it is a hexadecimal digit and would be
    // read as part of the escape.
    const struct {
        const char* text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"abc.bmp", 7},
        {"caf\xC3\xA9", 4},                       // precomposed e acute
        {"e\xCC\x81", 1},                         // e and a combining acute
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},          // two CJK ideographs
        {"\xF0\x9F\x99\x82", 2},                  // an emoji
        {"a\xFF" "b", 3},                         // a byte that is not UTF-8
        {"\xE6\x97", 2},                          // a cut sequence: its bytes
    };
    for (const auto& c : cases) EXPECT_EQ(zrhost::displayWidth(c.text), c.columns) << c.text;
}

// The temporary name adds 8 bytes to the stem: two dots and six letters. A limit of 255 thus
// leaves 247. In the case of 246 letters and a two-byte character, the cut at 247 would split the
// character, so the stem ends at 246.
TEST(TemporaryStem, KeepsTheTemporaryNameWithinTheNameLimit) {
    const std::string e = "\xC3\xA9";  // two bytes
    const struct {
        std::string name;
        std::size_t nameMax;
        std::string stem;
    } cases[] = {
        {"out.bmp", 255, "out.bmp"},
        {std::string(247, 'a'), 255, std::string(247, 'a')},   // .NAME.XXXXXX is 255 bytes
        {std::string(248, 'a'), 255, std::string(247, 'a')},
        {std::string(255, 'a'), 255, std::string(247, 'a')},
        {std::string(246, 'a') + e + "x", 255, std::string(246, 'a')},  // never half a character
        {std::string(245, 'a') + e + "x", 255, std::string(245, 'a') + e},
        {"\xE6\x97\xA5\xE6\x9C\xAC.bmp", 12, "\xE6\x97\xA5"},
        {"abc", 8, "a"},  // no room: one byte all the same
    };
    for (const auto& c : cases) {
        const std::string stem = zrhost::temporaryStem(c.name, c.nameMax);
        EXPECT_EQ(stem, c.stem) << c.name.size() << " bytes";
        // At a limit of 8 no room is left for the stem, yet it keeps one byte, so the length rule
        // is not checked there.
        if (c.nameMax > 8) {
            EXPECT_LE(1 + stem.size() + 7, c.nameMax);
        }
        // The stem must be a prefix of the name, not merely have the right length.
        EXPECT_EQ(c.name.compare(0, stem.size(), stem), 0);
    }
}

}  // namespace
