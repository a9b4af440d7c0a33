// SPDX-License-Identifier: MIT
// The clean-up of a failed or cancelled save on Linux: it removes the file
// the save made or truncated, and only that file, whatever the process's
// umask made of its permissions, through a symbolic link (the file written,
// never the link), and when another program has renamed its own file into
// the name meanwhile (that file stays).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "format_plugin.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// The progress callback's script: cancel on `cancelRow` (0: never), and
// run `onRow` first on that row.
std::uint32_t gCancelRow = 0;
std::function<void()> gOnRow;
std::int32_t ZRF_CALL scripted(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    if (row != gCancelRow) return 1;
    if (gOnRow) gOnRow();
    return 0;
}

std::int32_t saveGray(const std::string& path, std::uint32_t width, std::uint32_t height) {
    OwnedImage image(KIND_GRAY8, width, height, width, FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    return ZRF_SaveImage(path.c_str(), &written, image.handle(), scripted, 0);
}

// Runs `body` in a child, so that the umask and limits it sets end with it,
// and hands back the result code it reports.
std::int32_t inChild(const std::function<std::int32_t()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return 0x7FFFFFFF;
    (void)std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::int32_t result = body();
        _exit(write(fds[1], &result, sizeof result) == sizeof result ? 0 : 3);
    }
    close(fds[1]);
    std::int32_t result = 0x7FFFFFFF;
    if (read(fds[0], &result, sizeof result) != sizeof result) result = 0x7FFFFFFF;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
}

class Cleanup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    void SetUp() override {
        gCancelRow = 0;
        gOnRow = nullptr;
    }
    TempDir dir;
};

// A umask that clears every write bit makes the new file read-only (0444);
// it is still this save's own, and goes.
TEST_F(Cleanup, AFailedSaveLeavesNoFileWhateverTheUmask) {
    struct Case {
        const char* what;
        rlim_t sizeLimit;  // 0: none
        std::uint32_t cancelRow;
        std::int32_t result;
        bool overExisting;
    };
    const Case cases[] = {
        {"a write fails at the size limit", 1078 + 100 * 1024 + 7, 0, RESULT_FILE_ERROR, false},
        {"cancelled", 0, 100, RESULT_CANCELLED, false},
        {"cancelled over an existing file", 0, 100, RESULT_CANCELLED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("umask.bmp");
        (void)std::remove(path.c_str());
        if (c.overExisting) dir.write("umask.bmp", Bytes{'o', 'l', 'd'});
        gCancelRow = c.cancelRow;
        bool sawReadOnly = false;
        gOnRow = [&] {
            struct stat info {};
            sawReadOnly = stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
        };
        const std::int32_t result = inChild([&] {
            umask(0222);
            (void)signal(SIGXFSZ, SIG_IGN);
            if (c.sizeLimit != 0) {
                struct rlimit limit {};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = c.sizeLimit;
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 0x7FFFFFFE;
            }
            const std::int32_t r = saveGray(path, 1024, 200);
            // The new file was read-only while the save ran.
            return c.cancelRow != 0 && !c.overExisting && !sawReadOnly ? 0x7FFFFFFD : r;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(fileExists(path)) << "a partial file was left";
    }
}

// The save writes through the link, into the file it leads to (or makes
// that file, when the link leads nowhere); its clean-up removes that file,
// and the link stays as it was.
TEST_F(Cleanup, AFailedSaveThroughALinkRemovesTheFileItWroteNeverTheLink) {
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "link to a file" : "link that leads nowhere");
        const std::string target = dir.path("target.bmp");
        (void)std::remove(target.c_str());
        if (targetExists) dir.write("target.bmp", Bytes{'O', 'R', 'I', 'G', 'I', 'N', 'A', 'L'});
        const std::string link = dir.path("link.bmp");
        (void)std::remove(link.c_str());
        ASSERT_EQ(symlink("target.bmp", link.c_str()), 0);
        gCancelRow = 100;
        std::uintmax_t sizeWhileSaving = 0;
        gOnRow = [&] { sizeWhileSaving = readFile(target).size(); };
        EXPECT_EQ(saveGray(link, 1024, 200), RESULT_CANCELLED);
        EXPECT_GT(sizeWhileSaving, 1078u) << "the rows went into the link's target";
        struct stat info {};
        ASSERT_EQ(lstat(link.c_str(), &info), 0) << "the link was removed";
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_NE(lstat(target.c_str(), &info), 0) << "the partial file was left";
    }
}

// Another program renames its own file into the name while the save runs;
// the save's clean-up then finds the name leading to that file, and leaves it.
TEST_F(Cleanup, AFileRenamedIntoTheNameMeanwhileIsNeverDeleted) {
    const std::string path = dir.path("saved.bmp");
    const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
    const std::string other = dir.write("other.bmp", theirs);
    gCancelRow = 2;
    gOnRow = [&] { ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0); };
    EXPECT_EQ(saveGray(path, 16, 4), RESULT_CANCELLED);
    EXPECT_EQ(readFile(path), theirs);
}

}  // namespace
