// SPDX-License-Identifier: MIT
// Calls that hold a file racing, on other threads, with calls that would take
// it away: saves (one of them cancelling every other time) against a delete
// of the same name, and loads against that delete while a save keeps making
// the file again. Whatever order the system gives them, no call may ever
// find, while it holds its file, that the name no longer leads anywhere: a
// delete or another save's clean-up that took it would have lost its data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "format_plugin.h"
#include "race_phase.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// Each phase runs racePhase() long, and then on until it has seen the race
// it is for (a slow emulator may need longer for that), but never past the
// cap.
constexpr auto kPhaseCap = std::chrono::seconds(15);

// What the callbacks saw; they carry no context, so the race's state is here.
std::string gPath;
std::atomic<std::uint64_t> gSaveChecks{0}, gSaveViolations{0};
std::atomic<std::uint64_t> gLoadChecks{0}, gLoadViolations{0};
thread_local bool tCancelThisSave = false;

std::int32_t ZRF_CALL saveProgress(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    ++gSaveChecks;
    if (!fileExists(gPath)) ++gSaveViolations;
    return tCancelThisSave && row == 2 ? 0 : 1;
}

std::int32_t ZRF_CALL loadProgress(std::uint32_t, std::uint32_t, ZRF_HostValue) {
    ++gLoadChecks;
    if (!fileExists(gPath)) ++gLoadViolations;
    return 1;
}

struct Counts {
    std::atomic<std::uint64_t> calls{0}, ok{0};
    void note(std::int32_t result) {
        ++calls;
        if (result == RESULT_OK) ++ok;
    }
};

class Race : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    void SetUp() override {
        gPath = dir.path("raced.bmp");
        gSaveChecks = gSaveViolations = gLoadChecks = gLoadViolations = 0;
    }

    // Runs each body on its own thread, over and over, for one phase: at
    // least kPhase, and then until `seen()` says the race took place.
    template <typename Seen, typename... Bodies>
    static void runTogether(Seen seen, Bodies... bodies) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        (threads.emplace_back([&stop, bodies] {
             while (!stop.load()) bodies();
         }),
         ...);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(racePhase());
        while (!seen() && std::chrono::steady_clock::now() - start < kPhaseCap) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        for (std::thread& t : threads) t.join();
    }

    TempDir dir;
};

// A save of a 16-pixel-wide gray image, cancelled at row 2 when `cancels`
// says so.
std::int32_t saveOnce(bool cancels, std::uint32_t height = 4) {
    OwnedImage image(KIND_GRAY8, 16, height, 16, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    tCancelThisSave = cancels;
    std::uint32_t written = 0;
    return ZRF_SaveImage(gPath.c_str(), &written, image.handle(), saveProgress, 0);
}

TEST_F(Race, SavesNeverLoseTheirFileToADeleteOrToEachOther) {
    Counts saves, cancelling, deletes;
    bool flip = false;
    runTogether([&] { return gSaveChecks.load() > 0 && deletes.ok.load() > 0; },
                [&] { saves.note(saveOnce(false)); },
                [&] {
                    flip = !flip;
                    cancelling.note(saveOnce(flip));
                },
                [&] { deletes.note(ZRF_DeleteImage(gPath.c_str(), 0)); });
    std::printf("[race] saves %llu (%llu ok), cancelling saves %llu (%llu ok), deletes %llu (%llu ok), "
                "%llu checks in progress, %llu found the file gone\n",
                static_cast<unsigned long long>(saves.calls), static_cast<unsigned long long>(saves.ok),
                static_cast<unsigned long long>(cancelling.calls),
                static_cast<unsigned long long>(cancelling.ok), static_cast<unsigned long long>(deletes.calls),
                static_cast<unsigned long long>(deletes.ok), static_cast<unsigned long long>(gSaveChecks.load()),
                static_cast<unsigned long long>(gSaveViolations.load()));
    EXPECT_EQ(gSaveViolations.load(), 0u);
    // The race was run: saves held their file, and deletes took it between them.
    EXPECT_GT(gSaveChecks.load(), 0u);
    EXPECT_GT(saves.ok + cancelling.ok, 0u);
    EXPECT_GT(deletes.ok, 0u);
}

TEST_F(Race, LoadsNeverLoseTheirFileToADelete) {
    // The saver and the deleter pause after each call, and the rows are
    // many, so that a load, which opens the file three times, finds a whole
    // file and holds it for a while: under Wine, where each call is slower,
    // a saver and a deleter that never pause leave a load almost no file
    // to find, and the deletes never meet a load that holds one.
    Counts saves, loads, deletes;
    runTogether([&] { return gLoadChecks.load() > 0 && deletes.ok.load() > 0; },
                [&] {
                    saves.note(saveOnce(false, 32));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                },
                [&] {
                    TestHost host;
                    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
                    ImageHandle* image = nullptr;
                    loads.note(ZRF_ReadImage(&image, host.table(), gPath.c_str(), 0, 0, 0, loadProgress, 0));
                },
                [&] {
                    deletes.note(ZRF_DeleteImage(gPath.c_str(), 0));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
    std::printf("[race] saves %llu (%llu ok), loads %llu (%llu ok), deletes %llu (%llu ok), "
                "%llu checks in progress, %llu found the file gone\n",
                static_cast<unsigned long long>(saves.calls), static_cast<unsigned long long>(saves.ok),
                static_cast<unsigned long long>(loads.calls), static_cast<unsigned long long>(loads.ok),
                static_cast<unsigned long long>(deletes.calls), static_cast<unsigned long long>(deletes.ok),
                static_cast<unsigned long long>(gLoadChecks.load()),
                static_cast<unsigned long long>(gLoadViolations.load()));
    EXPECT_EQ(gLoadViolations.load(), 0u);
    EXPECT_EQ(gSaveViolations.load(), 0u);
    EXPECT_GT(gLoadChecks.load(), 0u);
    EXPECT_GT(deletes.ok, 0u);
}

}  // namespace
