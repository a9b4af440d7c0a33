// SPDX-License-Identifier: MIT
// Refusals every platform shares: a file that a load or a save holds cannot
// be deleted (no open shares deletion), nor can a read-only file; a delete
// of either leaves the file and the call that holds it as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// What a progress callback saw of a delete of the file being worked on.
std::string gHeldPath;
// One result per progress call, so its length also counts the rows reported.
std::vector<std::int32_t> gDeletes;
// Runs inside the load or save, while the file is still open. Returning 1 lets the call carry on,
// so each later row tries the delete again.
std::int32_t ZRF_CALL deleteFromProgress(std::uint32_t, std::uint32_t, ZRF_HostValue) {
    gDeletes.push_back(ZRF_DeleteImage(gHeldPath.c_str(), 0));
    return 1;
}

class Sharing : public ::testing::Test {
protected:
    // Loads and deletes work without an agreed version, but a save is refused with
    // RESULT_UNSUPPORTED_KIND until one is accepted.
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    // The list is global and would otherwise carry results from one test into the next, upsetting
    // the exact counts.
    void SetUp() override { gDeletes.clear(); }

    TempDir dir;
};

TEST_F(Sharing, ALoadHoldsItsFileAgainstADelete) {
    BmpSpec spec;
    spec.width = 4;
    spec.height = 3;
    spec.pixelData = makeRows(24, 4, 3, [](std::uint32_t x, std::uint32_t y) { return 0x102030u * x + y; });
    const Bytes file = buildBmp(spec);
    gHeldPath = dir.write("held.bmp", file);

    TestHost host;
    // These flags match the file's own row layout and channel order, so the loaded pixels can be
    // compared with the file byte for byte.
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;
    ImageHandle* image = nullptr;
    const std::int32_t result =
        ZRF_ReadImage(&image, host.table(), gHeldPath.c_str(), 0, 0, 0, deleteFromProgress, 0);
    EXPECT_EQ(result, RESULT_OK);
    // Three rows give three progress calls, each with its delete refused.
    EXPECT_EQ(gDeletes, std::vector<std::int32_t>(3, RESULT_FILE_ERROR));
    ASSERT_TRUE(fileExists(gHeldPath));
    EXPECT_EQ(readFile(gHeldPath), file);
    ASSERT_NE(host.lastImage(), nullptr);
    // Pixels start after the 14-byte file header and 40-byte info header; 4 pixels of 3 bytes fill
    // a 12-byte row without padding.
    EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), host.lastImage()->pixels()));
    EXPECT_EQ(ZRF_DeleteImage(gHeldPath.c_str(), 0), RESULT_OK) << "free once the load is over";
    EXPECT_FALSE(fileExists(gHeldPath));
}

TEST_F(Sharing, ASaveHoldsItsFileAgainstADelete) {
    OwnedImage image(KIND_GRAY8, 5, 4, 8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    for (std::size_t i = 0; i < image.pixelBytes(); ++i) image.pixels()[i] = static_cast<std::uint8_t>(i);
    // Must be set before the save starts, since the callback reads it.
    gHeldPath = dir.path("saved.bmp");
    std::uint32_t written = 0;
    const std::int32_t result =
        ZRF_SaveImage(gHeldPath.c_str(), &written, image.handle(), deleteFromProgress, 0);
    EXPECT_EQ(result, RESULT_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(gDeletes, std::vector<std::int32_t>(4, RESULT_FILE_ERROR));
    ASSERT_TRUE(fileExists(gHeldPath)) << "a save that reports success leaves its file";
    // Headers, 256 palette entries of 4 bytes, then 4 rows of 5 pixels padded to 8 bytes: 1110 in
    // all.
    EXPECT_EQ(readFile(gHeldPath).size(), 54u + 1024u + 4u * 8u);
}

TEST_F(Sharing, AReadOnlyFileIsNotDeleted) {
    namespace fs = std::filesystem;
    const Bytes content = {'r', 'o'};
    const std::string path = dir.write("read-only.txt", content);
    // POSIX systems decide a delete by the directory's permissions, so there the refusal has to
    // come from the module looking at the file's own.
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(path, writable, fs::perm_options::remove);
    EXPECT_EQ(ZRF_DeleteImage(path.c_str(), 0), RESULT_FILE_ERROR);
    EXPECT_EQ(readFile(path), content);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ZRF_DeleteImage(path.c_str(), 0), RESULT_OK) << "writable again, it goes";
    EXPECT_FALSE(fileExists(path));
}

}  // namespace
