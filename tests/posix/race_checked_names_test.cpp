// SPDX-License-Identifier: MIT
// The windows between a check and the step that relies on it, on Linux,
// held open through the test seam while "another program" acts in them:
// a delete or a failed save's clean-up removes only the file it checked,
// whatever is renamed over the name meanwhile; a new file cannot be found,
// let alone locked, before its save holds it; a link re-pointed under a save
// leaves no empty file behind; a clean-up under a folder whose path is
// longer than PATH_MAX still finds its file. Then races with real pipes and
// devices swapped in for files, and the kernel's own rule for other users'
// links in sticky folders.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "format_plugin.h"
#include "platform/variants/faults/fault_injection.h"
#include "temp_dir.h"
#include "test_host.h"

namespace faults = zr::platform::faults;
using faults::Pause;
using namespace zrtest;

namespace {

// Runs `action` at every pass of this thread through `point`.
std::function<void()> gAction;
void runAction(void*) {
    if (gAction) gAction();
}
void at(Pause point, std::function<void()> action) {
    gAction = std::move(action);
    faults::onPause(point, runAction, nullptr);
}

// Names in `folder` that start with `prefix`.
std::vector<std::string> namesStarting(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

std::int32_t ZRF_CALL cancelAtRow2(std::uint32_t, std::uint32_t row, ZRF_HostValue) { return row == 2 ? 0 : 1; }

std::int32_t saveGray(const std::string& path, ProgressCallback progress = nullptr) {
    OwnedImage image(KIND_GRAY8, 8, 4, 8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    return ZRF_SaveImage(path.c_str(), &written, image.handle(), progress, 0);
}

class CheckedNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    void TearDown() override {
        faults::reset();
        gAction = nullptr;
    }
    // Renames a read-only file of another program, `theirs`, over `path`.
    void renameTheirsOver(const std::string& path) const {
        const std::string temp = dir.write("theirs.tmp", theirs);
        ASSERT_EQ(chmod(temp.c_str(), 0444), 0);
        ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
    }
    void expectTheirsAt(const std::string& path) const {
        EXPECT_EQ(readFile(path), theirs) << "the other program's file was removed or changed";
        EXPECT_TRUE(namesStarting(dir.root().string(), ".").size() == 2)  // "." and ".."
            << "a private name was left in the folder";
    }

    TempDir dir;
    const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
};

// What the name leads to when the delete or the clean-up has checked its
// file and is about to remove the name: another program's read-only file,
// renamed over it. That file stays, under its name.
TEST_F(CheckedNames, ADeleteOrACleanUpRemovesOnlyTheFileItChecked) {
    const std::string path = dir.path("file.bmp");
    struct Case {
        const char* what;
        Pause point;
        std::int32_t result;
        std::function<void()> before;
        std::function<std::int32_t()> call;
    };
    const Case cases[] = {
        {"a delete of a file", Pause::BeforeRemove, RESULT_FILE_ERROR, [&] { dir.write("file.bmp", Bytes{'m', 'i', 'n', 'e'}); },
         [&] { return ZRF_DeleteImage(path.c_str(), 0); }},
        {"a delete of a link", Pause::BeforeRemove, RESULT_FILE_ERROR,
         [&] {
             dir.write("target.bmp", Bytes{'t'});
             ASSERT_EQ(symlink("target.bmp", path.c_str()), 0);
         },
         [&] { return ZRF_DeleteImage(path.c_str(), 0); }},
        {"a cancelled save of a new file", Pause::BeforeDiscard, RESULT_CANCELLED, [] {},
         [&] { return saveGray(path, cancelAtRow2); }},
        {"a cancelled save over a file", Pause::BeforeDiscard, RESULT_CANCELLED, [&] { dir.write("file.bmp", Bytes{'o', 'l', 'd'}); },
         [&] { return saveGray(path, cancelAtRow2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)unlink(path.c_str());
        (void)unlink(dir.path("target.bmp").c_str());
        c.before();
        bool acted = false;
        at(c.point, [&] {
            acted = true;
            renameTheirsOver(path);
        });
        EXPECT_EQ(c.call(), c.result);
        faults::reset();
        EXPECT_TRUE(acted) << "the window was never reached";
        expectTheirsAt(path);
        (void)chmod(path.c_str(), 0644);
    }
}

// A new file has no name until its save holds it: a prober in the window
// finds nothing to open, and another program's file that takes the name
// first is created over as Windows does (the save's content, one file).
TEST_F(CheckedNames, ANewFileIsHeldBeforeItHasAName) {
    const std::string path = dir.path("new.bmp");
    at(Pause::BeforeCreateLink, [&] {
        FileInfo info{7, 7};
        EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_FILE_ERROR);
        EXPECT_FALSE(fileExists(path)) << "the new file has a name before it is held";
    });
    EXPECT_EQ(saveGray(path), RESULT_OK);
    faults::reset();
    FileInfo info{};
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_OK);

    ASSERT_EQ(unlink(path.c_str()), 0);
    bool first = true;
    at(Pause::BeforeCreateLink, [&] {
        if (first) dir.write("new.bmp", theirs);
        first = false;
    });
    EXPECT_EQ(saveGray(path), RESULT_OK);
    faults::reset();
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_OK) << "the save did not write the name";
    EXPECT_EQ(namesStarting(dir.root().string(), "").size(), 3u) << "a second file was left";  // ".", "..", new.bmp
}

// A save through a link that leads nowhere makes the file the link names;
// when the link is re-pointed just before the new file takes that name, the
// file goes again and the save follows the link anew. Re-pointed every time,
// the save gives up, and leaves none of the files it made.
TEST_F(CheckedNames, ALinkRepointedUnderASaveLeavesNoEmptyFile) {
    const std::string link = dir.path("link.bmp");
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "re-pointed at every try" : "re-pointed once");
        ASSERT_EQ(symlink("first.bmp", link.c_str()), 0);
        int turns = 0;
        at(Pause::BeforeCreateLink, [&] {
            if (!always && turns > 0) return;
            // After the new file takes the old target's name, the link leads
            // elsewhere: the file is no longer the one named.
            const std::string next = "next" + std::to_string(++turns) + ".bmp";
            ASSERT_EQ(unlink(link.c_str()), 0);
            ASSERT_EQ(symlink(next.c_str(), link.c_str()), 0);
        });
        const std::int32_t result = saveGray(link);
        faults::reset();
        const std::vector<std::string> made = namesStarting(dir.root().string(), "");
        if (always) {
            EXPECT_EQ(result, RESULT_FILE_ERROR);
            EXPECT_EQ(made.size(), 3u) << "files were left beside the link";  // ".", "..", link.bmp
        } else {
            EXPECT_EQ(result, RESULT_OK);
            EXPECT_TRUE(fileExists(dir.path("next1.bmp"))) << "the save did not follow the re-pointed link";
            EXPECT_FALSE(fileExists(dir.path("first.bmp"))) << "the file made for the old target stayed";
            EXPECT_EQ(made.size(), 4u);
            ASSERT_EQ(unlink(dir.path("next1.bmp").c_str()), 0);
        }
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// A folder whose absolute path is longer than PATH_MAX, reached by a
// relative name: a cancelled save removes its new file, and the file it
// truncated, as it does anywhere else.
TEST_F(CheckedNames, ACleanUpUnderAVeryLongPathStillFindsItsFile) {
    const std::string part(200, 'd');
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        if (chdir(dir.root().c_str()) != 0) _exit(10);
        std::size_t depth = dir.root().string().size();
        while (depth <= PATH_MAX) {
            if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0) _exit(11);
            depth += part.size() + 1;
        }
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr) _exit(12);  // the path is too long to name
        int failures = 0;
        if (saveGray("new.bmp", cancelAtRow2) != RESULT_CANCELLED || access("new.bmp", F_OK) == 0) failures |= 1;
        const int fd = open("old.bmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, "old", 3) != 3 || close(fd) != 0) _exit(13);
        if (saveGray("old.bmp", cancelAtRow2) != RESULT_CANCELLED || access("old.bmp", F_OK) == 0) failures |= 2;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the new file stayed, 2: the truncated file stayed, 1x: set-up failed";
    // TempDir cannot remove what it cannot name: take the folders down from the inside.
    const pid_t cleaner = fork();
    if (cleaner == 0) {
        if (chdir(dir.root().c_str()) != 0) _exit(1);
        int depth = 0;
        while (chdir(part.c_str()) == 0) ++depth;
        for (; depth > 0; --depth) {
            (void)unlink("old.bmp");
            (void)unlink("new.bmp");
            if (chdir("..") != 0 || rmdir(part.c_str()) != 0) _exit(2);
        }
        _exit(0);
    }
    ASSERT_EQ(waitpid(cleaner, &status, 0), cleaner);
}

// renameat2(RENAME_EXCHANGE): the two names trade what they lead to.
bool exchange(const std::string& a, const std::string& b) {
    constexpr unsigned kExchange = 2;
    return syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0;
}

// A pipe, or a device node, trades places with a regular file under the name
// all the while calls run on it. A pipe has a second name, where a thread
// waits in a blocking open of the other end: were a call to open the pipe
// at the end it waits for, it would be let go. A device has a second name
// too, so that a delete that took it shows in its link count.
TEST_F(CheckedNames, APipeOrADeviceSwappedInIsNeverOpenedOrRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    const std::string path = dir.path("swapped.bmp");
    const std::string other = dir.path("other");
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    struct Case {
        const char* what;
        bool pipe;
        int waitingEnd;  // the end the waiting thread opens
        std::function<std::int32_t()> call;
    };
    const Case cases[] = {
        {"probes, against a waiting writer", true, O_WRONLY, [&] {
             FileInfo info{};
             return ZRF_GetFileInfo(path.c_str(), &info);
         }},
        {"loads, against a waiting writer", true, O_WRONLY, [&] {
             // A load met the regular file when it asked for an image: the
             // swaps change the file's change time, and a load whose file
             // changed under it fails after its rows.
             TestHost host;
             ImageHandle* image = nullptr;
             const std::int32_t result = host.read(ZRF_ReadImage, &image, path.c_str(), 0, 0, false);
             return host.allocs.empty() ? result : RESULT_OK;
         }},
        {"saves, against a waiting reader", true, O_RDONLY, [&] { return saveGray(path); }},
        {"deletes, against a waiting reader", true, O_RDONLY, [&] { return ZRF_DeleteImage(path.c_str(), 0); }},
        {"deletes of a device", false, 0, [&] { return ZRF_DeleteImage(path.c_str(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string second = dir.path("second");
        (void)unlink(path.c_str());
        (void)unlink(other.c_str());
        (void)unlink(second.c_str());
        ASSERT_EQ(saveGray(path), RESULT_OK);
        if (c.pipe) {
            ASSERT_EQ(mkfifo(other.c_str(), 0666), 0);
        } else {
            ASSERT_EQ(mknod(other.c_str(), S_IFCHR | 0666, null.st_rdev), 0);
        }
        ASSERT_EQ(link(other.c_str(), second.c_str()), 0);

        std::atomic<bool> stop{false}, waiterDone{false};
        std::atomic<std::uint64_t> swaps{0}, calls{0}, ok{0}, letGo{0};
        std::thread waiter;
        if (c.pipe) {
            waiter = std::thread([&] {
                while (!stop.load()) {
                    const int fd = open(second.c_str(), c.waitingEnd | O_CLOEXEC);
                    if (fd < 0) continue;
                    if (!stop.load()) ++letGo;
                    close(fd);
                }
                waiterDone = true;
            });
        }
        std::thread swapper([&] {
            while (!stop.load()) {
                if (exchange(path, other)) {
                    ++swaps;
                } else if (errno == ENOENT) {
                    // A delete took the regular file: another one, by the module.
                    if (!fileExists(path)) (void)saveGray(path);
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000) ||
               (swaps.load() < 1000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15))) {
            ++calls;
            if (c.call() == RESULT_OK) ++ok;
        }
        stop = true;
        swapper.join();
        if (c.pipe) {
            // Let the waiting thread go, from the other end, until it has seen
            // that the race is over.
            const int otherEnd = (c.waitingEnd == O_WRONLY ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC;
            while (!waiterDone.load()) {
                const int fd = open(second.c_str(), otherEnd);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (fd >= 0) close(fd);
            }
            waiter.join();
        }
        struct stat node {};
        ASSERT_EQ(lstat(second.c_str(), &node), 0);
        std::printf("[race] %s: %llu calls (%llu ok), %llu swaps, waiting end let go %llu times, %u names of the node\n",
                    c.what, static_cast<unsigned long long>(calls.load()), static_cast<unsigned long long>(ok.load()),
                    static_cast<unsigned long long>(swaps.load()), static_cast<unsigned long long>(letGo.load()),
                    static_cast<unsigned>(node.st_nlink));
        EXPECT_EQ(letGo.load(), 0u) << "a call opened the pipe";
        EXPECT_EQ(node.st_nlink, 2u) << "a call removed the node";
        EXPECT_GT(swaps.load(), 0u);
        EXPECT_GT(ok.load(), 0u) << "no call met the regular file";
    }
}

// Other users' links in a folder that everyone may write and that keeps
// its files to their owners: the module follows one that leads nowhere
// exactly when the kernel would, whatever fs.protected_symlinks is set to
// here. The kernel is asked first, by an open that creates through a link
// of the same kind.
TEST_F(CheckedNames, OtherUsersLinksAreFollowedAsTheKernelFollowsThem) {
    if (geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
    const std::string sticky = dir.path("sticky");
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string kernelLink = sticky + "/kernel.bmp";
    const std::string moduleLink = sticky + "/module.bmp";
    ASSERT_EQ(symlink("made-by-kernel.bmp", kernelLink.c_str()), 0);
    ASSERT_EQ(symlink("made-by-module.bmp", moduleLink.c_str()), 0);
    ASSERT_EQ(lchown(kernelLink.c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown(moduleLink.c_str(), 65534, 65534), 0);

    const int fd = open(kernelLink.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool kernelFollows = fd >= 0;
    if (fd >= 0) close(fd);
    const std::int32_t result = saveGray(moduleLink);
    std::printf("[links] the kernel %s another user's link here\n", kernelFollows ? "follows" : "refuses");
    EXPECT_EQ(result == RESULT_OK, kernelFollows);
    EXPECT_EQ(fileExists(sticky + "/made-by-module.bmp"), kernelFollows);
}

}  // namespace
