// SPDX-License-Identifier: MIT
// Where the POSIX emulation of the Windows file calls must not differ from
// them: no open waits for the other end of a pipe, only a regular file is
// read, a pipe cannot seek, and a create over something that is no file
// leaves it as it was. Calls that could hang run in a child process that a
// timer ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "format_plugin.h"
#include "platform/os_backend.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// Runs `body` in a child that a 10-second alarm ends; the child's exit code
// is the result of `body`, or -1 when it did not finish.
int inChildWithTimeout(const std::function<int()>& body) {
    (void)std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        alarm(10);
        _exit(body() & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Emulation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    std::string fifo(const char* name) const {
        std::string path = dir.path(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    TempDir dir;
};

constexpr int kFileError = 100;  // RESULT_FILE_ERROR, as an exit code
int exitCodeOf(std::int32_t result) { return result == RESULT_FILE_ERROR ? kFileError : 1; }

TEST_F(Emulation, EveryEntryPointFailsAtOnceOnAPipeWithNoWriter) {
    const std::string path = fifo("no-writer");
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
    };
    const Case cases[] = {
        {"probe", [&] {
             FileInfo info{};
             return ZRF_GetFileInfo(path.c_str(), &info);
         }},
        {"image info", [&] {
             ImageInfo info{};
             return ZRF_GetImageInfo(path.c_str(), 0, &info);
         }},
        {"load", [&] {
             TestHost host;
             ImageHandle* image = nullptr;
             return host.read(ZRF_ReadImage, &image, path.c_str());
         }},
        {"save (no reader either)", [&] {
             OwnedImage image(KIND_GRAY8, 4, 1, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
             std::uint32_t written = 0;
             return ZRF_SaveImage(path.c_str(), &written, image.handle(), nullptr, 0);
         }},
        {"delete", [&] { return ZRF_DeleteImage(path.c_str(), 0); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inChildWithTimeout([&] { return exitCodeOf(c.call()); }), kFileError) << c.what;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << c.what << " removed the pipe";
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.what;
    }
}

TEST_F(Emulation, OnlyARegularFileIsOpenedForReading) {
    const std::string path = fifo("with-writer");
    // With a writer at the other end, opening would not wait; it still fails.
    const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const char* others[] = {path.c_str(), "/dev/zero", "/dev/null", dir.root().c_str()};
    for (const char* name : others) {
        // A read of the pipe would wait for data that never comes.
        EXPECT_EQ(inChildWithTimeout([&] {
                      zr::platform::FileHandle file = zr::platform::openForRead(name);
                      if (file != nullptr) {
                          zr::platform::closeFile(file);
                          return 1;
                      }
                      FileInfo info{7, 7};
                      const std::int32_t result = ZRF_GetFileInfo(name, &info);
                      return info.imageCount == 7u ? exitCodeOf(result) : 2;
                  }),
                  kFileError)
            << name;
    }
    close(writer);
}

TEST_F(Emulation, APipeCannotSeekFromTheFirstSeekOn) {
    // The backend's seek on either end of a pipe, the very first one included.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    for (int end : ends) {
        EXPECT_FALSE(zr::platform::os::seek(end, 0)) << end;
        EXPECT_FALSE(zr::platform::os::seek(end, 14)) << end;
    }
    close(ends[0]);
    close(ends[1]);
}

// A pipe, even one with a reader waiting (where an open to write would not
// wait), is never written: the reader sees no data, and no writer comes and
// goes. Windows would open it; on POSIX systems only a regular file is.
TEST_F(Emulation, APipeWithAReaderIsNeverCreatedOver) {
    const std::string path = fifo("seek");
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int keepOpen = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // so that no end is read
    ASSERT_GE(keepOpen, 0);
    EXPECT_EQ(zr::platform::createForWrite(path.c_str()), nullptr);
    OwnedImage image(KIND_GRAY8, 4, 1, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    EXPECT_EQ(ZRF_SaveImage(path.c_str(), &written, image.handle(), nullptr, 0), RESULT_FILE_ERROR);
    char got[4] = {};
    EXPECT_EQ(read(reader, got, sizeof got), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(keepOpen);
    close(reader);
}

// A delete holds the file exclusively while it removes the name, which
// takes an open for writing: a file its user cannot open so (no write bit,
// or only one for a group the user is not in) stays, as a file with no
// write bit stays on Windows. The cases run as the file's owner, never as
// root, whom permission bits do not stop.
TEST_F(Emulation, ADeleteRemovesOnlyAFileItsUserCanOpenForWriting) {
    struct Case {
        mode_t mode;
        bool removed;
    };
    const Case cases[] = {{0644, true}, {0200, true}, {0020, false}, {0444, false}, {0000, false}};
    constexpr uid_t kNobody = 65534;
    const std::string folder = dir.path("own");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(dir.root().c_str(), 0755), 0);
    }
    for (const Case& c : cases) {
        const std::string path = dir.write("own/mode.txt", Bytes{'m'});
        if (asRoot) {
            ASSERT_EQ(chown(path.c_str(), kNobody, 0), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const int code = inChildWithTimeout([&] {
            if (asRoot && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 3;
            const std::int32_t result = ZRF_DeleteImage(path.c_str(), 0);
            return result == RESULT_OK ? 0 : exitCodeOf(result);
        });
        EXPECT_EQ(code, c.removed ? 0 : kFileError) << std::oct << c.mode;
        EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.removed) << std::oct << c.mode;
        if (!c.removed) unlink(path.c_str());
    }
}

TEST_F(Emulation, ADeleteRemovesALinkItselfOnlyWhenItLeadsToAFile) {
    // A symbolic link to a file goes itself, whatever its target allows; as
    // on Windows, one that leads nowhere or to a folder is refused.
    const std::string target = dir.write("target.txt", Bytes{'t'});
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    struct Link {
        const char* name;
        const char* to;
        bool removed;
    };
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
    const Link links[] = {{"link", "target.txt", true}, {"dangling", "missing", false}, {"to-folder", "folder", false}};
    for (const Link& l : links) {
        const std::string link = dir.path(l.name);
        ASSERT_EQ(symlink(l.to, link.c_str()), 0);
        EXPECT_EQ(ZRF_DeleteImage(link.c_str(), 0), l.removed ? RESULT_OK : RESULT_FILE_ERROR) << l.name;
        struct stat info {};
        EXPECT_EQ(lstat(link.c_str(), &info) != 0, l.removed) << l.name;
    }
    EXPECT_EQ(access(target.c_str(), F_OK), 0);
    EXPECT_EQ(access(dir.path("folder").c_str(), F_OK), 0);
    chmod(target.c_str(), 0644);
}

// A save through a link that leads nowhere makes the file the link names,
// as Windows does, along a chain of links too; where that file cannot be
// made, or the links loop, it fails at once. None of them waits.
TEST_F(Emulation, ASaveThroughADanglingLinkMakesItsTargetOrFailsAtOnce) {
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links;  // name, what it leads to
        const char* target;                                      // the file made, or null
    };
    const Case cases[] = {
        {"one link", {{"a.bmp", "made.bmp"}}, "made.bmp"},
        {"a chain, relative in a folder", {{"b.bmp", "sub/c.bmp"}, {"sub/c.bmp", "../made.bmp"}}, "made.bmp"},
        {"an absolute link", {{"d.bmp", nullptr}}, "abs.bmp"},
        {"into a folder that does not exist", {{"e.bmp", "nowhere/x.bmp"}}, nullptr},
        {"a loop", {{"f.bmp", "g.bmp"}, {"g.bmp", "f.bmp"}}, nullptr},
    };
    const std::string absolute = dir.path("abs.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, to] : c.links) {
            ASSERT_EQ(symlink(to != nullptr ? to : absolute.c_str(), dir.path(name).c_str()), 0);
        }
        const std::string first = dir.path(c.links.front().first);
        const int code = inChildWithTimeout([&] {
            OwnedImage image(KIND_GRAY8, 4, 2, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
            std::uint32_t written = 0;
            const std::int32_t result = ZRF_SaveImage(first.c_str(), &written, image.handle(), nullptr, 0);
            return result == RESULT_OK ? 0 : exitCodeOf(result);
        });
        EXPECT_EQ(code, c.target != nullptr ? 0 : kFileError);
        if (c.target != nullptr) {
            EXPECT_EQ(readFile(dir.path(c.target)).size(), 54u + 1024u + 8u);
            (void)unlink(dir.path(c.target).c_str());
        }
        for (const auto& [name, to] : c.links) {
            struct stat info {};
            EXPECT_TRUE(lstat(dir.path(name).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) << name;
        }
    }
}

// An open for reading looks before it opens: a writer that waits for a
// reader of a pipe is not released by a probe, a load or a delete of it.
TEST_F(Emulation, APipeIsNeverOpenedForReading) {
    const std::string path = fifo("waiting-writer");
    std::atomic<bool> released{false};
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY);  // waits for a reader
        released = true;
        if (fd >= 0) close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FileInfo info{};
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_FILE_ERROR);
    ImageInfo imageInfo{};
    EXPECT_EQ(ZRF_GetImageInfo(path.c_str(), 0, &imageInfo), RESULT_FILE_ERROR);
    TestHost host;
    ImageHandle* image = nullptr;
    EXPECT_EQ(host.read(ZRF_ReadImage, &image, path.c_str()), RESULT_FILE_ERROR);
    EXPECT_EQ(ZRF_DeleteImage(path.c_str(), 0), RESULT_FILE_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(released.load()) << "an open of the pipe released its writer";
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0) close(reader);
}

// The backend's read delivers the whole count unless the file ends, however
// many system reads that takes: here a pipe that gets its bytes in pieces.
TEST_F(Emulation, AReadGoesOnUntilTheCountOrTheEnd) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread feeder([&] {
        for (char piece : {'a', 'b', 'c'}) {
            const std::string bytes(5, piece);
            (void)write(ends[1], bytes.data(), bytes.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(ends[1]);
    });
    char got[32] = {};
    std::uint32_t delivered = 0;
    EXPECT_TRUE(zr::platform::os::read(ends[0], got, 12, &delivered));
    EXPECT_EQ(delivered, 12u);
    EXPECT_EQ(std::string(got, 12), "aaaaabbbbbcc");
    EXPECT_TRUE(zr::platform::os::read(ends[0], got, 20, &delivered));
    EXPECT_EQ(delivered, 3u) << "the end comes first";
    EXPECT_EQ(std::string(got, 3), "ccc");
    feeder.join();
    close(ends[0]);
}

TEST_F(Emulation, ASaveOverAReadOnlyFileLeavesItAsItWas) {
    // Also when the process could write it anyway (as root): the failed
    // save's delete would refuse the file, and leave it truncated.
    const Bytes before{'k', 'e', 'e', 'p'};
    const std::string path = dir.write("read-only.bmp", before);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    OwnedImage image(KIND_GRAY8, 4, 2, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 7;
    EXPECT_EQ(ZRF_SaveImage(path.c_str(), &written, image.handle(), nullptr, 0), RESULT_FILE_ERROR);
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(readFile(path), before);
    chmod(path.c_str(), 0644);
}

}  // namespace
