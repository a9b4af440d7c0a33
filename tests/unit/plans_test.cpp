// SPDX-License-Identifier: MIT
// The plans of a load and a save, each from one table: the row length, the
// first row and the step, the channel order, the path, the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "bmp/image_view.h"
#include "bmp/layout.h"
#include "bmp/plans.h"

namespace {

using namespace zr::bmp;

constexpr std::uint32_t kDirect = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
constexpr std::uint32_t kWide = 0xFFFFFFFDu;  // rounds up past 2^32

struct RecordShape {
    std::uint32_t kind, width, stride, height, flags;
};

ImageView viewOfShape(const RecordShape& s, std::uint8_t* pixels = nullptr, const RgbQuad* palette = nullptr) {
    return ImageView{s.kind, s.width, s.stride, s.height, s.flags, 72, 96, palette, pixels};
}

TEST(ImageView, ReadsTheHandleAndRecordOnce) {
    EXPECT_FALSE(viewOf(nullptr).has_value());
    const ImageHandle noRecord{nullptr, FLAG_BOTTOM_UP};
    EXPECT_FALSE(viewOf(&noRecord).has_value());

    alignas(ImageRecord) std::uint8_t block[ZRF_IMAGE_RECORD_BYTES(8, 2)] = {};
    auto* record = reinterpret_cast<ImageRecord*>(block);
    *record = ImageRecord{KIND_PALETTE8, 5, 8, 2, 300, 150, {}, {}, {}};
    const ImageHandle handle{record, FLAG_DWORD_ROWS | 0x100u};
    const std::optional<ImageView> view = viewOf(&handle);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->kind, KIND_PALETTE8);
    EXPECT_EQ(view->width, 5u);
    EXPECT_EQ(view->stride, 8u);
    EXPECT_EQ(view->height, 2u);
    EXPECT_EQ(view->flags, FLAG_DWORD_ROWS | 0x100u);
    EXPECT_EQ(view->xDpi, 300u);
    EXPECT_EQ(view->yDpi, 150u);
    EXPECT_EQ(view->palette, record->palette);
    EXPECT_EQ(view->pixels, block + 1088);
}

// The stride a record's flag promises: the BMP row length with
// FLAG_DWORD_ROWS; without it, from the packed row length up to the BMP
// row length, the strides that round up to it.
TEST(StrideKeepsFlagRule, EachFlagKindAndWidth) {
    constexpr std::uint32_t kOtherBits = FLAG_BGR_ORDER | FLAG_BOTTOM_UP | 0xF0u;
    struct Case {
        const char* what;
        RecordShape image;
        bool keeps;
    };
    const Case cases[] = {
        // 45 pixels of 24 bits: packed 135, BMP row 136.
        {"rgb24, the BMP row without the flag", {KIND_RGB24, 45, 136, 1, 0}, true},
        {"rgb24, the packed row", {KIND_RGB24, 45, 135, 1, 0}, true},
        {"rgb24, below the packed row", {KIND_RGB24, 45, 134, 1, 0}, false},
        {"rgb24, rounds up past the BMP row", {KIND_RGB24, 45, 137, 1, 0}, false},
        {"rgb24, a multiple of 4 past the BMP row", {KIND_RGB24, 45, 144, 1, 0}, false},
        {"rgb24, the BMP row with the flag", {KIND_RGB24, 45, 136, 1, FLAG_DWORD_ROWS}, true},
        {"rgb24, the packed row with the flag", {KIND_RGB24, 45, 135, 1, FLAG_DWORD_ROWS}, false},
        {"rgb24, past the BMP row with the flag", {KIND_RGB24, 45, 140, 1, FLAG_DWORD_ROWS}, false},
        // 41 pixels of 8 bits: packed 41, BMP row 44.
        {"gray8, one below the packed row", {KIND_GRAY8, 41, 40, 1, 0}, false},
        {"gray8, the packed row", {KIND_GRAY8, 41, 41, 1, 0}, true},
        {"gray8, between", {KIND_GRAY8, 41, 43, 1, 0}, true},
        {"gray8, the BMP row", {KIND_GRAY8, 41, 44, 1, 0}, true},
        {"gray8, one past the BMP row", {KIND_GRAY8, 41, 45, 1, 0}, false},
        {"gray8, the next multiple of 4", {KIND_GRAY8, 41, 48, 1, 0}, false},
        {"palette8, the packed row with the flag", {KIND_PALETTE8, 41, 41, 1, FLAG_DWORD_ROWS}, false},
        // 9 pixels of 4 bits: packed 5, BMP row 8; 1 pixel of 1 bit: 1 and 4.
        {"gray4, the packed row", {KIND_GRAY4, 9, 5, 1, 0}, true},
        {"palette4, below it", {KIND_PALETTE4, 9, 4, 1, 0}, false},
        {"bilevel, one byte for one pixel", {KIND_BILEVEL, 1, 1, 1, 0}, true},
        {"bilevel, no byte for one pixel", {KIND_BILEVEL, 1, 0, 1, 0}, false},
        {"bilevel, one pixel with the flag", {KIND_BILEVEL, 1, 4, 1, FLAG_DWORD_ROWS}, true},
        {"no pixels, no bytes", {KIND_GRAY8, 0, 0, 1, FLAG_DWORD_ROWS}, true},
        {"no pixels, one byte", {KIND_GRAY8, 0, 1, 1, 0}, false},
        // Only FLAG_DWORD_ROWS counts.
        {"other flag bits, lawful", {KIND_RGB24, 45, 135, 1, kOtherBits}, true},
        {"other flag bits with the flag, off the rule", {KIND_RGB24, 45, 135, 1, kOtherBits | FLAG_DWORD_ROWS}, false},
        // No kind, no row length.
        {"kind 5", {5, 4, 4, 1, 0}, false},
        {"kind 9 with the flag", {9, 4, 4, 1, FLAG_DWORD_ROWS}, false},
        {"kind 9, no pixels, no bytes", {9, 0, 0, 1, 0}, false},
        // Rows past 32 bits, worked out without a wrap.
        {"gray8 row of 2^32 - 3 bytes rounding up to 2^32", {KIND_GRAY8, kWide, kWide, 1, 0}, true},
        {"the same with the flag: no stride is 2^32", {KIND_GRAY8, kWide, kWide, 1, FLAG_DWORD_ROWS}, false},
        {"rgb24 row past 32 bits", {KIND_RGB24, 0x60000000u, 0xFFFFFFFCu, 1, 0}, false},
        {"rgb24 row that wraps to 0 in 32 bits", {KIND_RGB24, 0x80000000u, 0, 1, FLAG_DWORD_ROWS}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(strideKeepsFlagRule(viewOfShape(c.image)), c.keeps);
    }
}

TEST(PlanLoad, EachRecordAndFileOrder) {
    struct Case {
        const char* what;
        bool fileBottomRowFirst;
        RecordShape image;
        std::int32_t refusal;
        std::uint32_t rowLength;
        std::size_t firstOffset;
        bool forward, reverse;
    };
    const Case cases[] = {
        {"bottom-up file into a bottom-up image", true, {KIND_GRAY8, 5, 8, 3, kDirect}, RESULT_OK, 8, 0, true, false},
        {"bottom-up file into a top-down image", true, {KIND_GRAY8, 5, 5, 3, 0}, RESULT_OK, 8, 10, false, false},
        {"top-down file into a bottom-up image", false, {KIND_GRAY8, 5, 5, 3, FLAG_BOTTOM_UP}, RESULT_OK, 8, 10, false, false},
        {"top-down file into a top-down image", false, {KIND_GRAY8, 5, 5, 3, 0}, RESULT_OK, 8, 0, true, false},
        {"file of no rows", false, {KIND_GRAY8, 5, 5, 0, FLAG_BOTTOM_UP}, RESULT_OK, 8, 0, true, false},
        {"the stride of FLAG_DWORD_ROWS is the row", true, {KIND_BILEVEL, 40, 8, 2, FLAG_DWORD_ROWS}, RESULT_OK, 8, 8, false, false},
        {"red-green-blue image", true, {KIND_RGB24, 4, 12, 2, FLAG_BOTTOM_UP}, RESULT_OK, 12, 0, true, true},
        {"blue-green-red image", true, {KIND_RGB24, 4, 12, 2, kDirect | FLAG_BGR_ORDER}, RESULT_OK, 12, 0, true, false},
        {"FLAG_BGR_ORDER of another kind", true, {KIND_PALETTE8, 4, 4, 2, FLAG_BGR_ORDER | FLAG_BOTTOM_UP}, RESULT_OK, 4, 0, true, false},
        {"bits above bit 2", true, {KIND_RGB24, 1, 3, 1, FLAG_BOTTOM_UP | 0xF8u}, RESULT_OK, 4, 0, true, true},
        {"red-green-blue rows shorter than their pixels", true, {KIND_RGB24, 4, 11, 2, FLAG_BOTTOM_UP}, RESULT_NO_MEMORY, 12, 0, true, true},
        {"blue-green-red rows shorter than their pixels", true, {KIND_RGB24, 4, 11, 2, FLAG_BOTTOM_UP | FLAG_BGR_ORDER}, RESULT_NO_MEMORY, 12, 0, true, false},
        {"stride below the packed row", true, {KIND_GRAY8, 5, 4, 2, FLAG_BOTTOM_UP}, RESULT_NO_MEMORY, 4, 0, true, false},
        {"stride rounding up past the file's row", true, {KIND_GRAY8, 5, 9, 2, FLAG_BOTTOM_UP}, RESULT_NO_MEMORY, 12, 0, true, false},
        {"FLAG_DWORD_ROWS stride short of the file's row", true, {KIND_GRAY8, 5, 7, 2, kDirect}, RESULT_NO_MEMORY, 7, 0, true, false},
        {"largest stride that rounds up", true, {KIND_GRAY8, 0xFFFFFFFCu, 0xFFFFFFFCu, 2, FLAG_BOTTOM_UP}, RESULT_OK, 0xFFFFFFFCu, 0, true, false},
        // The stride keeps its rule in 64 bits, but the reader's row wraps.
        {"stride whose rounding wraps", true, {KIND_GRAY8, kWide, kWide, 2, FLAG_BOTTOM_UP}, RESULT_NO_MEMORY, 0, 0, true, false},
        {"the same stride with FLAG_DWORD_ROWS", true, {KIND_GRAY8, kWide, kWide, 2, kDirect}, RESULT_NO_MEMORY, kWide, 0, true, false},
        // A record of no rows has nothing copied into it or swapped in it.
        {"short red-green-blue rows, none of them", true, {KIND_RGB24, 4, 11, 0, FLAG_BOTTOM_UP}, RESULT_OK, 12, 0, true, true},
        {"wrapping stride, no rows", true, {KIND_GRAY8, 5, kWide, 0, 0}, RESULT_OK, 0, 0, true, false},
        {"stride off its rule, no rows", true, {KIND_GRAY8, 41, 48, 0, 0}, RESULT_OK, 48, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedHeader header{c.image.kind, c.image.width, c.image.height, c.fileBottomRowFirst, 72, 72};
        const LoadPlan plan = planLoad(header, viewOfShape(c.image));
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(plan.rows.rowLength, c.rowLength);
        EXPECT_EQ(plan.rows.firstOffset, c.firstOffset);
        EXPECT_EQ(plan.rows.rowStep, c.image.stride);
        EXPECT_EQ(plan.rows.forward, c.forward);
        EXPECT_EQ(plan.rows.reverseChannels, c.reverse);
    }
}

TEST(PlanSave, EachKindPathAndRefusal) {
    struct Case {
        const char* what;
        RecordShape image;
        bool agreed;
        std::int32_t refusal;
        // What a plan that is not refused holds.
        bool direct = false;
        std::uint32_t rowLength = 0;
        std::size_t firstOffset = 0;
        std::uint32_t rowStep = 0;
        bool forward = false, reverse = false;
        std::uint32_t copyBytes = 0, tableBytes = 0;
    };
    const Case cases[] = {
        {"kind not agreed", {KIND_BILEVEL, 1, 1, 1, 0}, false, RESULT_UNSUPPORTED_KIND},
        {"kind 5", {5, 1, 1, 1, 0}, true, RESULT_UNSUPPORTED_KIND},
        {"kind 7", {7, 1, 1, 1, 0}, true, RESULT_UNSUPPORTED_KIND},
        {"width beyond biWidth", {KIND_BILEVEL, 0x80000000u, 0x10000000u, 1, 0}, true, RESULT_UNSUPPORTED_KIND},
        {"height beyond biHeight", {KIND_GRAY8, 1, 4, 0x80000000u, 0}, true, RESULT_UNSUPPORTED_KIND},
        {"row length that wraps", {KIND_RGB24, 178956971u, 0xFFFFFFFFu, 1, FLAG_BGR_ORDER}, true, RESULT_UNSUPPORTED_KIND},
        {"direct rows shorter than the file row", {KIND_GRAY8, 5, 7, 3, kDirect}, true, RESULT_UNSUPPORTED_KIND},
        {"short red-green-blue rows", {KIND_RGB24, 4, 11, 2, 0}, true, RESULT_UNSUPPORTED_KIND},
        {"direct, no rows", {KIND_GRAY8, 5, 7, 0, kDirect}, true, RESULT_OK, true, 8, 0, 8, true, false, 7, 1024},
        {"bilevel 1 x 1", {KIND_BILEVEL, 1, 1, 1, 0}, true, RESULT_OK, false, 4, 0, 1, false, false, 1, 8},
        {"gray4, top-down", {KIND_GRAY4, 3, 2, 4, 0}, true, RESULT_OK, false, 4, 6, 2, false, false, 2, 64},
        {"palette4, bottom-up", {KIND_PALETTE4, 9, 5, 4, FLAG_BOTTOM_UP}, true, RESULT_OK, false, 8, 0, 5, true, false, 5, 64},
        {"gray8 direct", {KIND_GRAY8, 5, 8, 3, kDirect}, true, RESULT_OK, true, 8, 0, 8, true, false, 8, 1024},
        {"stride longer than the file row", {KIND_PALETTE8, 5, 20, 3, FLAG_BOTTOM_UP}, true, RESULT_OK, false, 8, 0, 20, true, false, 8, 1024},
        {"FLAG_DWORD_ROWS, top-down", {KIND_PALETTE8, 5, 8, 3, FLAG_DWORD_ROWS}, true, RESULT_OK, false, 8, 16, 8, false, false, 8, 1024},
        {"rgb24 1 x 2, no flags", {KIND_RGB24, 1, 4, 2, 0}, true, RESULT_OK, false, 4, 4, 4, false, true, 4, 0},
        {"rgb24 in file rows, red first", {KIND_RGB24, 4, 12, 2, kDirect}, true, RESULT_OK, false, 12, 0, 12, true, true, 12, 0},
        {"rgb24 in file rows, blue first", {KIND_RGB24, 4, 12, 2, kDirect | FLAG_BGR_ORDER}, true, RESULT_OK, true, 12, 0, 12, true, false, 12, 0},
        {"rgb24 blue first, top-down", {KIND_RGB24, 4, 12, 2, FLAG_DWORD_ROWS | FLAG_BGR_ORDER}, true, RESULT_OK, false, 12, 12, 12, false, false, 12, 0},
        {"blue-green-red rows shorter than their pixels", {KIND_RGB24, 4, 11, 2, FLAG_BGR_ORDER | FLAG_BOTTOM_UP}, true, RESULT_OK, false, 12, 0, 11, true, false, 11, 0},
        {"width 0", {KIND_RGB24, 0, 0, 3, FLAG_BOTTOM_UP}, true, RESULT_OK, false, 0, 0, 0, true, true, 0, 0},
    };
    RgbQuad palette[256] = {};
    for (unsigned i = 0; i < 256; ++i) palette[i] = RgbQuad{1, 2, 3, static_cast<std::uint8_t>(i)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SavePlan plan = planSave(viewOfShape(c.image, nullptr, palette), c.agreed);
        EXPECT_EQ(plan.refusal, c.refusal);
        if (c.refusal != RESULT_OK) continue;
        EXPECT_EQ(plan.direct, c.direct);
        EXPECT_EQ(plan.rows.rowLength, c.rowLength);
        EXPECT_EQ(plan.rows.firstOffset, c.firstOffset);
        EXPECT_EQ(plan.rows.rowStep, c.rowStep);
        EXPECT_EQ(plan.rows.forward, c.forward);
        EXPECT_EQ(plan.rows.reverseChannels, c.reverse);
        EXPECT_EQ(plan.copyBytes, c.copyBytes);
        EXPECT_EQ(plan.colourTableBytes, c.tableBytes);
        // The headers describe the same file: its pixels follow the table.
        EXPECT_EQ(load32(plan.headers.file + fh::kOffBits), 54 + c.tableBytes);
        EXPECT_EQ(load32(plan.headers.info + ih::kWidth), c.image.width);
        EXPECT_EQ(load32(plan.headers.info + ih::kSizeImage), c.image.height * c.rowLength);
        EXPECT_EQ(load32(plan.headers.info + ih::kXPelsPerMeter), 2835u);
        EXPECT_EQ(load32(plan.headers.info + ih::kYPelsPerMeter), 3780u);
    }
}

TEST(PlanSave, ColourTableOfTheKind) {
    RgbQuad palette[256] = {};
    for (unsigned i = 0; i < 256; ++i) palette[i] = RgbQuad{9, 8, 7, static_cast<std::uint8_t>(i)};
    const std::uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    const SavePlan bilevel = planSave(viewOfShape({KIND_BILEVEL, 8, 4, 1, 0}, nullptr, palette), true);
    EXPECT_EQ(std::memcmp(bilevel.colourTable, blackWhite, 8), 0);
    const SavePlan gray4 = planSave(viewOfShape({KIND_GRAY4, 8, 4, 1, 0}, nullptr, palette), true);
    EXPECT_EQ(std::memcmp(gray4.colourTable, palette, 64), 0);
    const SavePlan gray8 = planSave(viewOfShape({KIND_GRAY8, 8, 8, 1, 0}, nullptr, palette), true);
    EXPECT_EQ(gray8.colourTable[4 * 200], 200);
    EXPECT_EQ(gray8.colourTable[4 * 200 + 2], 200);
}

}  // namespace
