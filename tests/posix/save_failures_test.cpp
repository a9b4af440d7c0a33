// SPDX-License-Identifier: MIT
// Saves that fail for real on Linux, with no injected faults: a file-size
// limit that cuts the file inside its header, its colour table, its first
// or its last row; folders and files that cannot be written; a file that a
// reader of the module holds open; a device that refuses every byte. Each
// case checks the result, whether a file is left, and that imagesWritten
// keeps what it held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

constexpr std::uint32_t kSentinel = 0x5A5A5A5Au;
const Bytes& oldFile() {
    static const Bytes bytes = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};
    return bytes;
}

std::uint32_t gProgressCalls = 0;
std::int32_t ZRF_CALL countRows(std::uint32_t, std::uint32_t, ZRF_HostValue) {
    ++gProgressCalls;
    return 1;
}

struct SaveOutcome {
    std::int32_t result = 0x7FFFFFFF;
    std::uint32_t written = kSentinel;
    std::uint32_t progressCalls = 0;
};

SaveOutcome saveHere(const std::string& path, OwnedImage& image) {
    gProgressCalls = 0;
    SaveOutcome out;
    out.result = ZRF_SaveImage(path.c_str(), &out.written, image.handle(), countRows, 0);
    out.progressCalls = gProgressCalls;
    return out;
}

// Runs `body` in a child process, so that limits and identities it sets
// end with it, and hands back what it reports.
SaveOutcome inChild(const std::function<SaveOutcome()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    (void)std::fflush(nullptr);  // the child must not repeat buffered output
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        const SaveOutcome out = body();
        const ssize_t put = write(fds[1], &out, sizeof out);
        _exit(put == static_cast<ssize_t>(sizeof out) ? 0 : 3);
    }
    close(fds[1]);
    SaveOutcome out;
    const ssize_t got = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not finish cleanly";
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof out));
    return out;
}

void fillPixels(OwnedImage& image) {
    for (std::size_t i = 0; i < image.pixelBytes(); ++i) {
        image.pixels()[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    }
    for (unsigned i = 0; i < 256; ++i) {
        image.record().palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                                            static_cast<std::uint8_t>(255 - i), 0};
    }
}

class WriterFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    TempDir dir;
};

// A save knows its file's whole length before it writes a byte: one that
// the process's file-size limit would cut short, wherever in the file the
// limit lies, fails before it begins. Nothing is created, an existing file
// keeps its content, no row is read, and no signal comes (SIGXFSZ is left
// at its default, which would end the child).
TEST_F(WriterFaults, FileSizeLimitAnywhereInTheFile) {
    struct Case {
        const char* name;
        std::uint32_t kind, width, height, flags;
        rlim_t limit;
        bool overExisting;
    };
    // Kind 6, width 21846: rows of 65540 bytes, more than the buffer holds.
    const std::uint32_t bigRgbRow = 65540;
    const Case cases[] = {
        {"large rows, limit in the file header", KIND_RGB24, 21846, 3, 0, 9, false},
        {"large rows, limit in the info header", KIND_RGB24, 21846, 3, 0, 30, true},
        {"large rows, limit in the colour table", KIND_PALETTE8, 65536, 3, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP,
         54 + 500, false},
        {"large rows, limit in the first row", KIND_RGB24, 21846, 3, 0, 54 + 1000, true},
        {"large rows, limit in the last row", KIND_RGB24, 21846, 3, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER,
         54 + 2 * bigRgbRow + 1000, false},
        {"large rows, limit one byte short", KIND_RGB24, 21846, 2, 0, 54 + 2 * bigRgbRow - 1, false},
        {"small file, limit in the file header", KIND_PALETTE8, 8, 4, 0, 5, false},
        {"small file, limit in the colour table", KIND_PALETTE8, 8, 4, 0, 600, true},
        {"small file, limit in the first row", KIND_PALETTE8, 8, 4, 0, 1078 + 3, false},
        {"small file, limit in the last row", KIND_BILEVEL, 9, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP, 62 + 14, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("limited.bmp");
        (void)std::remove(path.c_str());
        if (c.overExisting) dir.write("limited.bmp", oldFile());
        OwnedImage image(c.kind, c.width, c.height, bmpRowBytes(c.kind, c.width), c.flags);
        fillPixels(image);
        const SaveOutcome out = inChild([&] {
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return SaveOutcome{};
            return saveHere(path, image);
        });
        EXPECT_EQ(out.result, RESULT_FILE_ERROR);
        EXPECT_EQ(out.written, kSentinel);
        EXPECT_EQ(out.progressCalls, 0u);
        if (c.overExisting) {
            EXPECT_EQ(readFile(path), oldFile()) << "the file it would have replaced changed";
        } else {
            EXPECT_FALSE(fileExists(path)) << "a file was created";
        }
    }
}

// The same limit, set just large enough, lets the save through: the cases
// above fail because of where the limit lies, not because of the limit.
TEST_F(WriterFaults, FileSizeLimitThatFitsTheFile) {
    for (const std::uint32_t width : {8u, 65536u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::string path = dir.path("fits.bmp");
        OwnedImage image(KIND_PALETTE8, width, 2, width, 0);
        fillPixels(image);
        const rlim_t size = 1078 + 2 * static_cast<rlim_t>(width);
        const SaveOutcome out = inChild([&] {
            (void)signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = size;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return SaveOutcome{};
            return saveHere(path, image);
        });
        EXPECT_EQ(out.result, RESULT_OK);
        EXPECT_EQ(out.written, 1u);
        EXPECT_EQ(readFile(path).size(), size);
    }
}

// A folder the saving process may not write into. Tests run as root, whom
// permission bits do not stop, so the save runs as an unprivileged user.
TEST_F(WriterFaults, FolderThatCannotBeWritten) {
    const std::filesystem::path folder = dir.root() / "locked";
    std::filesystem::create_directory(folder);
    const std::string fresh = (folder / "new.bmp").string();
    const std::string existing = (folder / "old.bmp").string();
    dir.write("locked/old.bmp", oldFile());
    chmod(existing.c_str(), 0444);
    chmod(folder.c_str(), 0555);
    chmod(dir.root().c_str(), 0755);

    OwnedImage image(KIND_GRAY8, 3, 2, 3, 0);
    fillPixels(image);
    for (const std::string& path : {fresh, existing}) {
        SCOPED_TRACE(path);
        const SaveOutcome out = inChild([&] {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return SaveOutcome{};
            return saveHere(path, image);
        });
        EXPECT_EQ(out.result, RESULT_FILE_ERROR);
        EXPECT_EQ(out.written, kSentinel);
        EXPECT_EQ(out.progressCalls, 0u);
    }
    EXPECT_FALSE(fileExists(fresh));
    EXPECT_EQ(readFile(existing), oldFile());
    chmod(folder.c_str(), 0755);
}

TEST_F(WriterFaults, ParentThatIsAFile) {
    const std::string file = dir.write("plain", oldFile());
    OwnedImage image(KIND_GRAY8, 3, 2, 3, 0);
    fillPixels(image);
    const SaveOutcome out = saveHere(file + "/out.bmp", image);
    EXPECT_EQ(out.result, RESULT_FILE_ERROR);
    EXPECT_EQ(out.written, kSentinel);
    EXPECT_EQ(readFile(file), oldFile());
}

// A file that the module holds open for reading cannot be created over:
// the save fails and the file keeps every byte.
TEST_F(WriterFaults, FileHeldOpenByAReader) {
    const std::string path = dir.write("held.bmp", oldFile());
    OwnedImage image(KIND_GRAY8, 3, 2, 3, 0);
    fillPixels(image);

    zr::platform::FileHandle reader = zr::platform::openForRead(path.c_str());
    ASSERT_NE(reader, nullptr);
    const SaveOutcome held = saveHere(path, image);
    zr::platform::closeFile(reader);
    EXPECT_EQ(held.result, RESULT_FILE_ERROR);
    EXPECT_EQ(held.written, kSentinel);
    EXPECT_EQ(held.progressCalls, 0u);
    EXPECT_EQ(readFile(path), oldFile());

    const SaveOutcome freed = saveHere(path, image);
    EXPECT_EQ(freed.result, RESULT_OK) << "the file is free once the reader closed it";
}

// A load in progress holds its file: a save over it from the load's own
// progress callback fails, and the load still delivers the file's pixels.
std::string gLoadPath;
OwnedImage* gSaveSource = nullptr;
std::vector<SaveOutcome> gSavesDuringLoad;
std::int32_t ZRF_CALL saveDuringLoad(std::uint32_t, std::uint32_t, ZRF_HostValue) {
    SaveOutcome out;
    out.result = ZRF_SaveImage(gLoadPath.c_str(), &out.written, gSaveSource->handle(), nullptr, 0);
    gSavesDuringLoad.push_back(out);
    return 1;
}

TEST_F(WriterFaults, FileBeingLoaded) {
    BmpSpec spec;
    spec.bitCount = 8;
    spec.width = 5;
    spec.height = 3;
    spec.colourTable = grayRamp(256);
    spec.pixelData = makeRows(8, 5, 3, [](std::uint32_t x, std::uint32_t y) { return x * 40 + y; });
    const Bytes original = buildBmp(spec);
    gLoadPath = dir.write("loading.bmp", original);
    OwnedImage other(KIND_RGB24, 2, 2, 6, 0);
    fillPixels(other);
    gSaveSource = &other;
    gSavesDuringLoad.clear();

    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
    ImageHandle* loaded = nullptr;
    const std::int32_t load = ZRF_ReadImage(&loaded, host.table(), gLoadPath.c_str(), 0, 0, 0, saveDuringLoad, 0);
    gSaveSource = nullptr;
    ASSERT_EQ(load, RESULT_OK);
    ASSERT_EQ(gSavesDuringLoad.size(), 3u);
    for (const SaveOutcome& out : gSavesDuringLoad) {
        EXPECT_EQ(out.result, RESULT_FILE_ERROR);
        EXPECT_EQ(out.written, kSentinel);
    }
    EXPECT_EQ(readFile(gLoadPath), original);
    OwnedImage& image = *host.lastImage();
    EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.pixelBytes()), spec.pixelData);
}

// A character device that refuses every write: the save fails at the
// write, and the clean-up delete leaves the device in place, since only
// regular files are ever removed.
void saveToFullDevice(const std::string& node, OwnedImage& image) {
    struct stat before {};
    ASSERT_EQ(stat(node.c_str(), &before), 0);
    ASSERT_TRUE(S_ISCHR(before.st_mode));
    const SaveOutcome out = saveHere(node, image);
    EXPECT_EQ(out.result, RESULT_FILE_ERROR);
    EXPECT_EQ(out.written, kSentinel);
    struct stat after {};
    ASSERT_EQ(lstat(node.c_str(), &after), 0) << node << " was removed";
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST_F(WriterFaults, DeviceThatIsFull) {
    OwnedImage image(KIND_PALETTE4, 7, 3, 4, 0);
    fillPixels(image);
    struct stat full {};
    if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) GTEST_SKIP() << "no /dev/full here";
    // First a node of our own for the same device, so that a faulty
    // clean-up shows without costing the system its /dev/full.
    const std::string own = dir.path("full");
    if (mknod(own.c_str(), S_IFCHR | 0666, full.st_rdev) == 0) {
        SCOPED_TRACE(own);
        saveToFullDevice(own, image);
        if (HasFatalFailure() || HasFailure()) return;
    }
    SCOPED_TRACE("/dev/full");
    saveToFullDevice("/dev/full", image);
}

}  // namespace
