// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

// Reads a built 2 by 2, 24-bit file through the module, saves the loaded image and requires both
// files to be equal byte for byte. The save needs the image from the read, so each step asserts
// before the next.
TEST(Smoke, LoadsSavesAndReadsBack) {
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    BmpSpec spec;
    spec.width = 2;
    spec.height = 2;
    // The four pixels are 0x102030, 0x204060, 0x102031 and 0x204061, so swapped rows or columns
    // show.
    spec.pixelData = makeRows(24, 2, 2, [](std::uint32_t x, std::uint32_t y) { return 0x102030u * (x + 1) + y; });
    const std::string in = dir.write("in.bmp", buildBmp(spec));
    FileInfo fi{};
    ASSERT_EQ(table.getFileInfo(in.c_str(), &fi), RESULT_OK);
    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(table.readImage, &image, in.c_str()), RESULT_OK);
    ASSERT_NE(image, nullptr);
    const std::string out = dir.path("out.bmp");
    std::uint32_t written = 0;
    ASSERT_EQ(saveWith(host, table.saveImage, out.c_str(), &written, image), RESULT_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(readFile(out), readFile(in));
}
