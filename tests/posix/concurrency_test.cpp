// SPDX-License-Identifier: MIT
// Calls of the built module on many threads at once, as a host with worker
// threads makes them: version agreements, probes, loads, saves and deletes
// of different files side by side, and loads of one file while saves to it
// are refused by the sharing rule. Built with ThreadSanitizer this is also
// the module's race check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// Runs the module's calls on several threads and compares what they deliver, byte for byte, with
// BMP files built in memory. The flags here make a loaded image lie in memory just as the rows lie
// in the file, so pixels can be compared without conversion. Worker threads note what goes wrong
// in a shared Failures object, and the test's thread reports it after joining them. Two tests use
// a Gate to stop a call inside its progress callback, so that the overlap is certain; the last one
// leaves the overlap to the scheduler.
constexpr std::uint32_t kDirectFlags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER;

// Failures seen on worker threads, reported on the test's own thread.
class Failures {
public:
    // Keeps the first 20 messages but counts them all, so a failure that repeats in every round
    // cannot flood the report and still shows its full number.
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (list_.size() < 20) list_.push_back(what);
        ++count_;
    }
    // Belongs after the join of the workers: a note added later would go unreported.
    void check() {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(count_, 0u);
        for (const std::string& f : list_) ADD_FAILURE() << f;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> list_;
    std::size_t count_ = 0;
};

// Evaluates the message only when the condition is false, and never leaves the calling function.
// Code after a failed check still runs, so whatever depends on the condition needs its own guard.
#define CHECK_OR_NOTE(failures, cond, what)                                                   \
    do {                                                                                      \
        if (!(cond)) (failures).add(std::string(what) + " (line " + std::to_string(__LINE__) + ")"); \
    } while (0)

// A bottom-up file that the module writes back byte for byte after loading
// it: the colour table it would write, rows padded with zeros, 72 dpi.
Bytes canonicalFile(std::uint32_t kind, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    // The same arguments give the same bytes, so a test can keep the result as the expected
    // content of a file that it writes, loads and saves again.
    BmpSpec s;
    s.width = static_cast<std::int32_t>(width);
    s.height = static_cast<std::int32_t>(height);
    // The products wrap modulo 2^32, which is defined for unsigned values; each case below masks
    // the result to its own pixel width.
    auto value = [seed](std::uint32_t x, std::uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ seed; };
    switch (kind) {
        case KIND_BILEVEL:
            s.bitCount = 1;
            s.colourTable = colourTable({0x000000, 0xFFFFFF});
            s.pixelData = makeRows(1, width, height, [&](std::uint32_t x, std::uint32_t y) { return value(x, y) & 1u; });
            break;
        case KIND_PALETTE8: {
            s.bitCount = 8;
            std::vector<std::uint32_t> colours(256);
            // The seed shifts the whole table, so files with different seeds differ in colours as
            // well as in pixels: entry 1 is 0x030507 for seed 0 and 0x03050C for seed 5.
            for (std::uint32_t i = 0; i < 256; ++i) colours[i] = (i * 0x030507u + seed) & 0xFFFFFFu;
            colours[0] = 0x102030u;  // not gray
            s.colourTable = colourTable(colours);
            s.pixelData = makeRows(8, width, height, [&](std::uint32_t x, std::uint32_t y) { return value(x, y) & 0xFFu; });
            break;
        }
        // Stands for KIND_RGB24 and needs no colour table, so the rows follow the headers
        // directly.
        default:
            s.bitCount = 24;
            s.pixelData = makeRows(24, width, height, [&](std::uint32_t x, std::uint32_t y) { return value(x, y) & 0xFFFFFFu; });
            break;
    }
    return buildBmp(s);
}

// Pixel data of a canonical file: everything after its headers and table.
Bytes pixelDataOf(const Bytes& file) {
    // The four bytes at offset 10 are bfOffBits, the start of the rows: 54 after plain headers,
    // 1078 when a table of 256 four-byte entries follows them. The file must be at least as long
    // as that offset says.
    return Bytes(file.begin() + get32(file, 10), file.end());
}

Bytes imagePixels(ImageHandle* image) {
    // The pixels follow the record at a fixed distance. The copy takes in stride times height
    // bytes, so the padding at the end of each row is compared too.
    const auto* p = reinterpret_cast<const std::uint8_t*>(image->record) + ZRF_PIXELS_OFFSET;
    return Bytes(p, p + static_cast<std::size_t>(image->record->stride) * image->record->height);
}

// Loads `path` into a direct-layout image and checks it holds the rows of
// `file`. Returns the load's result code.
std::int32_t loadAndCheck(const LoadedModule& m, const std::string& path, const Bytes& file, Failures& failures) {
    // A fresh host for each call keeps its lists of allocated and freed images to this one load,
    // which the checks below rely on.
    TestHost host;
    host.flags = kDirectFlags;
    ImageHandle* image = nullptr;
    const std::int32_t result = host.read(m.readImage, &image, path.c_str());
    if (result == RESULT_OK) {
        // The null test comes first, so imagePixels never follows a null handle.
        CHECK_OR_NOTE(failures, image != nullptr && imagePixels(image) == pixelDataOf(file),
                      "a load delivered other pixels than the file's");
        CHECK_OR_NOTE(failures, host.freed.empty(), "a successful load freed its image");
    } else {
        CHECK_OR_NOTE(failures, image == nullptr, "a failed load handed out an image");
        // Equal counts cover both ways to fail: none and none when the file could not be opened,
        // one and one when the load broke off after it got its image.
        CHECK_OR_NOTE(failures, host.freed.size() == host.allocs.size(),
                      "a failed load did not give its image back");
    }
    return result;
}

TEST(Concurrency, ManyThreadsOnDifferentFiles) {
    // The module and its agreed table are fetched here, on the test's thread, before any worker
    // starts.
    const LoadedModule& m = module();
    constexpr unsigned kThreads = 8;
    constexpr unsigned kRounds = 12;
    const std::uint32_t kinds[] = {KIND_BILEVEL, KIND_PALETTE8, KIND_RGB24};
    Failures failures;
    std::atomic<unsigned> saves{0};
    const FormatFunctionTable& expectedTable = agreedTable();

    // Each worker has its own directory, host and images. What the workers share is the module,
    // the failure list and the counter, and the last two have a lock and an atomic of their own.
    auto worker = [&](unsigned id) {
        TempDir dir;
        for (unsigned round = 0; round < kRounds; ++round) {
            CapabilityRecord caps;
            // The filler makes sure that the slots checked below were really written: slot 5 must
            // become 0, which a zeroed record would show without any call.
            std::memset(&caps, 0xEE, sizeof caps);
            const FormatFunctionTable* table = m.getCapability(1, 0, &caps);
            CHECK_OR_NOTE(failures, table == &expectedTable, "the agreement returned another table");
            CHECK_OR_NOTE(failures, caps.slots[6] == 1 && caps.slots[5] == 0 && caps.slots[16] == 1,
                          "the agreement filled the record wrongly");
            CHECK_OR_NOTE(failures, m.getCapability(2, 0, &caps) == nullptr, "version 2.0 accepted");

            // The kinds rotate by thread and by round, so in one round neighbouring threads work
            // on different kinds: thread 0 starts with bilevel, thread 1 with the palette, thread
            // 2 with 24 bits.
            const std::uint32_t kind = kinds[(id + round) % 3];
            // Widths stay within 1 to 37 and heights within 1 to 9, which takes in rows with and
            // without padding. Thread 3 in round 5 gets 1 + 36 % 37 = 37 by 1 + 8 % 9 = 9.
            const std::uint32_t width = 1 + (id * 7 + round * 3) % 37;
            const std::uint32_t height = 1 + (id + round) % 9;
            // The seed is unique to thread and round, because rounds stay below 1000; pixels that
            // strayed from another thread's load would show up as a difference.
            const Bytes file = canonicalFile(kind, width, height, id * 1000 + round);
            const std::string in = dir.write("in" + std::to_string(round) + ".bmp", file);

            FileInfo fileInfo{};
            CHECK_OR_NOTE(failures, m.getFileInfo(in.c_str(), &fileInfo) == RESULT_OK && fileInfo.imageCount == 1,
                          "probe failed");
            ImageInfo info{};
            // The second argument runs from 0 to 11 although the file holds one image, and the
            // same description is expected for every value.
            CHECK_OR_NOTE(failures,
                          m.getImageInfo(in.c_str(), round, &info) == RESULT_OK && info.kind == kind &&
                              info.width == width && info.height == height && info.xDpi == 72,
                          "image info wrong");

            TestHost host;
            host.flags = kDirectFlags;
            ImageHandle* image = nullptr;
            const std::int32_t loaded = host.read(m.readImage, &image, in.c_str(), id, round);
            CHECK_OR_NOTE(failures, loaded == RESULT_OK, "load failed");
            // Without an image there is nothing to save. The skipped round also leaves the final
            // count of saves short.
            if (loaded != RESULT_OK || image == nullptr) continue;
            // Must come before the save, which is given the same host: at this point the list
            // holds the load's calls alone, one per row.
            CHECK_OR_NOTE(failures, host.progress.size() == height, "wrong number of progress calls");
            CHECK_OR_NOTE(failures, imagePixels(image) == pixelDataOf(file), "loaded pixels differ");

            const std::string out = dir.path("out" + std::to_string(round) + ".bmp");
            std::uint32_t written = 0;
            CHECK_OR_NOTE(failures, saveWith(host, m.saveImage, out.c_str(), &written, image) == RESULT_OK,
                          "save failed");
            CHECK_OR_NOTE(failures, written == 1 && readFile(out) == file, "saved file differs from the original");
            // Counts the rounds that got as far as the save; whether the save was right is noted
            // by the checks above.
            ++saves;

            // Kind 5 is refused while other threads agree on the record.
            OwnedImage five(5, 1, 1, 4, 0);
            // The good save has just set this to 1, so it is cleared to show that the refused one
            // leaves it at 0.
            written = 0;
            CHECK_OR_NOTE(failures,
                          saveWith(host, m.saveImage, out.c_str(), &written, five.handle()) == RESULT_UNSUPPORTED_KIND &&
                              written == 0 && readFile(out) == file,
                          "kind 5 not refused, or the refusal touched the file");

            CHECK_OR_NOTE(failures, m.deleteImage(out.c_str(), 0) == RESULT_OK && !fileExists(out), "delete failed");
            CHECK_OR_NOTE(failures, m.deleteImage(out.c_str(), 0) == RESULT_FILE_ERROR, "second delete succeeded");
        }
    };

    std::vector<std::thread> threads;
    for (unsigned id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
    // The workers hold references to this function's locals, so all of them must end before the
    // results are read and the locals go.
    for (std::thread& t : threads) t.join();
    failures.check();
    EXPECT_EQ(saves.load(), kThreads * kRounds);
}

// A progress callback that stops at row 1 until the test lets it go on, so
// that the call holds its file open at a known moment.
struct Gate {
    // A promise can be set only once, so a gate serves a single load or save.
    std::promise<void> reached;
    std::promise<void> release;
    // Built from `release`, which therefore has to be declared before it: members are initialised
    // in the order of their declaration.
    std::shared_future<void> released = release.get_future().share();
};
// The callback receives just a number, so that number picks the gate. A slot is filled before the
// thread that reads it starts and cleared after the join, and so needs no lock.
Gate* gGates[4] = {};

std::int32_t ZRF_CALL holdAtFirstRow(std::uint32_t, std::uint32_t row, ZRF_HostValue gate) {
    // Rows count from 1, so the call stops at its first progress report, with the file already
    // open.
    if (row == 1) {
        gGates[gate]->reached.set_value();
        gGates[gate]->released.wait();
    }
    return 1;
}

TEST(Concurrency, SaveIsRefusedWhileLoadsHoldTheFile) {
    const LoadedModule& m = module();
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    const Bytes file = canonicalFile(KIND_RGB24, 5, 4, 77);
    const std::string path = dir.write("shared.bmp", file);

    // Two loads of the same file, both held open inside their first row.
    Gate gates[2];
    gGates[0] = &gates[0];
    gGates[1] = &gates[1];
    // A start value that no check accepts, so a load that never stored its result cannot pass for
    // a good one.
    std::int32_t results[2] = {-100, -100};
    Bytes pixels[2];
    std::vector<std::thread> loaders;
    for (std::uint32_t i = 0; i < 2; ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own elements of `results` and `pixels`, which are read after the join.
        loaders.emplace_back([&, i] {
            TestHost host;
            host.flags = kDirectFlags;
            ImageHandle* image = nullptr;
            results[i] = m.readImage(&image, host.table(), path.c_str(), 0, 0, 0, holdAtFirstRow, i);
            if (results[i] == RESULT_OK) pixels[i] = imagePixels(image);
        });
    }
    // Both loads have to be inside the callback before the checks start; otherwise the save below
    // might find the file free.
    gates[0].reached.get_future().wait();
    gates[1].reached.get_future().wait();

    // While they hold it: readers get in, a writer does not.
    FileInfo info{};
    EXPECT_EQ(m.getFileInfo(path.c_str(), &info), RESULT_OK);
    {
        TestHost host;
        host.flags = kDirectFlags;
        ImageHandle* image = nullptr;
        ASSERT_EQ(host.read(m.readImage, &image, path.c_str()), RESULT_OK);
        // Same size and kind as the shared file but filled with 0x33, so a save that got through
        // would visibly change the content.
        OwnedImage other(KIND_RGB24, 5, 4, bmpRowBytes(KIND_RGB24, 5), kDirectFlags);
        std::memset(other.pixels(), 0x33, other.pixelBytes());
        std::uint32_t written = 0xABCDu;
        EXPECT_EQ(saveWith(host, table.saveImage, path.c_str(), &written, other.handle()), RESULT_FILE_ERROR);
        EXPECT_EQ(written, 0xABCDu);
        // The four calls are those of this host's own load of a picture four rows high; a fifth
        // would have come from the save.
        EXPECT_EQ(host.progress.size(), 4u) << "the refused save reported progress";
    }
    EXPECT_EQ(readFile(path), file) << "a refused save changed the file";

    gates[0].release.set_value();
    gates[1].release.set_value();
    for (std::thread& t : loaders) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i], RESULT_OK);
        EXPECT_EQ(pixels[i], pixelDataOf(file));
    }
    // The gates are locals of this test, so the table must not keep pointing to them.
    gGates[0] = gGates[1] = nullptr;
}

TEST(Concurrency, LoadsAreRefusedWhileASaveHoldsTheFile) {
    const LoadedModule& m = module();
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    const Bytes file = canonicalFile(KIND_PALETTE8, 6, 3, 5);
    const std::string source = dir.write("source.bmp", file);
    // The target starts as another picture of another kind, so the comparison at the end can
    // succeed only if the save replaced it.
    const std::string path = dir.write("target.bmp", canonicalFile(KIND_RGB24, 2, 2, 1));

    TestHost host;
    host.flags = kDirectFlags;
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(m.readImage, &image, source.c_str()), RESULT_OK);

    Gate gate;
    gGates[2] = &gate;
    std::int32_t saved = -100;
    std::uint32_t written = 0;
    std::thread saver([&] { saved = table.saveImage(path.c_str(), &written, image, holdAtFirstRow, 2); });
    gate.reached.get_future().wait();

    // The save holds the file without sharing: every other opener fails.
    FileInfo info;
    // The pattern shows whether a refused probe writes to the record: an untouched count reads
    // 0x5C5C5C5C.
    std::memset(&info, 0x5C, sizeof info);
    EXPECT_EQ(m.getFileInfo(path.c_str(), &info), RESULT_FILE_ERROR);
    EXPECT_EQ(info.imageCount, 0x5C5C5C5Cu);
    ImageInfo imageInfo{};
    EXPECT_EQ(m.getImageInfo(path.c_str(), 0, &imageInfo), RESULT_FILE_ERROR);
    {
        TestHost other;
        ImageHandle* none = nullptr;
        EXPECT_EQ(other.read(m.readImage, &none, path.c_str()), RESULT_FILE_ERROR);
        // The refusal comes before the host is asked for an image, so there is none to give back.
        EXPECT_TRUE(other.allocs.empty());
        std::uint32_t otherWritten = 0;
        EXPECT_EQ(saveWith(other, table.saveImage, path.c_str(), &otherWritten, image), RESULT_FILE_ERROR);
        EXPECT_EQ(otherWritten, 0u);
    }

    gate.release.set_value();
    // `saved` and `written` belong to the saving thread until this join.
    saver.join();
    gGates[2] = nullptr;
    EXPECT_EQ(saved, RESULT_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(readFile(path), file) << "the refused calls disturbed the save";
    Failures failures;
    EXPECT_EQ(loadAndCheck(m, path, file, failures), RESULT_OK);
    failures.check();
}

// Free-running: loads of one file on several threads while other threads
// keep saving the same picture to it. Every load either gets the whole
// picture or fails cleanly; every save either completes or is refused; the
// file is whole at the end.
TEST(Concurrency, LoadsAndSavesOfOneFileRace) {
    const LoadedModule& m = module();
    const FormatFunctionTable& table = agreedTable();
    TempDir dir;
    const Bytes file = canonicalFile(KIND_RGB24, 17, 9, 3);
    const std::string path = dir.write("contested.bmp", file);

    // Owns the one image that both savers write from. It has to outlive the threads, and nothing
    // changes the image while they run.
    TestHost keeper;
    keeper.flags = kDirectFlags;
    ImageHandle* image = nullptr;
    ASSERT_EQ(keeper.read(m.readImage, &image, path.c_str()), RESULT_OK);

    constexpr unsigned kLoaders = 4;
    constexpr unsigned kSavers = 2;
    constexpr unsigned kRounds = 60;
    Failures failures;
    std::atomic<unsigned> loadsOk{0}, loadsRefused{0}, savesOk{0}, savesRefused{0};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kLoaders; ++i) {
        threads.emplace_back([&] {
            for (unsigned r = 0; r < kRounds; ++r) {
                const std::int32_t result = loadAndCheck(m, path, file, failures);
                CHECK_OR_NOTE(failures, result == RESULT_OK || result == RESULT_FILE_ERROR,
                              "a load ended with " + std::to_string(result));
                // The condition selects one of the two atomics, and the increment then acts on
                // that one.
                ++(result == RESULT_OK ? loadsOk : loadsRefused);
                // Now and then leave the file free, so that saves get in too.
                if (r % 4 == 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (unsigned i = 0; i < kSavers; ++i) {
        threads.emplace_back([&] {
            for (unsigned r = 0; r < kRounds; ++r) {
                std::uint32_t written = 0;
                const std::int32_t result = table.saveImage(path.c_str(), &written, image, nullptr, 0);
                CHECK_OR_NOTE(failures, result == RESULT_OK || result == RESULT_FILE_ERROR,
                              "a save ended with " + std::to_string(result));
                // The count must say 1 exactly when the save succeeded, so a refused save leaves
                // it at 0.
                CHECK_OR_NOTE(failures, (written == 1) == (result == RESULT_OK), "imagesWritten disagrees");
                ++(result == RESULT_OK ? savesOk : savesRefused);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    failures.check();
    // Each round ends in exactly one of the two counters: 4 x 60 = 240 loads here, 2 x 60 = 120
    // saves below.
    EXPECT_EQ(loadsOk + loadsRefused, kLoaders * kRounds);
    EXPECT_EQ(savesOk + savesRefused, kSavers * kRounds);
    // Every save writes the same bytes, so the content is known whichever thread came last.
    EXPECT_EQ(readFile(path), file) << "the file is not whole after the race";
    // How the calls divide into successes and refusals depends on timing, so it is printed and not
    // checked.
    std::printf("[concurrency] loads %u ok, %u refused; saves %u ok, %u refused\n", loadsOk.load(),
                loadsRefused.load(), savesOk.load(), savesRefused.load());
}

}  // namespace
