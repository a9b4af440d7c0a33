// SPDX-License-Identifier: MIT
// The probe's header tests, the colour-table lengths, the gray test, the
// kind classification, heights, depth bytes and the resolution conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmp/header_rules.h"
#include "bmp/layout.h"

namespace {

using namespace zr::bmp;

// The reference formulas below must round every step to double.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must not carry excess precision");

// ---------------------------------------------------------------------------
// checkProbeHeaders

struct Headers54 {
    // Plain byte arrays keep the file's layout without padding, so a file offset from 14 up maps
    // to info[offset - 14].
    std::uint8_t file[14];
    std::uint8_t info[40];
};

// The smallest header pair that passes: all other bytes are zero, and that zero is also the
// compression value the probe wants. The tests below start from it and change one thing, so a
// refusal can be traced to that change.
Headers54 goodHeaders() {
    Headers54 h{};
    h.file[0] = 'B';
    h.file[1] = 'M';
    store32(h.info + ih::kSize, 40);
    store16(h.info + ih::kBitCount, 8);
    return h;
}

TEST(CheckProbeHeaders, AcceptsSignatureSize40AndNoCompression) {
    Headers54 h = goodHeaders();
    EXPECT_EQ(checkProbeHeaders(h.file, h.info), RESULT_OK);
}

TEST(CheckProbeHeaders, RefusesWrongSignatureSizeOrCompression) {
    struct Case {
        const char* what;
        // An offset from the start of the file across both headers: 14 is the info header's size
        // field and 30 its compression field, at info[16].
        std::size_t at;  // 0-13 file header, 14-53 info header
        std::uint32_t value;
        int width;
    };
    // The 16-bit values are stored low byte first, so 0x424D puts 'M' before 'B' and 0x4142 gives
    // 'B', 'A'. The size 0x01000028 has 40 in its low byte, which a comparison narrower than 32
    // bits would accept.
    const Case cases[] = {
        {"signature MB", 0, 0x424D, 2},        {"signature BA", 0, 0x4142, 2},
        {"signature zero", 0, 0, 2},           {"signature B only", 1, 0, 1},
        {"core header 12", 14, 12, 4},         {"header 108", 14, 108, 4},
        {"header 124", 14, 124, 4},            {"header 0", 14, 0, 4},
        {"header 41", 14, 41, 4},              {"header 40, high byte set", 14, 0x01000028, 4},
        {"compression 1", 30, 1, 4},           {"compression 2", 30, 2, 4},
        {"compression 3", 30, 3, 4},           {"compression high bit", 30, 0x80000000u, 4},
    };
    for (const Case& c : cases) {
        Headers54 h = goodHeaders();
        // Offsets below 14 fall in the file header; the others are rebased to the start of the
        // info header.
        std::uint8_t* field = c.at < 14 ? h.file + c.at : h.info + (c.at - 14);
        if (c.width == 1) field[0] = static_cast<std::uint8_t>(c.value);
        if (c.width == 2) store16(field, static_cast<std::uint16_t>(c.value));
        if (c.width == 4) store32(field, c.value);
        EXPECT_EQ(checkProbeHeaders(h.file, h.info), RESULT_BAD_FORMAT) << c.what;
    }
}

TEST(CheckProbeHeaders, IgnoresEveryOtherField) {
    Headers54 h = goodHeaders();
    std::memset(h.file + 2, 0xEE, 12);              // bfSize, reserved, bfOffBits
    // These 12 bytes run up to the compression field and so cover the bit count too, which is why
    // the bit count is stored after the fill and not before.
    std::memset(h.info + 4, 0xEE, 12);              // width, height, planes
    store16(h.info + ih::kBitCount, 16);            // an unsupported bit count
    // Starts just past the compression field and reaches the end of the 40 bytes, so the
    // signature, the header size and the compression are all that keep their good values.
    std::memset(h.info + ih::kSizeImage, 0xEE, 20);  // size, resolution, colours
    EXPECT_EQ(checkProbeHeaders(h.file, h.info), RESULT_OK);
}

// ---------------------------------------------------------------------------
// colourTableBytes, over every 16-bit bit count

TEST(ColourTableBytes, OnlyOneFourEightAndTwentyFourAreAccepted) {
    // The counter is wider than the argument: a 16-bit one could not pass 0xFFFF, and the loop
    // would not end.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto got = colourTableBytes(static_cast<std::uint16_t>(bits));
        switch (bits) {
            case 1:
            // An accepted count without a table gives an optional holding 0, which differs from
            // the empty optional of a refused count. The 1-bit case yields 0 here, whereas
            // kindFacts gives the writer an 8-byte table for the same depth.
            case 24: ASSERT_EQ(got, std::optional<std::uint32_t>(0)) << bits; break;
            case 4: ASSERT_EQ(got, std::optional<std::uint32_t>(64)) << bits; break;
            case 8: ASSERT_EQ(got, std::optional<std::uint32_t>(1024)) << bits; break;
            default: ASSERT_FALSE(got.has_value()) << bits; break;
        }
    }
}

// ---------------------------------------------------------------------------
// isGrayPalette and classifyKind

std::vector<std::uint8_t> grayEntries(unsigned count, std::uint8_t (*level)(unsigned)) {
    // Builds `count` four-byte entries whose first three bytes are level(i). The lambdas passed in
    // capture nothing, which lets them convert to the plain function pointer.
    std::vector<std::uint8_t> table(std::size_t{4} * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t v = level(static_cast<unsigned>(i));
        table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = v;
        // Varies from entry to entry, 1, 38, 75 and so on, and differs from the gray level in
        // general, so a test that compared the fourth byte as well would fail on these tables.
        table[4 * i + 3] = static_cast<std::uint8_t>(i * 37 + 1);  // never looked at
    }
    return table;
}

TEST(IsGrayPalette, GrayInAnyOrderWithRepeatsAndAnyFourthByte) {
    const auto ramp = grayEntries(256, [](unsigned i) { return static_cast<std::uint8_t>(i); });
    const auto downRamp = grayEntries(256, [](unsigned i) { return static_cast<std::uint8_t>(255 - i); });
    // 7 and 16 share no factor, so i * 7 + 3 modulo 16 meets each level from 0 to 15 once, out of
    // order: 3, 10, 1 and so on. The factor 17 spreads them over 0 to 255, making the first two
    // entries 51 and 170.
    const auto shuffled = grayEntries(16, [](unsigned i) { return static_cast<std::uint8_t>((i * 7 + 3) % 16 * 17); });
    const auto oneGray = grayEntries(16, [](unsigned) { return std::uint8_t{0x80}; });
    EXPECT_TRUE(isGrayPalette(ramp.data(), 256));
    EXPECT_TRUE(isGrayPalette(downRamp.data(), 256));
    EXPECT_TRUE(isGrayPalette(shuffled.data(), 16));
    EXPECT_TRUE(isGrayPalette(oneGray.data(), 16));
    // With a count of 0 there is no entry to disagree, so the answer is gray.
    EXPECT_TRUE(isGrayPalette(ramp.data(), 0));
}

TEST(IsGrayPalette, OneEntryWithTwoChannelsUnequalMakesItColour) {
    // Which channel differs: blue, green or red (the other two stay equal).
    for (unsigned count : {16u, 256u}) {
        // First, second, middle and last entry, so that a loop starting late or stopping early is
        // noticed.
        for (unsigned at : {0u, 1u, count / 2, count - 1}) {
            for (unsigned channel = 0; channel < 3; ++channel) {
                auto table = grayEntries(count, [](unsigned i) { return static_cast<std::uint8_t>(i); });
                // Flipping the lowest bit changes the channel by exactly one, the smallest
                // difference there can be: entry 0 goes from 0 0 0 to 1 0 0 when the first channel
                // is chosen.
                table[4 * at + channel] ^= 0x01;
                EXPECT_FALSE(isGrayPalette(table.data(), count))
                    << count << " entries, entry " << at << ", channel " << channel;
            }
        }
    }
}

// Entry 16 starts at byte 64 and had the level 16 in all three channels. The same table is gray
// for a count of 16 and colour for 17, so the count alone decides where the scan ends.
TEST(IsGrayPalette, LooksAtNoEntryBeyondTheCount) {
    auto table = grayEntries(17, [](unsigned i) { return static_cast<std::uint8_t>(i); });
    table[64] = 0xFF;  // entry 16 is colour
    EXPECT_TRUE(isGrayPalette(table.data(), 16));
    EXPECT_FALSE(isGrayPalette(table.data(), 17));
}

// The palettes differ from the gray ramp in one entry. At 4 bits 16 entries count, so a colour in
// entry 15 makes a palette image and one in entry 16 does not; at 8 bits entry 255 still counts.
// At 1 and 24 bits the palette has no say.
TEST(ClassifyKind, EachAcceptedBitCount) {
    const auto gray = grayEntries(256, [](unsigned i) { return static_cast<std::uint8_t>(i); });
    auto colourAt0 = gray;
    colourAt0[2] = 0x7F;  // entry 0 red differs
    auto colourAt15 = gray;
    colourAt15[4 * 15 + 1] = 0x01;
    auto colourAt16 = gray;
    colourAt16[64] = 0x02;
    auto colourAt255 = gray;
    colourAt255[1020] = 0x00;

    struct Case {
        std::uint16_t bits;
        const std::vector<std::uint8_t>* palette;
        std::uint32_t kind;
    };
    const Case cases[] = {
        {1, &gray, KIND_BILEVEL},       {1, &colourAt0, KIND_BILEVEL},
        {4, &gray, KIND_GRAY4},         {4, &colourAt0, KIND_PALETTE4},
        {4, &colourAt15, KIND_PALETTE4}, {4, &colourAt16, KIND_GRAY4},
        {4, &colourAt255, KIND_GRAY4},  {8, &gray, KIND_GRAY8},
        {8, &colourAt0, KIND_PALETTE8}, {8, &colourAt16, KIND_PALETTE8},
        {8, &colourAt255, KIND_PALETTE8}, {24, &gray, KIND_RGB24},
        {24, &colourAt0, KIND_RGB24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyKind(c.bits, c.palette->data()), c.kind) << c.bits << " bits";
    }
}

// ---------------------------------------------------------------------------
// absoluteHeight, depthBytesOfKind

TEST(AbsoluteHeight, SignGivesOnlyTheRowOrder) {
    struct Case {
        std::int32_t biHeight;
        std::uint32_t rows;
    };
    // INT32_MIN has no positive counterpart in 32 signed bits, so negating it as a signed value
    // would overflow. The unsigned result holds its magnitude, 0x80000000.
    const Case cases[] = {{0, 0},       {1, 1},
                          {-1, 1},      {480, 480},
                          {-480, 480},  {INT32_MAX, 0x7FFFFFFFu},
                          {-INT32_MAX, 0x7FFFFFFFu}, {INT32_MIN, 0x80000000u}};
    for (const Case& c : cases) EXPECT_EQ(absoluteHeight(c.biHeight), c.rows) << c.biHeight;
}

TEST(DepthBytesOfKind, BytesPerPixelRoundedUp) {
    const std::uint32_t kinds[] = {KIND_BILEVEL, KIND_GRAY4, KIND_PALETTE4, KIND_GRAY8,
                                   KIND_PALETTE8, KIND_RGB24};
    for (std::uint32_t kind : kinds) {
        // Adding 7 before the division rounds up: 1 and 4 bits give 1 byte, 24 bits give 31 / 8 =
        // 3.
        EXPECT_EQ(depthBytesOfKind(kind), (bitsPerPixel(kind) + 7) / 8) << "kind " << kind;
    }
}

// ---------------------------------------------------------------------------
// decodeInfoCopy: the fields the probe and the reader take from the copy

TEST(DecodeInfoCopy, KindSizeRowOrderAndResolution) {
    struct Case {
        std::uint16_t kind;
        std::uint32_t width;
        std::int32_t biHeight;
        std::int32_t xPpm, yPpm;
        std::uint32_t rows;
        bool bottomRowFirst;
        std::uint32_t xDpi, yDpi;
    };
    // A height of 0 counts as not bottom row first, like a negative one. Resolutions are signed in
    // the header and come back as 32-bit unsigned patterns: -2835 x 0.0254 + 0.5 is about -71.5,
    // truncated to -71 and not -72.
    const Case cases[] = {
        {KIND_GRAY8, 5, 3, 2835, 3780, 3, true, 72, 96},
        {KIND_RGB24, 0xFFFFFFFFu, -3, 0, 11811, 3, false, 0, 300},
        {KIND_BILEVEL, 1, 0, -2835, 1, 0, false, static_cast<std::uint32_t>(-71), 0},
        {KIND_PALETTE4, 7, INT32_MIN, INT32_MAX, INT32_MIN, 0x80000000u, false,
         54546085u, static_cast<std::uint32_t>(-54546084)},
    };
    for (const Case& c : cases) {
        std::uint8_t copy[40] = {};
        // In this copy the bit count field carries the image kind, and decodeInfoCopy takes it
        // from there.
        store16(copy + ih::kBitCount, c.kind);
        store32(copy + ih::kWidth, c.width);
        store32(copy + ih::kHeight, static_cast<std::uint32_t>(c.biHeight));
        store32(copy + ih::kXPelsPerMeter, static_cast<std::uint32_t>(c.xPpm));
        store32(copy + ih::kYPelsPerMeter, static_cast<std::uint32_t>(c.yPpm));
        const DecodedHeader h = decodeInfoCopy(copy);
        EXPECT_EQ(h.kind, c.kind) << "biHeight " << c.biHeight;
        EXPECT_EQ(h.width, c.width) << "biHeight " << c.biHeight;
        EXPECT_EQ(h.height, c.rows) << "biHeight " << c.biHeight;
        EXPECT_EQ(h.bottomRowFirst, c.bottomRowFirst) << "biHeight " << c.biHeight;
        EXPECT_EQ(h.xDpi, c.xDpi) << "biHeight " << c.biHeight;
        EXPECT_EQ(h.yDpi, c.yDpi) << "biHeight " << c.biHeight;
    }
}

// ---------------------------------------------------------------------------
// ppmToDpi against p x F + 0.5 in double, truncated toward zero

double ppmFactor() { return std::bit_cast<double>(std::uint64_t{0x3F9A027525460AA7}); }

// The half is added whatever the sign and the cast drops the fraction, so ties go upward: 2500
// gives 63.5 + 0.5 = 64, and -2500 gives -63.5 + 0.5 = -63. Results stay near 54.5 million at most
// in magnitude, well inside the return type.
std::int32_t ppmReference(std::int32_t p, double factor) {
    const double product = static_cast<double>(p) * factor;
    const double sum = product + 0.5;
    return static_cast<std::int32_t>(sum);  // truncates toward zero
}

// Calls `each` for every pixels-per-metre value of the sweep: a dense band
// around 0, both ends of the range, a stride over all of it, and every input
// where 127 p + 2500 is a multiple of 5000 (p x 0.0254 lies exactly halfway
// between two integers) with its neighbours.
template <typename Fn>
void sweepPpm(Fn each) {
    // The loops count in 64 bits, because a 32-bit counter would overflow when stepping past
    // INT32_MAX. The ranges overlap, so some values are passed to `each` more than once.
    for (std::int64_t p = -3000000; p <= 3000000; ++p) each(static_cast<std::int32_t>(p));
    for (std::int64_t p = INT32_MIN; p <= std::int64_t{INT32_MIN} + 1000000; ++p) each(static_cast<std::int32_t>(p));
    for (std::int64_t p = std::int64_t{INT32_MAX} - 1000000; p <= INT32_MAX; ++p) each(static_cast<std::int32_t>(p));
    for (std::int64_t p = INT32_MIN; p <= INT32_MAX; p += 997) each(static_cast<std::int32_t>(p));
    // 127 p = -2500 (mod 5000): p = 2500 x 127^-1 (mod 5000).
    std::int64_t first = 0;
    while ((127 * first + 2500) % 5000 != 0) ++first;
    // The search above stops at 2500. Division truncates toward zero, so the start is the lowest
    // such value still in range, -2147482500, and not one below INT32_MIN.
    for (std::int64_t p = first + (std::int64_t{INT32_MIN} - first) / 5000 * 5000; p <= INT32_MAX; p += 5000) {
        for (std::int64_t q = p - 1; q <= p + 1; ++q) {
            if (q >= INT32_MIN && q <= INT32_MAX) each(static_cast<std::int32_t>(q));
        }
    }
}

TEST(PpmToDpi, EqualsTheDoubleFormulaOverTheSweep) {
    const double factor = ppmFactor();
    std::uint64_t checked = 0;
    std::uint64_t mismatches = 0;
    sweepPpm([&](std::int32_t p) {
        ++checked;
        if (ppmToDpi(p) != ppmReference(p, factor)) {
            // Counts all mismatches but reports ten, so a wrong formula does not flood the log
            // with millions of lines.
            if (++mismatches <= 10) ADD_FAILURE() << "p = " << p << ": " << ppmToDpi(p) << " vs " << ppmReference(p, factor);
        }
    });
    EXPECT_EQ(mismatches, 0u) << "of " << checked;
    // The sweep makes about 14.9 million calls. Without this bound, one that had shrunk to nothing
    // would pass with zero mismatches.
    EXPECT_GT(checked, 10000000u);
}

TEST(PpmToDpi, KnownValues) {
    struct Case {
        std::int32_t ppm, dpi;
    };
    const Case cases[] = {{0, 0},       {19, 0},      {20, 1},         {2500, 64},
                          {2835, 72},   {3780, 96},   {11811, 300},    {INT32_MAX, 54546085},
                          {-59, 0},     {-60, -1},    {-2500, -63},    {INT32_MIN, -54546084}};
    for (const Case& c : cases) EXPECT_EQ(ppmToDpi(c.ppm), c.dpi) << c.ppm;
    // The band that gives 0 is lopsided because the half is added before truncation: 19 gives 0.98
    // and 20 gives 1.008, while -59 gives -0.9986 and -60 gives -1.024.
    for (std::int32_t p = -59; p <= 19; ++p) EXPECT_EQ(ppmToDpi(p), 0) << p;
}

// ---------------------------------------------------------------------------
// dpiToPpm against d x G + 0.5 in double, truncated to 64 bits, low 32 bits

std::uint32_t dpiReference(std::uint32_t d) {
    const double factor = std::bit_cast<double>(std::uint64_t{0x4043AF5EBD7AF5EB});
    const double product = static_cast<double>(d) * factor;
    const double sum = product + 0.5;
    // The detour through 64 bits is needed because converting a double too large for 32 bits
    // directly is undefined. For 0xFFFFFFFF the sum is about 169093200591, and taking away 39 x
    // 2^32 leaves 1589476047.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(sum)));
}

TEST(DpiToPpm, EqualsTheDoubleFormulaOverTheSweep) {
    std::uint64_t checked = 0;
    std::uint64_t mismatches = 0;
    auto check = [&](std::uint64_t wide) {
        const auto d = static_cast<std::uint32_t>(wide);
        ++checked;
        // The second operand runs only after a difference, so mismatches are counted there and the
        // first ten reported.
        if (dpiToPpm(d) != dpiReference(d) && ++mismatches <= 10) {
            ADD_FAILURE() << "d = " << d << ": " << dpiToPpm(d) << " vs " << dpiReference(d);
        }
    };
    for (std::uint64_t d = 0; d <= 3000000; ++d) check(d);
    for (std::uint64_t d = 0xFFFFFFFFull - 1000000; d <= 0xFFFFFFFFull; ++d) check(d);
    // Both sides of the point where the result stops fitting in a signed 32-bit field.
    for (std::uint64_t d = 54546084 - 100000; d <= 54546084 + 100000; ++d) check(d);
    for (std::uint64_t d = 0; d <= 0xFFFFFFFFull; d += 997) check(d);
    // The nearest approaches to a tie: d x 10000 / 254 lies 1/254 from k + 1/2.
    for (std::uint64_t d = 0; d < 127; ++d) {
        const std::uint64_t r = d * 10000 % 254;
        // An exact tie would need remainder 127, but d x 10000 and 254 are both even, so the
        // remainder is even too and 126 and 128 come closest.
        if (r != 126 && r != 128) continue;
        // Adding 127 to d adds 5000 x 254 to the product and keeps the remainder, so a step of 127
        // x 7 visits every seventh of these near ties.
        for (std::uint64_t e = d; e <= 0xFFFFFFFFull; e += std::uint64_t{127} * 7) check(e);
    }
    EXPECT_EQ(mismatches, 0u) << "of " << checked;
}

TEST(DpiToPpm, KnownValues) {
    struct Case {
        std::uint32_t dpi, ppm;
    };
    const Case cases[] = {{0, 0},     {1, 39},       {72, 2835},   {96, 3780},
                          {254, 10000}, {300, 11811}, {0xFFFFFFFFu, 1589476047u}};
    for (const Case& c : cases) EXPECT_EQ(dpiToPpm(c.dpi), c.ppm) << c.dpi;
    // Above 54546084 dots per inch the field no longer fits in 31 bits.
    EXPECT_LE(dpiToPpm(54546084), 0x7FFFFFFFu);
    // One dot per inch adds about 39.37, taking the result from 2147483622 to 2147483661, across
    // 2147483647.
    EXPECT_GT(dpiToPpm(54546085), 0x7FFFFFFFu);
}

// Rounding to whole pixels per metre is off by at most 0.5, or 0.0127 dots per inch, too little to
// change the rounded result. The other direction does lose: 20 per metre becomes 1 dot per inch,
// and that becomes 39.
TEST(DpiToPpm, RoundTripsThroughPpmToDpi) {
    for (std::uint32_t dpi = 0; dpi <= 100000; ++dpi) {
        const std::uint32_t ppm = dpiToPpm(dpi);
        ASSERT_EQ(ppmToDpi(static_cast<std::int32_t>(ppm)), static_cast<std::int32_t>(dpi)) << dpi;
    }
}

}  // namespace
