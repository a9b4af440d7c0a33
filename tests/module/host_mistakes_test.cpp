// SPDX-License-Identifier: MIT
// A host that breaks its side of the contract: null tables and pointers,
// records with strides or kinds out of range or off their flags' rule, null
// file names. The module must not crash where it can tell, must give a
// result code, and must give back through freeImage any image it was handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// What *image holds before a load; a failed load must leave it so.
ImageHandle gUntouched{};
ImageHandle* const kUntouched = &gUntouched;

// The pixels of the files below, at x of file row y: 0xRRGGBB at 24 bits
// (low 24 bits), the gray index at 8 bits (low 8 bits).
std::uint32_t rgbPixel(std::uint32_t x, std::uint32_t y) { return 0x0A1420u + 0x010101u * (x + 8 * y); }
std::uint32_t grayPixel(std::uint32_t x, std::uint32_t y) { return 16 * y + x; }

Bytes rgbFile(std::int32_t width, std::int32_t height) {
    BmpSpec s;
    s.width = width;
    s.height = height;
    const auto rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    s.pixelData = makeRows(24, static_cast<std::uint32_t>(width), rows, rgbPixel);
    return buildBmp(s);
}

Bytes gray8File(std::int32_t width, std::int32_t height) {
    BmpSpec s;
    s.bitCount = 8;
    s.width = width;
    s.height = height;
    s.colourTable = grayRamp(256);
    s.pixelData = makeRows(8, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), grayPixel);
    return buildBmp(s);
}

class HostMistakes : public ::testing::Test {
protected:
    void SetUp() override { table_ = &agreedTable(); }
    const FormatFunctionTable& table() const { return *table_; }

    TempDir dir_;

private:
    const FormatFunctionTable* table_ = nullptr;
};

// Loads that never get as far as an image: nothing is allocated or freed and
// *image keeps what it held.
TEST_F(HostMistakes, LoadWithoutAUsableTableOrOutPointer) {
    const std::string path = dir_.write("in.bmp", rgbFile(3, 2));
    struct Case {
        const char* what;
        bool nullTable;
        bool nullAlloc;
        bool nullOut;
        bool allocReturnsNull;
    };
    const Case cases[] = {
        {"null allocTable", true, false, false, false},
        {"null allocImage", false, true, false, false},
        {"null image out-pointer", false, false, true, false},
        {"allocImage returns null", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.returnNull = c.allocReturnsNull;
        const HostAllocTable partial{c.nullAlloc ? nullptr : host.table()->allocImage, host.table()->freeImage};
        const HostAllocTable* allocTable = c.nullTable ? nullptr : &partial;
        ImageHandle* image = kUntouched;
        const std::int32_t result = module().readImage(c.nullOut ? nullptr : &image, allocTable, path.c_str(), 0, 0,
                                                       0, TestHost::progressCallback(), 0);
        EXPECT_EQ(result, RESULT_NO_MEMORY);
        EXPECT_EQ(image, kUntouched);
        EXPECT_EQ(host.allocs.size(), c.allocReturnsNull ? 1u : 0u) << "allocImage asked for no purpose";
        EXPECT_TRUE(host.freed.empty());
        EXPECT_TRUE(host.progress.empty());
    }
}

// A failure after the allocation with no freeImage to give the image back
// to: the load still fails cleanly (the image stays the host's).
TEST_F(HostMistakes, NullFreeImageAfterAFailedLoad) {
    const std::string whole = dir_.write("whole.bmp", rgbFile(3, 2));
    Bytes cutBytes = rgbFile(3, 2);
    cutBytes.resize(cutBytes.size() - 5);
    const std::string cut = dir_.write("cut.bmp", cutBytes);
    struct Case {
        const char* what;
        const std::string* path;
        std::uint32_t cancelAt;
    };
    const Case cases[] = {{"cancelled on the last row", &whole, 2}, {"file cut short", &cut, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.cancelAtRow = c.cancelAt;
        const HostAllocTable noFree{host.table()->allocImage, nullptr};
        ImageHandle* image = kUntouched;
        EXPECT_EQ(module().readImage(&image, &noFree, c.path->c_str(), 0, 0, 0, TestHost::progressCallback(), 0),
                  RESULT_FILE_ERROR);
        EXPECT_EQ(image, kUntouched);
        EXPECT_EQ(host.allocs.size(), 1u);
    }
}

// Records the module can tell are unusable: the load fails without writing
// a pixel and gives the handle back through freeImage exactly once.
TEST_F(HostMistakes, UnusableRecordFromAllocImage) {
    const std::string rgb = dir_.write("rgb.bmp", rgbFile(4, 2));
    const std::string gray = dir_.write("gray.bmp", gray8File(4, 2));
    struct Case {
        const char* what;
        const std::string* path;
        std::uint32_t flags;
        bool nullRecord;
        std::function<void(ImageRecord&)> tweak;
    };
    const Case cases[] = {
        {"null record in the handle", &rgb, 0, true, {}},
        {"stride above 0xFFFFFFFC without FLAG_DWORD_ROWS", &rgb, 0, false,
         [](ImageRecord& r) { r.stride = 0xFFFFFFFDu; }},
        {"largest stride without FLAG_DWORD_ROWS", &gray, FLAG_BOTTOM_UP, false,
         [](ImageRecord& r) { r.stride = 0xFFFFFFFFu; }},
        {"rgb24 stride shorter than 3 x width", &rgb, FLAG_BOTTOM_UP, false,
         [](ImageRecord& r) { r.stride = 11; }},
        {"rgb24 width wider than the stride holds", &rgb, FLAG_DWORD_ROWS, false,
         [](ImageRecord& r) { r.width = 5; }},
        {"kind 6 in the record of an 8-bit file", &gray, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, false,
         [](ImageRecord& r) { r.kind = KIND_RGB24; }},
        {"kind 9 in the record: no row length", &rgb, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, false,
         [](ImageRecord& r) { r.kind = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.flags = c.flags;
        host.nullRecord = c.nullRecord;
        host.tweakRecord = c.tweak;
        ImageHandle* image = kUntouched;
        const std::int32_t result = host.read(module().readImage, &image, c.path->c_str());
        EXPECT_EQ(result, RESULT_NO_MEMORY);
        EXPECT_EQ(image, kUntouched);
        ASSERT_EQ(host.allocs.size(), 1u);
        ASSERT_EQ(host.freed.size(), 1u) << "the handle goes back to the host exactly once";
        EXPECT_TRUE(host.progress.empty()) << "a row was read into an unusable record";
        if (!c.nullRecord) {
            EXPECT_EQ(host.freed[0], host.lastImage()->handle());
            const std::uint8_t* p = host.lastImage()->pixels();
            for (std::size_t i = 0; i < host.lastImage()->pixelBytes(); ++i) {
                ASSERT_EQ(p[i], 0xA5) << "pixel byte " << i << " written";
            }
        }
    }
}

// The same strides in a record of no rows: nothing is copied into it or
// swapped in it, so the load of a file of height 0 succeeds and hands the
// image over.
TEST_F(HostMistakes, UnusableStrideInARecordOfNoRows) {
    const std::string rgb = dir_.write("rgb0.bmp", rgbFile(4, 0));
    const std::string gray = dir_.write("gray0.bmp", gray8File(4, 0));
    struct Case {
        const char* what;
        const std::string* path;
        std::uint32_t flags;
        std::uint32_t stride;
    };
    const Case cases[] = {
        {"stride above 0xFFFFFFFC without FLAG_DWORD_ROWS", &rgb, 0, 0xFFFFFFFDu},
        {"largest stride without FLAG_DWORD_ROWS", &gray, FLAG_BOTTOM_UP, 0xFFFFFFFFu},
        {"rgb24 stride shorter than 3 x width", &rgb, FLAG_BOTTOM_UP, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.flags = c.flags;
        host.tweakRecord = [&c](ImageRecord& r) { r.stride = c.stride; };
        ImageHandle* image = kUntouched;
        EXPECT_EQ(host.read(module().readImage, &image, c.path->c_str()), RESULT_OK);
        ASSERT_EQ(host.allocs.size(), 1u);
        EXPECT_EQ(host.allocs[0].height, 0u);
        EXPECT_EQ(image, host.lastImage()->handle());
        EXPECT_TRUE(host.freed.empty());
        EXPECT_TRUE(host.progress.empty());
        EXPECT_EQ(host.lastImage()->record().stride, c.stride);
    }
}

// Records that disagree with the file but whose strides keep their flags'
// rule: the load goes on, and nothing beyond the record's rows is written.
TEST_F(HostMistakes, DisagreeingRecordIsFilledWithinItsRows) {
    const std::string rgb = dir_.write("rgb.bmp", rgbFile(4, 3));
    const Bytes file = readFile(rgb);
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::function<void(ImageRecord&)> tweak;
        std::int32_t result;
    };
    const Case cases[] = {
        // Rows as long as the file's: the record's kind and width decide
        // only the swap.
        {"an 8-bit record of the file's row length", FLAG_DWORD_ROWS | FLAG_BOTTOM_UP,
         [](ImageRecord& r) {
             r.kind = KIND_GRAY8;
             r.width = 12;
         },
         RESULT_OK},
        {"an rgb24 record of fewer pixels", FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER,
         [](ImageRecord& r) { r.width = 3; }, RESULT_OK},
        {"fewer rows than the file", FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER,
         [](ImageRecord& r) { r.height = 2; }, RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.flags = c.flags;
        host.tweakRecord = c.tweak;
        ImageHandle* image = kUntouched;
        EXPECT_EQ(host.read(module().readImage, &image, rgb.c_str()), c.result);
        ASSERT_NE(host.lastImage(), nullptr);
        const ImageRecord& r = host.lastImage()->record();
        const std::size_t filled = static_cast<std::size_t>(r.stride) * r.height;
        const std::uint8_t* p = host.lastImage()->pixels();
        for (std::size_t i = filled; i < host.lastImage()->pixelBytes(); ++i) {
            ASSERT_EQ(p[i], 0xA5) << "byte " << i << " beyond the record's rows written";
        }
        if (c.result == RESULT_OK) {
            EXPECT_EQ(image, host.lastImage()->handle());
            EXPECT_TRUE(host.freed.empty());
            EXPECT_EQ(host.progress.size(), r.height);
            // Row 0 in memory is the file's first row, bottom-up, as far as the stride goes.
            const std::size_t first = std::min<std::size_t>(r.stride, 12);
            EXPECT_TRUE(std::equal(p, p + first, file.begin() + 54));
        }
    }
}

// Strides that break the rule of their flag (FLAG_DWORD_ROWS: exactly the
// BMP row length; without it, from the packed row length to the BMP row
// length) take file rows of another length than the file's: refused before
// any row, the handle given back once, nothing written into it.
TEST_F(HostMistakes, StrideOffItsFlagsRule) {
    // 45 pixels of 24 bits: packed row 135, BMP row 136; 41 of 8 bits: 41, 44.
    const std::string rgb = dir_.write("rgb.bmp", rgbFile(45, 31));
    const std::string gray = dir_.write("gray.bmp", gray8File(41, 12));
    struct Case {
        const char* what;
        const std::string* path;
        std::uint32_t flags;
        std::uint32_t stride;
    };
    const Case cases[] = {
        {"rgb24 stride 144, a multiple of 4 past the BMP row", &rgb, 0, 144},
        {"gray8 stride 48, a multiple of 4 past the BMP row", &gray, 0, 48},
        {"gray8 stride 40, below the packed row", &gray, 0, 40},
        {"rgb24 stride 135 with FLAG_DWORD_ROWS", &rgb, FLAG_DWORD_ROWS, 135},
        {"rgb24 stride 134 in blue-green-red order, below the packed row", &rgb, FLAG_BGR_ORDER | FLAG_BOTTOM_UP, 134},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.flags = c.flags;
        host.strideFor = [&c](std::uint32_t, std::uint32_t) { return c.stride; };
        ImageHandle* image = kUntouched;
        EXPECT_EQ(host.read(module().readImage, &image, c.path->c_str()), RESULT_NO_MEMORY);
        EXPECT_EQ(image, kUntouched);
        EXPECT_TRUE(host.progress.empty());
        ASSERT_EQ(host.allocs.size(), 1u);
        ASSERT_EQ(host.freed.size(), 1u) << "the handle goes back to the host exactly once";
        EXPECT_EQ(host.freed[0], host.lastImage()->handle());
        EXPECT_EQ(host.events, (std::vector<Event>{Event::Alloc, Event::Free}));
        const std::uint8_t* p = host.lastImage()->pixels();
        for (std::size_t i = 0; i < host.lastImage()->pixelBytes(); ++i) {
            ASSERT_EQ(p[i], 0xA5) << "pixel byte " << i << " written";
        }
    }
}

// The strides the rule allows, each the whole picture: every pixel in its
// place and order, the bytes of a row past its pixels as the file's (zero).
TEST_F(HostMistakes, StridesWithinTheRuleLoadThePicture) {
    constexpr std::uint32_t kRgbWidth = 45, kRgbHeight = 31, kGrayWidth = 41, kGrayHeight = 12;
    const std::string rgb = dir_.write("rgb.bmp", rgbFile(kRgbWidth, kRgbHeight));
    const std::string gray = dir_.write("gray.bmp", gray8File(kGrayWidth, kGrayHeight));
    struct Case {
        const char* what;
        bool rgb24;
        std::uint32_t flags;
        std::uint32_t stride;
    };
    const Case cases[] = {
        {"rgb24 stride 136", true, 0, 136},
        {"rgb24 stride 136 with FLAG_DWORD_ROWS", true, FLAG_DWORD_ROWS, 136},
        {"gray8 stride 41", false, 0, 41},
        {"gray8 stride 42", false, 0, 42},
        {"gray8 stride 43", false, 0, 43},
        {"gray8 stride 44", false, 0, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.flags = c.flags;
        host.strideFor = [&c](std::uint32_t, std::uint32_t) { return c.stride; };
        ImageHandle* image = kUntouched;
        ASSERT_EQ(host.read(module().readImage, &image, (c.rgb24 ? rgb : gray).c_str()), RESULT_OK);
        EXPECT_EQ(image, host.lastImage()->handle());
        EXPECT_TRUE(host.freed.empty());
        const std::uint32_t width = c.rgb24 ? kRgbWidth : kGrayWidth;
        const std::uint32_t height = c.rgb24 ? kRgbHeight : kGrayHeight;
        EXPECT_EQ(host.progress.size(), height);
        OwnedImage& img = *host.lastImage();
        for (std::uint32_t m = 0; m < height; ++m) {
            // A top-down image of a bottom-up file: memory row m is file row height - 1 - m.
            const std::uint32_t y = height - 1 - m;
            Bytes want;
            for (std::uint32_t x = 0; x < width; ++x) {
                if (c.rgb24) {
                    const std::uint32_t v = rgbPixel(x, y);
                    want.insert(want.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                             static_cast<std::uint8_t>(v)});
                } else {
                    want.push_back(static_cast<std::uint8_t>(grayPixel(x, y)));
                }
            }
            want.resize(c.stride, 0);
            EXPECT_EQ(Bytes(img.row(m), img.row(m) + c.stride), want) << "memory row " << m;
        }
    }
}

// A record whose height runs past the file's rows ends in a short read: the
// image goes back to the host.
TEST_F(HostMistakes, RecordTallerThanTheFile) {
    const std::string rgb = dir_.write("rgb.bmp", rgbFile(4, 2));
    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;
    // Room for five rows of 12 bytes (two of 30), and a record that claims five.
    host.strideFor = [](std::uint32_t, std::uint32_t) { return 30u; };
    host.tweakRecord = [](ImageRecord& r) {
        r.stride = 12;
        r.height = 5;
    };
    ImageHandle* image = kUntouched;
    EXPECT_EQ(host.read(module().readImage, &image, rgb.c_str()), RESULT_FILE_ERROR);
    EXPECT_EQ(image, kUntouched);
    ASSERT_EQ(host.freed.size(), 1u);
    EXPECT_EQ(host.progress.size(), 2u) << "the two rows the file holds were read";
}

// Saves of handles the module cannot use: refused before any file exists.
TEST_F(HostMistakes, SaveOfAnUnusableHandle) {
    const std::string path = dir_.path("out.bmp");
    const std::string existing = dir_.write("existing.bmp", Bytes{'k', 'e', 'e', 'p'});
    OwnedImage good(KIND_GRAY8, 2, 2, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    ImageHandle nullRecord{nullptr, FLAG_DWORD_ROWS};
    struct Case {
        const char* what;
        const ImageHandle* handle;
        std::uint32_t kind;  // written into `good`
    };
    const Case cases[] = {
        {"null handle", nullptr, KIND_GRAY8},
        {"null record", &nullRecord, KIND_GRAY8},
        {"kind 5", good.handle(), 5},
        {"kind 7", good.handle(), 7},
        {"kind 9", good.handle(), 9},
        {"kind 0xFFFFFFFF", good.handle(), 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        good.record().kind = c.kind;
        for (const std::string* target : {&path, &existing}) {
            std::uint32_t written = 0x77u;
            TestHost host;
            EXPECT_EQ(saveWith(host, table().saveImage, target->c_str(), &written, const_cast<ImageHandle*>(c.handle)),
                      RESULT_UNSUPPORTED_KIND);
            EXPECT_EQ(written, 0x77u);
            EXPECT_TRUE(host.progress.empty());
        }
        EXPECT_FALSE(fileExists(path)) << "a refused save created a file";
        EXPECT_EQ(readFile(existing), (Bytes{'k', 'e', 'e', 'p'})) << "a refused save touched a file";
    }
}

// An rgb24 record whose rows are shorter than its width's pixels, saved
// through the channel-swapping row buffer: refused, and nothing beyond the
// record's rows is read (a sanitizer build shows any over-read).
TEST_F(HostMistakes, SaveOfRgbRowsShorterThanTheirPixels) {
    const std::string path = dir_.path("out.bmp");
    struct Case {
        const char* what;
        std::uint32_t flags;
    };
    const Case cases[] = {{"top-down", 0}, {"bottom-up", FLAG_BOTTOM_UP}, {"dword rows", FLAG_DWORD_ROWS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedImage image(KIND_RGB24, 4, 2, 3, c.flags);  // 4 pixels need 12 bytes a row
        std::uint32_t written = 0x77u;
        TestHost host;
        EXPECT_EQ(saveWith(host, table().saveImage, path.c_str(), &written, image.handle()), RESULT_UNSUPPORTED_KIND);
        EXPECT_EQ(written, 0x77u);
        EXPECT_FALSE(fileExists(path));
    }
}

// Rows that would go out straight from memory while the stride is shorter
// than the file's row: the direct path would read height x row length bytes,
// past the record, so the save is refused before a file exists. The same
// short stride on the buffered path (not bottom-up) is only short rows.
TEST_F(HostMistakes, DirectSaveOfRowsShorterThanTheFileRow) {
    const std::string path = dir_.path("out.bmp");
    struct Case {
        const char* what;
        std::uint32_t kind, width, stride, flags;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"gray8, 5 pixels in a 4-byte stride", KIND_GRAY8, 5, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP,
         RESULT_UNSUPPORTED_KIND},
        {"bilevel, 33 pixels in a 4-byte stride", KIND_BILEVEL, 33, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP,
         RESULT_UNSUPPORTED_KIND},
        {"rgb24 in file order, 2 pixels in 6 bytes", KIND_RGB24, 2, 6,
         FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER, RESULT_UNSUPPORTED_KIND},
        {"gray8 short stride, buffered path", KIND_GRAY8, 5, 4, FLAG_DWORD_ROWS, RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedImage image(c.kind, c.width, 3, c.stride, c.flags);
        std::uint32_t written = 0x77u;
        TestHost host;
        EXPECT_EQ(saveWith(host, table().saveImage, path.c_str(), &written, image.handle()), c.expected);
        EXPECT_EQ(written, c.expected == RESULT_OK ? 1u : 0x77u);
        EXPECT_EQ(fileExists(path), c.expected == RESULT_OK);
        table().deleteImage(path.c_str(), 0);
    }
}

// Null and unusable names: every entry point gives RESULT_FILE_ERROR and
// leaves its out-parameters alone.
TEST_F(HostMistakes, NullAndUnusableFileNames) {
    const std::string folder = dir_.path("folder");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string missing = dir_.path("no such folder/x.bmp");
    OwnedImage image(KIND_GRAY8, 2, 2, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    const char* names[] = {nullptr, "", folder.c_str(), missing.c_str()};
    for (const char* name : names) {
        SCOPED_TRACE(name == nullptr ? "null" : name);
        FileInfo fileInfo{7, 7};
        EXPECT_EQ(table().getFileInfo(name, &fileInfo), RESULT_FILE_ERROR);
        EXPECT_EQ(fileInfo.imageCount, 7u);
        ImageInfo info{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(table().getImageInfo(name, 0, &info), RESULT_FILE_ERROR);
        EXPECT_EQ(info.kind, 7u);
        TestHost host;
        ImageHandle* loaded = kUntouched;
        EXPECT_EQ(host.read(table().readImage, &loaded, name), RESULT_FILE_ERROR);
        EXPECT_EQ(loaded, kUntouched);
        EXPECT_TRUE(host.allocs.empty());
        std::uint32_t written = 0x77u;
        EXPECT_EQ(saveWith(host, table().saveImage, name, &written, image.handle()), RESULT_FILE_ERROR);
        EXPECT_EQ(written, 0x77u);
        EXPECT_TRUE(host.progress.empty());
        EXPECT_EQ(table().deleteImage(name, 0), RESULT_FILE_ERROR);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the folder was removed";
}

// Null out-parameters where the call needs none to do its work: it succeeds
// and writes nothing.
TEST_F(HostMistakes, NullOutParameters) {
    const std::string path = dir_.write("in.bmp", gray8File(2, 2));
    EXPECT_EQ(table().getFileInfo(path.c_str(), nullptr), RESULT_OK);
    EXPECT_EQ(table().getImageInfo(path.c_str(), 0, nullptr), RESULT_OK);
    EXPECT_EQ(module().getCapability(1, 0, nullptr), &table());
    EXPECT_EQ(module().getCapability(1, 1, nullptr), nullptr);

    OwnedImage image(KIND_GRAY8, 2, 2, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::memcpy(image.pixels(), readFile(path).data() + 1078, 8);
    const std::string out = dir_.path("out.bmp");
    EXPECT_EQ(table().saveImage(out.c_str(), nullptr, image.handle(), nullptr, 0), RESULT_OK);
    EXPECT_EQ(readFile(out), readFile(path));
}

}  // namespace
