// SPDX-License-Identifier: MIT
// A load opens its file three times (the probe, the header reader, the
// rows), and a description twice. Another program may put a different file
// in its place between any two of them, as an editor does when it saves by
// renaming a new file over the old. Whatever it puts there, a call never
// returns one file's header with another file's pixels: it describes or
// loads one whole file, or fails with RESULT_FILE_ERROR and asks for no
// image. First each window is held open through the test seam, then loads
// race real saves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "platform/variants/faults/fault_injection.h"
#include "race_phase.h"
#include "temp_dir.h"
#include "test_host.h"

namespace faults = zr::platform::faults;
using namespace zrtest;

namespace {

// The files that take the name in turn. Gray and palette share every
// header field but the colour table; "gray, other rows" shares the headers
// and the table and differs in the rows alone.
struct Picture {
    const char* name;
    Bytes file;
};

Bytes grayFile(std::uint8_t seed, bool grayTable = true) {
    BmpSpec spec;
    spec.bitCount = 8;
    spec.width = 16;
    spec.height = -8;
    spec.colourTable = grayTable ? grayRamp(256) : Bytes{};
    if (!grayTable) {
        std::vector<std::uint32_t> colours(256);
        for (std::uint32_t i = 0; i < 256; ++i) colours[i] = i << 16 | (255 - i);
        spec.colourTable = colourTable(colours);
    }
    spec.pixelData = makeRows(8, 16, 8, [seed](std::uint32_t x, std::uint32_t y) { return (x * 7 + y + seed) & 0xFF; });
    return buildBmp(spec);
}

Bytes rgbFile() {
    BmpSpec spec;
    spec.width = 32;
    spec.height = -24;
    spec.pixelData = makeRows(24, 32, 24, [](std::uint32_t x, std::uint32_t y) { return 0x010203u * (x + 3 * y); });
    return buildBmp(spec);
}

Bytes notABmp() { return Bytes(200, 'Z'); }

// Before the `nth` open of a file for reading on this thread, renames
// `replacement` over `target`, once.
struct Replace {
    int nth;
    std::string replacement;
    std::string target;
    int opens = 0;
    bool done = false;
};

void replaceAtOpen(void* context) {
    auto* r = static_cast<Replace*>(context);
    if (++r->opens != r->nth || r->done) return;
    r->done = true;
    std::error_code ec;
    std::filesystem::rename(r->replacement, r->target, ec);
    EXPECT_FALSE(ec) << "the replacement could not be put in place: " << ec.message();
}

class Consistency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    void TearDown() override { faults::reset(); }

    // Puts `first` at the name, and plans `second` to be renamed over it
    // before open `nth`.
    Replace plan(const Bytes& first, const Bytes& second, int nth) {
        Replace r{nth, dir.write("replacement.bmp", second), dir.write("file.bmp", first)};
        return r;
    }

    TempDir dir;
};

// The rows a top-down 8-bit or 24-bit file holds, as a top-down host with
// DWORD rows and BGR order gets them: the file's pixel bytes themselves.
Bytes pixelsOf(const Bytes& file) { return Bytes(file.begin() + get32(file, 10), file.end()); }

TEST_F(Consistency, ALoadNeverMixesTwoFiles) {
    const Bytes gray = grayFile(0);
    struct Case {
        const char* what;
        int nth;  // which open the replacement comes before
        std::int32_t result;
        Bytes replacement;
        const Bytes* loaded;  // the file whose picture is returned, on success
    };
    const Bytes rgb = rgbFile();
    const Bytes palette = grayFile(0, false);
    const Bytes otherRows = grayFile(9);
    const Bytes junk = notABmp();
    const Case cases[] = {
        {"another kind and size, before the rows' open", 3, RESULT_FILE_ERROR, rgb, nullptr},
        {"another colour table only, before the rows' open", 3, RESULT_FILE_ERROR, palette, nullptr},
        {"no BMP, before the rows' open", 3, RESULT_FILE_ERROR, junk, nullptr},
        {"the same headers, other rows, before the rows' open", 3, RESULT_OK, otherRows, &otherRows},
        {"another kind and size, before the header reader's open", 2, RESULT_OK, rgb, &rgb},
        {"no BMP, before the header reader's open", 2, RESULT_FILE_ERROR, junk, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Replace r = plan(gray, c.replacement, c.nth);
        faults::reset();
        faults::onPause(faults::Pause::BeforeOpen, replaceAtOpen, &r);
        TestHost host;
        host.flags = FLAG_DWORD_ROWS | FLAG_BGR_ORDER;
        ImageHandle* image = nullptr;
        const std::int32_t result = host.read(ZRF_ReadImage, &image, r.target.c_str());
        faults::reset();
        ASSERT_TRUE(r.done) << "the load made fewer than " << c.nth << " opens";
        EXPECT_EQ(result, c.result);
        if (c.loaded == nullptr) {
            EXPECT_TRUE(host.allocs.empty()) << "an image was asked for";
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_EQ(host.allocs.size(), 1u);
        const Bytes& file = *c.loaded;
        EXPECT_EQ(host.allocs[0].width, get32(file, 18));
        EXPECT_EQ(host.allocs[0].kind, get16(file, 28) == 24 ? KIND_RGB24 : KIND_GRAY8);
        OwnedImage& loaded = *host.lastImage();
        EXPECT_EQ(Bytes(loaded.pixels(), loaded.pixels() + loaded.pixelBytes()), pixelsOf(file));
    }
}

TEST_F(Consistency, ADescriptionNeverComesFromAFileThatIsNotABmp) {
    const Bytes gray = grayFile(0);
    const Bytes rgb = rgbFile();
    struct Case {
        const char* what;
        Bytes replacement;
        std::int32_t result;
        std::uint32_t kind, width;
    };
    const Case cases[] = {
        {"no BMP after the probe", notABmp(), RESULT_FILE_ERROR, 0, 0},
        {"another BMP after the probe", rgb, RESULT_OK, KIND_RGB24, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Replace r = plan(gray, c.replacement, 2);
        faults::reset();
        faults::onPause(faults::Pause::BeforeOpen, replaceAtOpen, &r);
        ImageInfo info{77, 77, 77, 77, 77, 77};
        const std::int32_t result = ZRF_GetImageInfo(r.target.c_str(), 0, &info);
        faults::reset();
        ASSERT_TRUE(r.done);
        EXPECT_EQ(result, c.result);
        if (c.result != RESULT_OK) {
            EXPECT_EQ(info.kind, 77u) << "the description was written on failure";
        } else {
            EXPECT_EQ(info.kind, c.kind);
            EXPECT_EQ(info.width, c.width);
        }
    }
}

// The phase runs racePhase() long, and then on until it has seen its race,
// but never past the cap.
constexpr auto kPhaseCap = std::chrono::seconds(20);

// A picture a saver writes, and what a load of it must give back.
struct Saved {
    std::uint32_t kind, width, height;
    std::unique_ptr<OwnedImage> image;
};

Saved makeSaved(std::uint32_t kind, std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    const std::uint32_t depth = kind == KIND_RGB24 ? 3 : 1;
    const std::uint32_t stride = (width * depth + 3) & ~3u;
    Saved s{kind, width, height,
            std::make_unique<OwnedImage>(kind, width, height, stride, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER)};
    for (std::size_t i = 0; i < s.image->pixelBytes(); ++i) {
        s.image->pixels()[i] = static_cast<std::uint8_t>(i * 13 + seed);
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        s.image->record().palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                               static_cast<std::uint8_t>(i), 0};
    }
    return s;
}

// Loads race a saver that changes the file's kind and size with every save,
// and, where the system lets a file be renamed over one that is open, a
// program that does so: every load that succeeds gives one of the pictures
// whole.
TEST_F(Consistency, LoadsRacingSavesOfOtherKindsAndSizes) {
    std::vector<Saved> pictures;
    pictures.push_back(makeSaved(KIND_GRAY8, 40, 24, 1));
    pictures.push_back(makeSaved(KIND_RGB24, 24, 40, 2));
    const std::string path = dir.path("raced.bmp");
    // Each picture's file, made once, for the renamer.
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::string copy = dir.path("copy" + std::to_string(i) + ".bmp");
        std::uint32_t written = 0;
        ASSERT_EQ(ZRF_SaveImage(copy.c_str(), &written, pictures[i].image->handle(), nullptr, 0), RESULT_OK);
        copies.push_back(copy);
    }

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> saves{0}, renames{0}, loads{0}, loaded[2] = {{0}, {0}}, refused{0}, mixed{0};
    // After each change, a writer waits until some load has given an image
    // before it changes the file again, so that where the module's own code runs
    // slowly (under memcheck) and a load is overtaken almost every time,
    // loads still finish between changes as well as across them.
    const auto imaged = [&] { return loaded[0].load() + loaded[1].load() + mixed.load(); };
    const auto afterALoad = [&](std::uint64_t& seenLoads) {
        while (!stop.load() && imaged() == seenLoads) std::this_thread::yield();
        seenLoads = imaged();
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::uint64_t seenLoads = 0;
        for (std::size_t n = 0; !stop.load(); ++n) {
            std::uint32_t written = 0;
            if (ZRF_SaveImage(path.c_str(), &written, pictures[n % 2].image->handle(), nullptr, 0) == RESULT_OK) ++saves;
            afterALoad(seenLoads);
        }
    });
    threads.emplace_back([&] {
        std::uint64_t seenLoads = 0;
        for (std::size_t n = 0; !stop.load(); ++n) {
            // A fresh copy each time, renamed over the name as an editor saves.
            const std::string temp = dir.path("editor.tmp");
            std::error_code ec;
            std::filesystem::copy_file(copies[n % 2], temp, std::filesystem::copy_options::overwrite_existing, ec);
            if (!ec) std::filesystem::rename(temp, path, ec);
            if (!ec) ++renames;
            afterALoad(seenLoads);
        }
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                TestHost host;
                host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;
                ImageHandle* image = nullptr;
                const std::int32_t result = host.read(ZRF_ReadImage, &image, path.c_str(), 0, 0, false);
                ++loads;
                if (result != RESULT_OK) {
                    if (result == RESULT_FILE_ERROR && !host.allocs.empty()) ++refused;
                    continue;
                }
                const AllocCall& asked = host.allocs.at(0);
                const std::size_t which = asked.kind == KIND_RGB24 ? 1 : 0;
                const Saved& p = pictures[which];
                OwnedImage& got = *host.lastImage();
                const bool whole = asked.width == p.width && asked.height == p.height &&
                                   got.pixelBytes() == p.image->pixelBytes() &&
                                   std::memcmp(got.pixels(), p.image->pixels(), got.pixelBytes()) == 0;
                if (whole) {
                    ++loaded[which];
                } else {
                    ++mixed;
                }
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    const auto length = racePhase();
    auto seen = [&] { return loaded[0].load() > 0 && loaded[1].load() > 0 && saves.load() > 0; };
    while (std::chrono::steady_clock::now() - start < length ||
           (!seen() && std::chrono::steady_clock::now() - start < kPhaseCap)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    std::printf("[race] saves %llu, renames over the name %llu, loads %llu (%llu gray, %llu RGB whole), "
                "%llu mixed, %llu failed after their image was asked for\n",
                static_cast<unsigned long long>(saves.load()), static_cast<unsigned long long>(renames.load()),
                static_cast<unsigned long long>(loads.load()), static_cast<unsigned long long>(loaded[0].load()),
                static_cast<unsigned long long>(loaded[1].load()), static_cast<unsigned long long>(mixed.load()),
                static_cast<unsigned long long>(refused.load()));
    EXPECT_EQ(mixed.load(), 0u);
    EXPECT_TRUE(seen()) << "the loads never met both pictures";
}

}  // namespace
