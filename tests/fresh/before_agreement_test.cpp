// SPDX-License-Identifier: MIT
// The module as loaded, before any version agreement. This program runs on
// its own so that no earlier ZRF_GetCapability has set the module's record;
// its tests run in the order written, and only the last one agrees.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kUntouched = 0xBADC0DEu;

// Saves a small image of `kind` to `path` by the exported name.
std::int32_t saveKind(std::uint32_t kind, const std::string& path, std::uint32_t* written) {
    OwnedImage image(kind, 3, 2, bmpRowBytes(kind, 3), FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER);
    TestHost host;
    return saveWith(host, module().saveImage, path.c_str(), written, image.handle());
}

void expectEveryKindRefused(const TempDir& dir, const std::string& tag) {
    for (std::uint32_t kind = 0; kind <= 7; ++kind) {
        const std::string path = dir.path(tag + "-kind" + std::to_string(kind) + ".bmp");
        std::uint32_t written = kUntouched;
        EXPECT_EQ(saveKind(kind, path, &written), RESULT_UNSUPPORTED_KIND) << tag << ", kind " << kind;
        EXPECT_EQ(written, kUntouched) << tag << ", kind " << kind;
        EXPECT_FALSE(fileExists(path)) << tag << ", kind " << kind;
    }
    // An existing file of the name stays as it was.
    const Bytes before{'o', 'l', 'd'};
    const std::string existing = dir.write(tag + "-existing.bmp", before);
    std::uint32_t written = kUntouched;
    EXPECT_EQ(saveKind(KIND_RGB24, existing, &written), RESULT_UNSUPPORTED_KIND) << tag;
    EXPECT_EQ(readFile(existing), before) << tag;
}

TEST(BeforeAgreement, SaveRefusesEveryKindAndCreatesNoFile) {
    TempDir dir;
    expectEveryKindRefused(dir, "fresh");
}

TEST(BeforeAgreement, TheOtherEntryPointsWorkFromLoadOn) {
    TempDir dir;
    BmpSpec spec;
    spec.width = 2;
    spec.height = -3;
    spec.pixelData = makeRows(24, 2, 3, [](std::uint32_t x, std::uint32_t y) { return 0x010203u * (x + y); });
    const std::string path = dir.write("image.bmp", buildBmp(spec));

    FileInfo fileInfo{};
    EXPECT_EQ(module().getFileInfo(path.c_str(), &fileInfo), RESULT_OK);
    EXPECT_EQ(fileInfo.imageCount, 1u);
    ImageInfo info{};
    EXPECT_EQ(module().getImageInfo(path.c_str(), 0, &info), RESULT_OK);
    EXPECT_EQ(info.kind, KIND_RGB24);
    EXPECT_EQ(info.height, 3u);

    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;
    ImageHandle* image = nullptr;
    EXPECT_EQ(host.read(module().readImage, &image, path.c_str()), RESULT_OK);
    EXPECT_NE(image, nullptr);

    EXPECT_EQ(module().deleteImage(path.c_str(), 0), RESULT_OK);
    EXPECT_FALSE(fileExists(path));
}

TEST(BeforeAgreement, ARefusedVersionDoesNotEnableSaving) {
    TempDir dir;
    CapabilityRecord caps{};
    for (auto& slot : caps.slots) slot = 1;
    EXPECT_EQ(module().getCapability(1, 1, &caps), nullptr);
    EXPECT_EQ(module().getCapability(2, 0, &caps), nullptr);
    EXPECT_EQ(module().getCapability(0xFFFFFFFFu, 0, &caps), nullptr);
    expectEveryKindRefused(dir, "refused");
}

// Runs last: from here on the module's record is set.
TEST(BeforeAgreement, AnAcceptedVersionEnablesKindsZeroToFourAndSix) {
    TempDir dir;
    CapabilityRecord caps{};
    ASSERT_NE(module().getCapability(0, 3, &caps), nullptr);
    for (std::uint32_t kind = 0; kind <= 7; ++kind) {
        const std::string path = dir.path(numberedName("agreed-kind", kind));
        std::uint32_t written = kUntouched;
        const bool saved = kind <= 4 || kind == 6;
        EXPECT_EQ(saveKind(kind, path, &written), saved ? RESULT_OK : RESULT_UNSUPPORTED_KIND) << "kind " << kind;
        EXPECT_EQ(written, saved ? 1u : kUntouched) << "kind " << kind;
        EXPECT_EQ(fileExists(path), saved) << "kind " << kind;
    }
}

}  // namespace
