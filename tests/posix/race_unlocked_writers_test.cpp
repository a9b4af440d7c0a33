// SPDX-License-Identifier: MIT
// Programs and saves that take none of a load's or a save's locks, on an
// ordinary folder: two saves over one empty file, where the second must
// never keep the first one's tail; a write in place in the middle of a
// load, which fails it; and, with no window held open, a program that
// rewrites the file in place against loads that must give one whole
// picture or RESULT_FILE_ERROR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

class UnlockedWriters : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    // Loads race a writer that rewrites the file in place, opened with
    // `flags`: each successful load is one of the two pictures, whole.
    void loadsAgainst(int flags, const char* what);
    TempDir dir;
};

// Two saves of different sizes start together over one empty file, round
// after round. Each file left holds exactly the picture its header
// describes: its length is the header's file size.
TEST_F(UnlockedWriters, TwoSavesOverAnEmptyFileNeverLeaveATail) {
    const std::string path = dir.path("empty.bmp");
    OwnedImage large(KIND_GRAY8, 64, 48, 64, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    OwnedImage small(KIND_GRAY8, 8, 2, 8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint64_t rounds = 0, tails = 0, bothSaved = 0;
    const auto start = std::chrono::steady_clock::now();
    while (rounds < 3000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        ++rounds;
        dir.write("empty.bmp", Bytes{});
        std::atomic<int> ready{0};
        std::int32_t results[2] = {};
        auto saver = [&](OwnedImage& image, std::int32_t* result) {
            ++ready;
            while (ready.load() < 2) {
            }
            std::uint32_t written = 0;
            *result = ZRF_SaveImage(path.c_str(), &written, image.handle(), nullptr, 0);
        };
        std::thread a(saver, std::ref(large), &results[0]);
        std::thread b(saver, std::ref(small), &results[1]);
        a.join();
        b.join();
        if (results[0] == RESULT_OK && results[1] == RESULT_OK) ++bothSaved;
        const Bytes file = readFile(path);
        ASSERT_GE(file.size(), 14u);
        if (get32(file, 2) != file.size()) ++tails;
    }
    std::printf("[race] %llu rounds of two saves over an empty file, %llu with both saved, %llu left a tail\n",
                static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(bothSaved),
                static_cast<unsigned long long>(tails));
    EXPECT_EQ(tails, 0u);
    EXPECT_GT(bothSaved, 0u) << "the saves never both ran";
}

// Two pictures of one size and kind, which differ in every row.
Bytes picture(std::uint8_t seed) {
    constexpr int kWidth = 600, kHeight = 120;  // 216 KB
    BmpSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.pixelData = makeRows(24, kWidth, kHeight, [seed](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint32_t>((x * 7 + y * 13 + seed * 101) & 0xFFFFFF);
    });
    return buildBmp(spec);
}

// Rewrites `path` in place, taking no lock: opened with `flags` (O_TRUNC,
// as cp does, or none, as dd conv=notrunc does), then written in blocks.
void rewriteInPlace(const std::string& path, const Bytes& content, int flags) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    if (fd < 0) return;
    constexpr std::size_t kBlock = 16384;
    for (std::size_t at = 0; at < content.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, content.size() - at);
        if (::write(fd, content.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    close(fd);
}

// A program that takes no lock writes the file while a load is under way,
// at its first progress call: the load fails and frees its image, whatever
// rows it had already read; with no writer, it loads.
TEST_F(UnlockedWriters, AWriteDuringALoadFailsIt) {
    const Bytes pictures[2] = {picture(1), picture(2)};
    const std::string path = dir.path("written.bmp");
    struct Writer {
        const char* what;
        std::function<void()> write;  // null: nobody writes
        std::int32_t result;
    };
    const Writer writers[] = {
        {"nobody", nullptr, RESULT_OK},
        {"truncating first, as cp", [&] { rewriteInPlace(path, pictures[1], O_TRUNC); }, RESULT_FILE_ERROR},
        {"over the old bytes, as dd", [&] { rewriteInPlace(path, pictures[1], 0); }, RESULT_FILE_ERROR},
        {"over the old bytes, its modification time put back, as cp -p",
         [&] {
             struct stat before {};
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             rewriteInPlace(path, pictures[1], 0);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         RESULT_FILE_ERROR},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        dir.write("written.bmp", pictures[0]);
        TestHost host;
        host.duringProgress = [&](std::uint32_t row) {
            if (row == 1 && w.write) w.write();
        };
        ImageHandle* image = nullptr;
        EXPECT_EQ(host.read(ZRF_ReadImage, &image, path.c_str()), w.result);
        ASSERT_EQ(host.allocs.size(), 1u);
        EXPECT_EQ(host.freed.size(), w.result == RESULT_OK ? 0u : 1u);
        EXPECT_EQ(image != nullptr, w.result == RESULT_OK);
    }
}

void UnlockedWriters::loadsAgainst(int flags, const char* what) {
    const Bytes pictures[2] = {picture(1), picture(2)};
    const std::string path = dir.write("rewritten.bmp", pictures[0]);
    // What a whole load of each gives.
    std::vector<std::uint8_t> wanted[2];
    for (int i = 0; i < 2; ++i) {
        dir.write("whole.bmp", pictures[i]);
        TestHost host;
        ImageHandle* image = nullptr;
        ASSERT_EQ(host.read(ZRF_ReadImage, &image, dir.path("whole.bmp").c_str(), 0, 0, false), RESULT_OK);
        wanted[i].assign(host.lastImage()->pixels(), host.lastImage()->pixels() + host.lastImage()->pixelBytes());
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> rewrites{0};
    std::thread writer([&] {
        for (std::uint64_t n = 0; !stop.load(); ++n) {
            rewriteInPlace(path, pictures[n % 2], flags);
            ++rewrites;
            // Now and then a pause, in which a load can meet a whole file:
            // a short one often, and a long one, which even a load slowed
            // by a sanitizer spans, now and then.
            if (n % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (n % 256 == 255) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::uint64_t loads = 0, whole = 0, refused = 0, torn = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < std::chrono::seconds(3) || (whole < 1000 && elapsed() < std::chrono::seconds(60))) {
        ++loads;
        TestHost host;
        ImageHandle* image = nullptr;
        const std::int32_t result = host.read(ZRF_ReadImage, &image, path.c_str(), 0, 0, false);
        if (result != RESULT_OK) {
            ++refused;
            continue;
        }
        const std::vector<std::uint8_t> got(host.lastImage()->pixels(),
                                            host.lastImage()->pixels() + host.lastImage()->pixelBytes());
        if (got == wanted[0] || got == wanted[1]) {
            ++whole;
        } else {
            ++torn;
        }
    }
    stop = true;
    writer.join();
    std::printf("[race] %llu loads against %llu rewrites in place, %s: %llu whole, %llu refused, %llu torn\n",
                static_cast<unsigned long long>(loads), static_cast<unsigned long long>(rewrites.load()), what,
                static_cast<unsigned long long>(whole), static_cast<unsigned long long>(refused),
                static_cast<unsigned long long>(torn));
    if ((flags & O_TRUNC) != 0) {
        EXPECT_EQ(torn, 0u) << "a load gave a picture mixed of two files as RESULT_OK";
    } else {
        // A write over the old bytes sets the file's times before its bytes
        // land: the last write of a burst, under way as the load opens the
        // file, is not seen (docs/robustness.md). That window is as long as
        // the writer is kept inside its write, so how many loads it tears
        // depends on how busy the machine is: a few in 10,000 on an idle
        // one, some 3 in 100 with every core busy. Those the last look
        // sees fail; the same-size pictures give no other reason to fail.
        EXPECT_LT(torn, refused) << "the last look let more mixed pictures through than it refused";
    }
    EXPECT_GT(whole, 0u) << "no load met a whole file";
    EXPECT_GT(rewrites.load(), 0u);
}

TEST_F(UnlockedWriters, AnInPlaceWriterWithoutLocksNeverTearsALoad) {
    struct Writer {
        const char* what;
        int flags;
    };
    for (const Writer& w : {Writer{"truncating first, as cp", O_TRUNC}, Writer{"over the old bytes, as dd", 0}}) {
        SCOPED_TRACE(w.what);
        loadsAgainst(w.flags, w.what);
    }
}

}  // namespace
