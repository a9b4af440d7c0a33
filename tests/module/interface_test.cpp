// SPDX-License-Identifier: MIT
// The module's face to a host: the version agreement, the capability record,
// the entry table and the kind test of a save.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kPattern = 0xA5A5A5A5u;
constexpr std::uint32_t kAgreedSlots[ZRF_CAPABILITY_SLOTS] = {1, 1, 1, 1, 1, 0, 1, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1, 0};

// A capability record with guard words on both sides, all set to a pattern.
struct GuardedRecord {
    std::uint32_t before[4];
    CapabilityRecord record;
    std::uint32_t after[4];

    GuardedRecord() {
        for (auto& w : before) w = kPattern;
        for (auto& w : record.slots) w = kPattern;
        for (auto& w : after) w = kPattern;
    }
    bool guardsIntact() const {
        for (auto w : before) if (w != kPattern) return false;
        for (auto w : after) if (w != kPattern) return false;
        return true;
    }
};

struct Version {
    std::uint32_t major, minor;
};

TEST(Capability, AcceptedVersionsFillAllEighteenSlotsAndNothingElse) {
    const Version accepted[] = {{0, 0}, {0, 7}, {0, 0xFFFFFFFFu}, {1, 0}};
    for (const Version& v : accepted) {
        GuardedRecord g;
        const FormatFunctionTable* table = module().getCapability(v.major, v.minor, &g.record);
        ASSERT_NE(table, nullptr) << v.major << "." << v.minor;
        for (unsigned slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
            EXPECT_EQ(g.record.slots[slot], kAgreedSlots[slot]) << v.major << "." << v.minor << " slot " << slot;
        }
        EXPECT_TRUE(g.guardsIntact()) << v.major << "." << v.minor;
    }
}

TEST(Capability, RefusedVersionsGiveNullAndLeaveTheRecordAlone) {
    const Version refused[] = {{1, 1}, {1, 0xFFFFFFFFu}, {2, 0}, {3, 7}, {0xFFFFFFFFu, 0}, {0x80000000u, 0}};
    for (const Version& v : refused) {
        GuardedRecord g;
        EXPECT_EQ(module().getCapability(v.major, v.minor, &g.record), nullptr) << v.major << "." << v.minor;
        for (unsigned slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
            EXPECT_EQ(g.record.slots[slot], kPattern) << v.major << "." << v.minor << " slot " << slot;
        }
        EXPECT_TRUE(g.guardsIntact());
    }
    // Also after an accepted call: the record the host holds stays as it was.
    CapabilityRecord agreed{};
    ASSERT_NE(module().getCapability(1, 0, &agreed), nullptr);
    CapabilityRecord copy = agreed;
    EXPECT_EQ(module().getCapability(2, 0, &copy), nullptr);
    EXPECT_EQ(std::memcmp(&copy, &agreed, sizeof copy), 0);
}

TEST(Capability, EveryAcceptedCallReturnsTheSameTable) {
    CapabilityRecord caps{};
    const FormatFunctionTable* first = module().getCapability(1, 0, &caps);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(module().getCapability(0, 0, &caps), first);
    EXPECT_EQ(module().getCapability(0, 7, &caps), first);
    EXPECT_EQ(module().getCapability(2, 0, &caps), nullptr);
    EXPECT_EQ(module().getCapability(1, 0, &caps), first);
    EXPECT_EQ(&agreedTable(), first);
}

TEST(FunctionTable, EachEntryIsTheExportedFunctionOfItsName) {
    const FormatFunctionTable& table = agreedTable();
    const LoadedModule& m = module();
    EXPECT_EQ(reinterpret_cast<void*>(table.getFileInfo), m.symbol("ZRF_GetFileInfo"));
    EXPECT_EQ(reinterpret_cast<void*>(table.getImageInfo), m.symbol("ZRF_GetImageInfo"));
    EXPECT_EQ(reinterpret_cast<void*>(table.readImage), m.symbol("ZRF_ReadImage"));
    EXPECT_EQ(reinterpret_cast<void*>(table.saveImage), m.symbol("ZRF_SaveImage"));
    EXPECT_EQ(reinterpret_cast<void*>(table.deleteImage), m.symbol("ZRF_DeleteImage"));
    EXPECT_NE(m.symbol("ZRF_GetCapability"), nullptr);
    // The table does not hold ZRF_GetCapability in any of its five places.
    const void* const entries[] = {reinterpret_cast<void*>(table.getFileInfo),
                                   reinterpret_cast<void*>(table.getImageInfo),
                                   reinterpret_cast<void*>(table.readImage),
                                   reinterpret_cast<void*>(table.saveImage),
                                   reinterpret_cast<void*>(table.deleteImage)};
    for (const void* entry : entries) EXPECT_NE(entry, m.symbol("ZRF_GetCapability"));
}

// Files of every outcome of the probe and the header reader.
struct Fixture {
    std::string name;
    Bytes bytes;
};

std::vector<Fixture> probeFixtures() {
    std::vector<Fixture> out;
    BmpSpec gray8;
    gray8.bitCount = 8;
    gray8.width = 3;
    gray8.height = -2;
    gray8.xPpm = 3780;
    gray8.yPpm = -60;
    gray8.colourTable = grayRamp(256);
    gray8.pixelData = makeRows(8, 3, 2, [](std::uint32_t x, std::uint32_t y) { return x * 10 + y; });
    out.push_back({"gray8.bmp", buildBmp(gray8)});
    BmpSpec rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.pixelData = makeRows(24, 2, 2, [](std::uint32_t x, std::uint32_t y) { return 0x203040u * (x + 1) + y; });
    out.push_back({"rgb.bmp", buildBmp(rgb)});
    BmpSpec sixteen = rgb;
    sixteen.bitCount = 16;
    out.push_back({"sixteen.bmp", buildBmp(sixteen)});
    BmpSpec rle = gray8;
    rle.compression = 1;
    out.push_back({"rle.bmp", buildBmp(rle)});
    BmpSpec shortTable;
    shortTable.bitCount = 4;
    shortTable.colourTable = colourTable({0x000000, 0xFFFFFF});
    out.push_back({"short-table.bmp", buildBmp(shortTable)});
    out.push_back({"short.bmp", Bytes(30, 'B')});
    out.push_back({"text.txt", Bytes(100, 'x')});
    return out;
}

void fill(void* record, std::size_t bytes) {
    auto* p = static_cast<std::uint8_t*>(record);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(0xC0 + i);
}

TEST(FunctionTable, ProbeAndDescribeBehaveAsByName) {
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    std::vector<Fixture> fixtures = probeFixtures();
    fixtures.push_back({"", {}});  // a missing file: not written below
    for (const Fixture& f : fixtures) {
        const std::string path = f.name.empty() ? dir.path("missing.bmp") : dir.write(f.name, f.bytes);
        FileInfo byTable, byName;
        fill(&byTable, sizeof byTable);
        fill(&byName, sizeof byName);
        EXPECT_EQ(table.getFileInfo(path.c_str(), &byTable), module().getFileInfo(path.c_str(), &byName)) << path;
        EXPECT_EQ(std::memcmp(&byTable, &byName, sizeof byName), 0) << path;

        ImageInfo infoByTable, infoByName;
        fill(&infoByTable, sizeof infoByTable);
        fill(&infoByName, sizeof infoByName);
        EXPECT_EQ(table.getImageInfo(path.c_str(), 0, &infoByTable),
                  module().getImageInfo(path.c_str(), 0, &infoByName)) << path;
        EXPECT_EQ(std::memcmp(&infoByTable, &infoByName, sizeof infoByName), 0) << path;
    }
}

TEST(FunctionTable, ReadSaveAndDeleteBehaveAsByName) {
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    const std::vector<Fixture> fixtures = probeFixtures();
    for (const Fixture& f : fixtures) {
        const std::string path = dir.write(f.name, f.bytes);
        TestHost viaTable, viaName;
        viaTable.flags = viaName.flags = FLAG_DWORD_ROWS;
        ImageHandle* imageByTable = nullptr;
        ImageHandle* imageByName = nullptr;
        const std::int32_t readByTable = viaTable.read(table.readImage, &imageByTable, path.c_str(), 11, 22);
        const std::int32_t readByName = viaName.read(module().readImage, &imageByName, path.c_str(), 11, 22);
        ASSERT_EQ(readByTable, readByName) << f.name;
        ASSERT_EQ(viaTable.events, viaName.events) << f.name;
        ASSERT_EQ(imageByTable == nullptr, imageByName == nullptr) << f.name;
        if (readByTable != RESULT_OK) continue;
        const OwnedImage& a = *viaTable.lastImage();
        const OwnedImage& b = *viaName.lastImage();
        ASSERT_EQ(a.pixelBytes(), b.pixelBytes());
        EXPECT_EQ(std::memcmp(imageByTable->record, imageByName->record, ZRF_PIXELS_OFFSET + a.pixelBytes()), 0)
            << f.name;

        // Saving the image both ways gives the same file.
        const std::string outTable = dir.path("table-" + f.name);
        const std::string outName = dir.path("name-" + f.name);
        std::uint32_t writtenByTable = 0, writtenByName = 0;
        EXPECT_EQ(saveWith(viaTable, table.saveImage, outTable.c_str(), &writtenByTable, imageByTable),
                  saveWith(viaName, module().saveImage, outName.c_str(), &writtenByName, imageByName));
        EXPECT_EQ(writtenByTable, writtenByName);
        EXPECT_EQ(readFile(outTable), readFile(outName)) << f.name;

        // Deleting through either: the same result, the file gone.
        EXPECT_EQ(table.deleteImage(outTable.c_str(), 0), RESULT_OK);
        EXPECT_EQ(module().deleteImage(outName.c_str(), 0), RESULT_OK);
        EXPECT_FALSE(fileExists(outTable));
        EXPECT_FALSE(fileExists(outName));
        EXPECT_EQ(table.deleteImage(outTable.c_str(), 0), module().deleteImage(outName.c_str(), 0));
    }
}

// ---------------------------------------------------------------------------
// The kind test of a save reads the module's record, never the caller's copy.

std::int32_t saveKind(const FormatFunctionTable& table, std::uint32_t kind, const std::string& path,
                      std::uint32_t* written) {
    OwnedImage image(kind, 2, 2, 8, 0);
    TestHost host;
    return saveWith(host, table.saveImage, path.c_str(), written, image.handle());
}

TEST(SaveKinds, AfterAgreementKindsZeroToFourAndSixPassFiveAndAboveSixAreRefused) {
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    for (std::uint32_t kind : {0u, 1u, 2u, 3u, 4u, 6u}) {
        const std::string path = dir.path("kind" + std::to_string(kind) + ".bmp");
        std::uint32_t written = 0;
        EXPECT_EQ(saveKind(table, kind, path, &written), RESULT_OK) << "kind " << kind;
        EXPECT_EQ(written, 1u) << "kind " << kind;
        EXPECT_TRUE(fileExists(path)) << "kind " << kind;
    }
    for (std::uint32_t kind : {5u, 7u, 16u, 0x80000000u, 0xFFFFFFFFu}) {
        // An existing file of that name is left as it was.
        const Bytes before(7, 'k');
        const std::string path = dir.write("refused" + std::to_string(kind) + ".bmp", before);
        std::uint32_t written = kPattern;
        EXPECT_EQ(saveKind(table, kind, path, &written), RESULT_UNSUPPORTED_KIND) << "kind " << kind;
        EXPECT_EQ(written, kPattern) << "kind " << kind;
        EXPECT_EQ(readFile(path), before) << "kind " << kind;
        const std::string fresh = dir.path("absent" + std::to_string(kind) + ".bmp");
        EXPECT_EQ(saveKind(table, kind, fresh, &written), RESULT_UNSUPPORTED_KIND) << "kind " << kind;
        EXPECT_FALSE(fileExists(fresh)) << "kind " << kind;
    }
}

TEST(SaveKinds, ChangingTheCallersCopyChangesNothing) {
    CapabilityRecord caps{};
    const FormatFunctionTable* table = module().getCapability(1, 0, &caps);
    ASSERT_NE(table, nullptr);
    for (auto& slot : caps.slots) slot ^= 1u;  // 0 for the saved kinds, 1 for kind 5
    TempDir dir;
    std::uint32_t written = 0;
    EXPECT_EQ(saveKind(*table, KIND_BILEVEL, dir.path("zero.bmp"), &written), RESULT_OK);
    EXPECT_EQ(saveKind(*table, KIND_RGB24, dir.path("six.bmp"), &written), RESULT_OK);
    EXPECT_EQ(saveKind(*table, 5, dir.path("five.bmp"), &written), RESULT_UNSUPPORTED_KIND);
    EXPECT_FALSE(fileExists(dir.path("five.bmp")));
}

}  // namespace
