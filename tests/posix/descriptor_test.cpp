// SPDX-License-Identifier: MIT
// No entry point leaves a file descriptor open, on any path: the open
// descriptors of the process are counted before and after each call.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// Counts the entries of /proc/self/fd; the listing's own descriptor is in each count, so it
// cancels out when two counts are compared. The tests put entry-point calls into a list of
// labelled closures, and one helper runs them in order with a count on either side. A fixture
// supplies the paths, from well-formed bitmaps to a missing file and a folder. The permission test
// does not use the list: it forks, counts inside the child and reports through the exit code.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

struct Call {
    std::string what;
    std::function<void()> run;
};

// Takes a fresh count for each call, so a descriptor left open is charged to that call alone and
// not to those after it. Calls run in list order, and a later one may rely on files an earlier one
// made.
void expectNoDescriptorLeft(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
        const std::size_t before = openDescriptors();
        call.run();
        EXPECT_EQ(openDescriptors(), before) << call.what;
    }
}

// Closures that capture this fixture by reference need it to outlive the run of the list, so each
// test declares it before the list.
struct Files {
    TempDir dir;
    std::string good8, good24, topDown4, shortFile, foreign, compressed, sixteen, shortTable, missing, folder;

    Files() {
        BmpSpec gray;
        gray.bitCount = 8;
        gray.width = 3;
        gray.height = 2;
        gray.colourTable = grayRamp(256);
        gray.pixelData = makeRows(8, 3, 2, [](std::uint32_t x, std::uint32_t y) { return x + y; });
        good8 = dir.write("good8.bmp", buildBmp(gray));
        BmpSpec rgb;
        rgb.width = 2;
        rgb.height = 2;
        // Multiplying by 0x10101 puts x into all three colour bytes: column 0 is 0x000000, column
        // 1 is 0x010101.
        rgb.pixelData = makeRows(24, 2, 2, [](std::uint32_t x, std::uint32_t) { return 0x10101u * x; });
        good24 = dir.write("good24.bmp", buildBmp(rgb));
        BmpSpec four;
        four.bitCount = 4;
        four.width = 3;
        // A negative BMP height means the rows are stored top-down; the pixel data still has two
        // rows.
        four.height = -2;
        four.colourTable = colourTable({0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        four.pixelData = makeRows(4, 3, 2, [](std::uint32_t x, std::uint32_t) { return x; });
        topDown4 = dir.write("topdown4.bmp", buildBmp(four));
        // Twenty bytes cover the 14-byte BMP file header but end inside the info header that
        // follows.
        shortFile = dir.write("short.bmp", Bytes(20, 'B'));
        // Long enough to hold both headers, but it does not start with the letters BM.
        foreign = dir.write("foreign.bmp", Bytes(200, 'x'));
        BmpSpec rle = gray;
        // The rest is copied from the gray bitmap, so the compression field is all that sets this
        // file apart from a good one.
        rle.compression = 1;
        compressed = dir.write("rle.bmp", buildBmp(rle));
        BmpSpec deep = rgb;
        deep.bitCount = 16;
        sixteen = dir.write("sixteen.bmp", buildBmp(deep));
        BmpSpec truncatedTable;
        truncatedTable.bitCount = 8;
        shortTable = dir.write("short-table.bmp", buildBmp(truncatedTable));
        // Only the path is formed; nothing is written there.
        missing = dir.path("missing.bmp");
        folder = dir.path("folder");
        std::filesystem::create_directory(folder);
    }

    std::vector<std::string> all() const {
        return {good8, good24, topDown4, shortFile, foreign, compressed, sixteen, shortTable, missing, folder};
    }
};

TEST(Descriptors, ProbeAndDescribe) {
    const LoadedModule& m = module();
    Files files;
    std::vector<Call> calls;
    for (const std::string& path : files.all()) {
        // The path is captured by value because the vector returned by all() is gone once the loop
        // ends, before any closure runs. Results are ignored: some of these files are meant to
        // fail, and only the descriptors matter here.
        calls.push_back({"probe " + path, [&m, path] {
                             FileInfo info{};
                             m.getFileInfo(path.c_str(), &info);
                         }});
        calls.push_back({"describe " + path, [&m, path] {
                             ImageInfo info{};
                             m.getImageInfo(path.c_str(), 0, &info);
                         }});
    }
    expectNoDescriptorLeft(calls);
}

TEST(Descriptors, Read) {
    const LoadedModule& m = module();
    Files files;
    std::vector<Call> calls;
    for (const std::string& path : files.all()) {
        calls.push_back({"read " + path, [&m, path] {
                             TestHost host;
                             ImageHandle* image = nullptr;
                             host.read(m.readImage, &image, path.c_str());
                         }});
    }
    calls.push_back({"read, cancelled", [&m, &files] {
                         TestHost host;
                         host.cancelAtRow = 1;
                         ImageHandle* image = nullptr;
                         EXPECT_NE(host.read(m.readImage, &image, files.good24.c_str()), RESULT_OK);
                     }});
    calls.push_back({"read, no image from the host", [&m, &files] {
                         TestHost host;
                         host.returnNull = true;
                         ImageHandle* image = nullptr;
                         EXPECT_NE(host.read(m.readImage, &image, files.good8.c_str()), RESULT_OK);
                     }});
    // The header promises 4 by 4 pixels, but no pixel data is set. The file is written inside the
    // closure, so that write also falls between the two counts.
    calls.push_back({"read, pixel rows missing", [&m, &files] {
                         BmpSpec spec;
                         spec.width = 4;
                         spec.height = 4;
                         const std::string path = files.dir.write("no-rows.bmp", buildBmp(spec));
                         TestHost host;
                         ImageHandle* image = nullptr;
                         EXPECT_EQ(host.read(m.readImage, &image, path.c_str()), RESULT_FILE_ERROR);
                     }});
    expectNoDescriptorLeft(calls);
}

TEST(Descriptors, SaveAndDelete) {
    const FormatFunctionTable& table = agreedTable();
    Files files;
    std::vector<Call> calls;
    // Saves a 5 by 3 image and checks the result code. Five 8-bit pixels are no multiple of four
    // bytes, so a BMP row of them is padded to 8.
    auto save = [&table](std::uint32_t kind, std::uint32_t flags, const std::string& path, std::uint32_t cancelAt,
                         std::int32_t expected) {
        OwnedImage image(kind, 5, 3, bmpRowBytes(kind, 5), flags);
        TestHost host;
        host.cancelAtRow = cancelAt;
        std::uint32_t written = 0;
        EXPECT_EQ(saveWith(host, table.saveImage, path.c_str(), &written, image.handle()), expected) << path;
    };
    const std::string out = files.dir.path("out.bmp");
    calls.push_back({"save direct", [&] { save(KIND_GRAY8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, out, 0, RESULT_OK); }});
    calls.push_back({"save buffered", [&] { save(KIND_RGB24, 0, out, 0, RESULT_OK); }});
    calls.push_back({"save cancelled", [&] { save(KIND_PALETTE4, 0, out, 2, RESULT_CANCELLED); }});
    calls.push_back({"save kind 5", [&] { save(5, 0, out, 0, RESULT_UNSUPPORTED_KIND); }});
    calls.push_back({"save into a folder name", [&] { save(KIND_BILEVEL, 0, files.folder, 0, RESULT_FILE_ERROR); }});
    calls.push_back({"save, missing folder", [&] {
                         save(KIND_BILEVEL, 0, files.dir.path("none/x.bmp"), 0, RESULT_FILE_ERROR);
                     }});
    // Makes the output file again whatever the failed saves before it left behind; the next call
    // needs it to exist, and the one after needs it gone.
    calls.push_back({"save again", [&] { save(KIND_BILEVEL, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, out, 0, RESULT_OK); }});
    calls.push_back({"delete existing", [&] { EXPECT_EQ(table.deleteImage(out.c_str(), 0), RESULT_OK); }});
    calls.push_back({"delete missing", [&] { EXPECT_EQ(table.deleteImage(out.c_str(), 0), RESULT_FILE_ERROR); }});
    calls.push_back({"delete folder", [&] { EXPECT_EQ(table.deleteImage(files.folder.c_str(), 0), RESULT_FILE_ERROR); }});
    expectNoDescriptorLeft(calls);
}

// Permission bits do not stop root, whom the tests run as: the calls run in
// a child that gives up root for an unprivileged user first.
TEST(Descriptors, AFileThatCannotBeReadForPermissions) {
    Files files;
    // A copy of a good bitmap, so a refusal cannot be put down to its contents.
    const std::string locked = files.dir.write("locked.bmp", readFile(files.good8));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // The unprivileged child must be able to pass through this folder, or it would be stopped
    // there and not by the file's own mode.
    ASSERT_EQ(chmod(files.dir.root().c_str(), 0755), 0);
    // Obtained before the fork, while the process still has its full rights.
    const LoadedModule& m = module();
    (void)std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it never runs the fixture's destructor or the rest
    // of the test program.
    if (child == 0) {
        // The group goes first: after setuid the process would no longer have the right to change
        // it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        if (access(locked.c_str(), R_OK) == 0) _exit(3);  // the bits must stop this user
        const std::size_t before = openDescriptors();
        // The sevens are markers: a refused call must leave them as they are.
        FileInfo fileInfo{7, 7};
        ImageInfo imageInfo{7, 7, 7, 7, 7, 7};
        const bool refused = m.getFileInfo(locked.c_str(), &fileInfo) == RESULT_FILE_ERROR &&
                             m.getImageInfo(locked.c_str(), 0, &imageInfo) == RESULT_FILE_ERROR;
        const bool untouched = fileInfo.imageCount == 7 && imageInfo.width == 7;
        _exit(refused && untouched && openDescriptors() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not give up root; 3: the file is readable; "
                                         "1: a call was not refused, wrote its out-parameter or kept a descriptor";
    chmod(locked.c_str(), 0600);
}

}  // namespace
