// SPDX-License-Identifier: MIT
// The values a host passes for its own use are pointer-sized: a host hands
// the module pointers to its own state as hostArg1, hostArg2 and userData,
// and finds that state again through them in allocImage and in every
// progress call, with no table of its own. On 64-bit platforms every bit
// passes; the 32-bit values hosts passed before pass as they did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

static_assert(sizeof(ZRF_HostValue) == sizeof(void*), "a host value holds a pointer");
static_assert(ZRF_HOST_VALUE_IS_POINTER_SIZED == 1, "the header says so");

// One load's or save's own state, found through the values it passed.
struct LoadState {
    std::vector<std::uint32_t> rows;
    std::unique_ptr<OwnedImage> image;
    int allocs = 0;
    int frees = 0;
};
struct Layout {
    std::uint32_t flags;
};

template <typename T>
ZRF_HostValue valueOf(T* pointer) {
    return reinterpret_cast<ZRF_HostValue>(pointer);
}
template <typename T>
T* pointerOf(ZRF_HostValue value) {
    return reinterpret_cast<T*>(value);  // NOLINT(performance-no-int-to-ptr): our own pointer, handed back
}

ImageHandle* ZRF_CALL allocInto(std::uint32_t kind, const void*, std::uint32_t width, std::uint32_t,
                                std::uint32_t height, std::uint32_t, std::uint32_t, ZRF_HostValue hostArg1,
                                ZRF_HostValue hostArg2) {
    auto* state = pointerOf<LoadState>(hostArg1);
    const auto* layout = pointerOf<const Layout>(hostArg2);
    ++state->allocs;
    const std::uint32_t bits = kind == KIND_BILEVEL ? 1 : kind <= KIND_PALETTE4 ? 4 : kind == KIND_RGB24 ? 24 : 8;
    const std::uint32_t stride = ((width * bits + 31) / 32) * 4;
    state->image = std::make_unique<OwnedImage>(kind, width, height, stride, layout->flags);
    return state->image->handle();
}

std::int32_t ZRF_CALL freeNothing(ImageHandle*) { return 0; }

std::int32_t ZRF_CALL noteRow(std::uint32_t, std::uint32_t row, ZRF_HostValue userData) {
    pointerOf<LoadState>(userData)->rows.push_back(row);
    return 1;
}

// Every progress call of a save hands back the save's value, all its bits.
ZRF_HostValue gExpected = 0;
int gMismatches = 0;
std::int32_t ZRF_CALL checkValue(std::uint32_t, std::uint32_t, ZRF_HostValue userData) {
    if (userData != gExpected) ++gMismatches;
    return 1;
}

TEST(HostValues, PointersPassThroughEveryCallback) {
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    BmpSpec spec;
    spec.bitCount = 8;
    spec.width = 5;
    spec.height = 3;
    spec.colourTable = grayRamp(256);
    spec.pixelData = makeRows(8, 5, 3, [](std::uint32_t x, std::uint32_t y) { return x + 10 * y; });
    const std::string file = dir.write("values.bmp", buildBmp(spec));

    // Two loads with states of their own, as two threads of a host would.
    LoadState first;
    LoadState second;
    const Layout bottomUp{FLAG_DWORD_ROWS | FLAG_BOTTOM_UP};
    const Layout topDown{FLAG_DWORD_ROWS};
    const HostAllocTable alloc{allocInto, freeNothing};
    for (auto [state, layout] : {std::pair{&first, &bottomUp}, std::pair{&second, &topDown}}) {
        ImageHandle* image = nullptr;
        ASSERT_EQ(table.readImage(&image, &alloc, file.c_str(), 0, valueOf(state), valueOf(layout), noteRow,
                                  valueOf(state)),
                  RESULT_OK);
        EXPECT_EQ(state->allocs, 1);
        ASSERT_TRUE(state->image);
        EXPECT_EQ(image, state->image->handle());
        EXPECT_EQ(state->rows, (std::vector<std::uint32_t>{1, 2, 3}));
    }
    // Each load found its own layout: the rows lie in opposite orders.
    EXPECT_EQ(first.image->row(0)[1], 1u);
    EXPECT_EQ(second.image->row(0)[1], 21u);

    // A save's value with every bit the platform has, and a 32-bit one.
    for (const ZRF_HostValue value : {~ZRF_HostValue{0} - 5, valueOf(&first), ZRF_HostValue{0xFEEDBEEFu}}) {
        gExpected = value;
        gMismatches = 0;
        std::uint32_t written = 0;
        ASSERT_EQ(table.saveImage(dir.path("saved.bmp").c_str(), &written, first.image->handle(), checkValue, value),
                  RESULT_OK);
        EXPECT_EQ(gMismatches, 0) << std::hex << value;
    }
}

}  // namespace
