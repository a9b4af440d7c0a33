// SPDX-License-Identifier: MIT
// Calls of the module racing, on Linux, with other programs that take no
// lock of ours and care nothing for it:
// - another user's deletes, in a process of its own, against saves and loads
//   that hold the file: refused where that user cannot write the file, and
//   never taking a held file where it can;
// - probes that open the name the moment it appears, against saves that
//   make the file anew each time: no such save fails, none leaves an empty
//   file behind;
// - a program that puts its own read-only files in place by exchanging
//   them with whatever the name holds, against deletes and cancelled saves:
//   neither a delete nor a save's clean-up ever removes one of its files.
// Whatever order the system gives them, none of these may happen once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "format_plugin.h"
#include "race_phase.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// Each phase runs at least racePhase() long, then on until it has seen its
// race, but never past the cap.
constexpr auto kPhaseCap = std::chrono::milliseconds(15000);

// Runs each body on its own thread, over and over, for one phase: at least
// the minimum, and then until `seen()` (called on this thread) says the
// race took place.
template <typename Seen, typename... Bodies>
void runPhase(Seen seen, Bodies... bodies) {
    const auto minimum = racePhase();
    const auto cap = std::max(kPhaseCap, minimum);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    (threads.emplace_back([&stop, bodies]() mutable {
         while (!stop.load()) bodies();
     }),
     ...);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < minimum) {
        (void)seen();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (!seen() && std::chrono::steady_clock::now() - start < cap) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
}

unsigned long long u(std::uint64_t n) { return static_cast<unsigned long long>(n); }

struct Counts {
    std::atomic<std::uint64_t> calls{0}, ok{0}, cancelled{0};
    std::int32_t note(std::int32_t result) {
        ++calls;
        if (result == RESULT_OK) ++ok;
        if (result == RESULT_CANCELLED) ++cancelled;
        return result;
    }
};

// What the progress callbacks saw; they carry no context, so it is here.
std::string gPath;
std::atomic<std::uint64_t> gChecks{0}, gViolations{0};
thread_local bool tCancelThisSave = false;

// Every row: the file this call holds must still have its name.
std::int32_t ZRF_CALL checkingProgress(std::uint32_t, std::uint32_t, ZRF_HostValue) {
    ++gChecks;
    if (!fileExists(gPath)) ++gViolations;
    return 1;
}

// Cancels at row 2 when this thread's save is to.
std::int32_t ZRF_CALL cancellingProgress(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    return tCancelThisSave && row == 2 ? 0 : 1;
}

// A save of a 16-pixel-wide gray image to gPath.
std::int32_t saveGray(std::uint32_t height, ProgressCallback progress) {
    OwnedImage image(KIND_GRAY8, 16, height, 16, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    return ZRF_SaveImage(gPath.c_str(), &written, image.handle(), progress, 0);
}

std::int32_t loadChecking() {
    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
    ImageHandle* image = nullptr;
    return ZRF_ReadImage(&image, host.table(), gPath.c_str(), 0, 0, 0, checkingProgress, 0);
}

// The process's umask for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskScope() { (void)umask(previous_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

// The user and group that own nothing.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct DeleterReport {
    std::uint64_t calls = 0, ok = 0;
};

// Another user's program, in a process of its own, deleting `path` over and
// over until told to stop (its stop pipe closed). It reports its counts
// through a pipe as it goes: after its first call, its first success, every
// 1024 calls and at the end. Made before any thread of this process starts.
class OtherUserDeleter {
public:
    explicit OtherUserDeleter(const std::string& path) {
        int stop[2] = {-1, -1};
        int report[2] = {-1, -1};
        if (pipe2(stop, O_CLOEXEC) != 0) return;
        if (pipe2(report, O_CLOEXEC) != 0) {
            ::close(stop[0]);
            ::close(stop[1]);
            return;
        }
        (void)std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(stop[1]);
            ::close(report[0]);
            run(path.c_str(), stop[0], report[1]);
        }
        ::close(stop[0]);
        ::close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
        if (pid_ < 0) {
            ::close(stop_);
            ::close(report_);
            stop_ = report_ = -1;
        }
    }
    ~OtherUserDeleter() { (void)finish(); }
    OtherUserDeleter(const OtherUserDeleter&) = delete;
    OtherUserDeleter& operator=(const OtherUserDeleter&) = delete;

    bool started() const { return pid_ > 0; }

    // The counts as last reported, reading what has arrived.
    const DeleterReport& latest() {
        drain(false);
        return latest_;
    }

    // Tells the deleter to stop and waits for its last report; true when it
    // ran as the other user and ended well.
    bool finish() {
        if (pid_ <= 0) return false;
        ::close(stop_);
        drain(true);
        ::close(report_);
        int status = 0;
        const bool waited = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    [[noreturn]] static void run(const char* path, int stop, int report) {
        if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0 ||
            getuid() != kNobody) {
            _exit(2);
        }
        DeleterReport counts;
        const auto send = [&] {
            if (write(report, &counts, sizeof counts) != static_cast<ssize_t>(sizeof counts)) _exit(3);
        };
        for (;;) {
            struct pollfd told {};
            told.fd = stop;
            told.events = POLLIN;
            if (poll(&told, 1, 0) != 0) break;
            ++counts.calls;
            const bool deleted = ZRF_DeleteImage(path, 0) == RESULT_OK;
            if (deleted) ++counts.ok;
            if (counts.calls == 1 || (deleted && counts.ok == 1) || counts.calls % 1024 == 0) send();
        }
        send();
        _exit(0);
    }

    // Reads the reports that have arrived (all of them, to the pipe's end,
    // when `toEnd`), keeping the last whole one.
    void drain(bool toEnd) {
        if (report_ < 0) return;
        for (;;) {
            struct pollfd ready {};
            ready.fd = report_;
            ready.events = POLLIN;
            const int n = poll(&ready, 1, toEnd ? -1 : 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const ssize_t got = ::read(report_, buffer_ + filled_, sizeof buffer_ - filled_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            filled_ += static_cast<std::size_t>(got);
            if (filled_ == sizeof buffer_) {
                std::memcpy(&latest_, buffer_, sizeof latest_);
                filled_ = 0;
            }
        }
    }

    pid_t pid_ = -1;
    int stop_ = -1, report_ = -1;
    DeleterReport latest_;
    unsigned char buffer_[sizeof(DeleterReport)] = {};
    std::size_t filled_ = 0;
};

// renameat2, called directly (glibc has had a wrapper only since 2.28).
constexpr unsigned kRenameNoReplace = 1;
constexpr unsigned kRenameExchange = 2;
int renameAt2(int folder, const char* from, const char* to, unsigned flags) {
    return static_cast<int>(syscall(SYS_renameat2, folder, from, folder, to, flags));
}

using FileId = std::pair<dev_t, ino_t>;
FileId idOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

class OtherPrograms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    void SetUp() override { gChecks = gViolations = 0; }
    TempDir dir;
};

// Files made under umask 022 are 0644: the other user may only read them,
// cannot open them for writing, so cannot hold them, and every delete of
// theirs is refused. Under umask 0 they are 0666: their deletes succeed
// between our calls, and still never while a call holds the file.
TEST_F(OtherPrograms, AnotherUsersDeletesNeverTakeAFileACallHolds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the deleter as user " << kNobody;
    ASSERT_EQ(chmod(dir.root().c_str(), 0777), 0);
    struct Case {
        const char* what;
        mode_t mask;
        bool theyMayWrite;
    };
    const Case cases[] = {
        {"files 0644: the other user may only read them", 022, false},
        {"files 0666: the other user may write them", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UmaskScope umaskScope(c.mask);
        gPath = dir.path(c.theyMayWrite ? "writable.bmp" : "readable.bmp");
        gChecks = gViolations = 0;
        // The file is there from the start, with the mode the umask gives.
        ASSERT_EQ(saveGray(64, nullptr), RESULT_OK);
        struct stat made {};
        ASSERT_EQ(stat(gPath.c_str(), &made), 0);
        ASSERT_EQ(made.st_mode & 0777, 0666 & ~c.mask);

        OtherUserDeleter deleter(gPath);
        ASSERT_TRUE(deleter.started());
        Counts saves, loads;
        runPhase(
            [&] {
                const DeleterReport& theirs = deleter.latest();
                return theirs.calls > 0 && (!c.theyMayWrite || theirs.ok > 0) && gChecks.load() > 0 &&
                       loads.ok.load() > 0;
            },
            [&] {
                saves.note(saveGray(64, checkingProgress));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [&] { loads.note(loadChecking()); }, [&] { loads.note(loadChecking()); });
        EXPECT_TRUE(deleter.finish()) << "the deleter did not run as user " << kNobody << " to its end";
        const DeleterReport theirs = deleter.latest();
        std::printf("[race] %s: saves %llu (%llu ok), loads %llu (%llu ok), the other user's deletes %llu "
                    "(%llu ok), %llu checks in progress, %llu found the file gone\n",
                    c.what, u(saves.calls), u(saves.ok), u(loads.calls), u(loads.ok), u(theirs.calls),
                    u(theirs.ok), u(gChecks.load()), u(gViolations.load()));
        EXPECT_EQ(gViolations.load(), 0u);
        EXPECT_GT(gChecks.load(), 0u);
        EXPECT_GT(theirs.calls, 0u);
        if (c.theyMayWrite) {
            // The race was run: their deletes took the file between our calls.
            EXPECT_GT(theirs.ok, 0u);
        } else {
            EXPECT_EQ(theirs.ok, 0u) << "a user who cannot write the file deleted it";
            EXPECT_TRUE(fileExists(gPath));
        }
    }
}

// Each save makes the file anew (the name freed just before by a plain
// unlink), while probes open the name as fast as they can: a probe that
// got in between the file's creation and the save's hold would make the
// save fail, and leave an empty file.
TEST_F(OtherPrograms, ProbersNeverMakeANewFileSaveFailOrLeaveAnEmptyFile) {
    gPath = dir.path("probed.bmp");
    Counts fileInfos, imageInfos, saves;
    std::atomic<std::uint64_t> failed{0}, leftEmpty{0};
    const auto probe = [&] {
        FileInfo file{};
        fileInfos.note(ZRF_GetFileInfo(gPath.c_str(), &file));
        ImageInfo image{};
        imageInfos.note(ZRF_GetImageInfo(gPath.c_str(), 0, &image));
    };
    runPhase([&] { return fileInfos.ok.load() > 0 && imageInfos.ok.load() > 0 && saves.ok.load() > 0; },
             probe, probe, probe,
             [&] {
                 (void)unlink(gPath.c_str());
                 if (saves.note(saveGray(16, nullptr)) == RESULT_OK) return;
                 ++failed;
                 struct stat left {};
                 if (lstat(gPath.c_str(), &left) == 0 && left.st_size == 0) ++leftEmpty;
             });
    std::printf("[race] new-file saves %llu (%llu failed, %llu left an empty file), file probes %llu "
                "(%llu opened a whole file), image probes %llu (%llu)\n",
                u(saves.calls), u(failed.load()), u(leftEmpty.load()), u(fileInfos.calls), u(fileInfos.ok),
                u(imageInfos.calls), u(imageInfos.ok));
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(leftEmpty.load(), 0u);
    // The race was run: probes opened the files the saves made.
    EXPECT_GT(fileInfos.ok + imageInfos.ok, 0u);
}

// Another program, as editors do, puts its files in place with an atomic
// exchange, which hands it back exactly the file it displaced: it notes that
// file's id and unlinks it. A moment later it moves its own file out of the
// name again, noting and unlinking what it moved, so that the name is the
// module's between its files. Its files are read-only (0444), each with its
// own content and a second link in a side folder: one whose second link is
// its last, and that the program never noted as removed, was removed by the
// module. Files left under a private name are still there, not removed.
class Replacer {
public:
    Replacer(const TempDir& dir, std::string name)
        : name_(std::move(name)),
          folder_(open(dir.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          witnesses_(open(dir.path("witness").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Replacer() {
        if (folder_ >= 0) ::close(folder_);
        if (witnesses_ >= 0) ::close(witnesses_);
    }
    Replacer(const Replacer&) = delete;
    Replacer& operator=(const Replacer&) = delete;

    bool ready() const { return folder_ >= 0 && witnesses_ >= 0; }

    // One file of the program's: made, put in place, and moved out again.
    void step() {
        const std::uint64_t k = next_++;
        const std::string incoming = numberedName("incoming-", k);
        if (!make(incoming, k)) {
            ++failures;
            return;
        }
        // The name may appear and go between the two tries, but not for long.
        bool placed = false;
        for (int attempt = 0; attempt < 1000 && !placed; ++attempt) {
            if (renameAt2(folder_, incoming.c_str(), name_.c_str(), kRenameExchange) == 0) {
                ++exchanges;
                placed = true;
                takeAway(incoming);  // what it displaced
            } else if (errno == ENOENT &&
                       renameAt2(folder_, incoming.c_str(), name_.c_str(), kRenameNoReplace) == 0) {
                ++placedOnFree;
                placed = true;
            }
        }
        if (!placed) {
            ++failures;
            takeAway(incoming);
            return;
        }
        const std::string outgoing = numberedName("outgoing-", k);
        if (renameAt2(folder_, name_.c_str(), outgoing.c_str(), kRenameNoReplace) == 0) takeAway(outgoing);
    }

    // The program's files that only their second link keeps, and that it
    // did not remove itself: removed by someone else. Once the program
    // has stopped.
    std::vector<std::string> lostFiles() const {
        std::vector<std::string> lost;
        for (const auto& [id, k] : witnessOf_) {
            const std::string witness = numberedName("w", k);
            struct stat info {};
            const bool alone = fstatat(witnesses_, witness.c_str(), &info, 0) == 0 && info.st_nlink == 1;
            if (alone && removedByUs_.count(k) == 0) lost.push_back(witness);
        }
        return lost;
    }
    std::size_t made() const { return witnessOf_.size(); }
    std::size_t removedByUs() const { return removedByUs_.size(); }

    std::atomic<std::uint64_t> exchanges{0}, placedOnFree{0}, displacedTheirs{0}, failures{0};

private:
    bool make(const std::string& incoming, std::uint64_t k) {
        const int fd = openat(folder_, incoming.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) return false;
        const std::string content = "file " + std::to_string(k) + " of the other program\n";
        struct stat info {};
        const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                             fchmod(fd, 0444) == 0 && fstat(fd, &info) == 0;
        ::close(fd);
        if (!written || linkat(folder_, incoming.c_str(), witnesses_, numberedName("w", k).c_str(), 0) != 0) {
            (void)unlinkat(folder_, incoming.c_str(), 0);
            return false;
        }
        witnessOf_[idOf(info)] = k;
        return true;
    }

    // Notes what `name` holds and unlinks it. Only the module's clean-up
    // may act on the name meanwhile, and then only on its own file.
    void takeAway(const std::string& name) {
        struct stat info {};
        if (fstatat(folder_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        const auto ours = witnessOf_.find(idOf(info));
        if (ours != witnessOf_.end()) {
            removedByUs_.insert(ours->second);
        } else {
            ++displacedTheirs;
        }
        (void)unlinkat(folder_, name.c_str(), 0);
    }

    std::string name_;
    int folder_, witnesses_;
    std::uint64_t next_ = 0;
    // Its files never share an id: each keeps its second link to the end.
    std::map<FileId, std::uint64_t> witnessOf_;
    std::set<std::uint64_t> removedByUs_;
};

// The folder's names of a file moved aside and left there: hidden
// (".NAME.zr-XXXXXX") or, `hidden` false, in sight ("NAME.zr-XXXXXX").
std::vector<std::string> movedAsideIn(const TempDir& dir, bool hidden) {
    std::vector<std::string> names;
    DIR* folder = opendir(dir.root().c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() > 1 && (name[0] == '.') == hidden && name.find(".zr-") != std::string::npos) {
            names.push_back(name);
        }
    }
    closedir(folder);
    return names;
}

TEST_F(OtherPrograms, AnExchangedInFileIsNeverLostToADeleteOrACancelledSavesCleanUp) {
    gPath = dir.path("replaced.bmp");
    ASSERT_EQ(mkdir(dir.path("witness").c_str(), 0700), 0);
    // The kernel and the file system must know the exchange.
    dir.write("a", Bytes{'a'});
    dir.write("b", Bytes{'b'});
    {
        const int folder = open(dir.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        const int exchanged = renameAt2(folder, "a", "b", kRenameExchange);
        const int why = errno;
        ::close(folder);
        if (exchanged != 0 && (why == EINVAL || why == ENOSYS)) {
            GTEST_SKIP() << "no RENAME_EXCHANGE here: " << std::strerror(why);
        }
        ASSERT_EQ(exchanged, 0) << std::strerror(why);
        ASSERT_EQ(readFile(dir.path("a")), Bytes{'b'});
    }

    Replacer replacer(dir, "replaced.bmp");
    ASSERT_TRUE(replacer.ready());
    Counts deletes, saves;
    bool flip = false;
    runPhase(
        [&] {
            return deletes.ok.load() > 0 && saves.cancelled.load() > 0 && replacer.exchanges.load() > 0 &&
                   replacer.displacedTheirs.load() > 0;
        },
        [&] { replacer.step(); }, [&] { deletes.note(ZRF_DeleteImage(gPath.c_str(), 0)); },
        [&] {
            flip = !flip;
            tCancelThisSave = flip;
            saves.note(saveGray(8, cancellingProgress));
        });
    const std::vector<std::string> lost = replacer.lostFiles();
    const std::vector<std::string> hidden = movedAsideIn(dir, true);
    const std::vector<std::string> beside = movedAsideIn(dir, false);
    std::printf("[race] the other program's files %llu (%llu exchanged in, %llu put on a free name, %llu of "
                "the module's displaced, %llu removed by itself, %llu not made or placed), deletes %llu "
                "(%llu ok), saves %llu (%llu ok, %llu cancelled), %llu of its files lost, %llu left under "
                "a private name, %llu beside the name\n",
                u(replacer.made()), u(replacer.exchanges), u(replacer.placedOnFree), u(replacer.displacedTheirs),
                u(replacer.removedByUs()), u(replacer.failures), u(deletes.calls), u(deletes.ok), u(saves.calls),
                u(saves.ok), u(saves.cancelled), u(lost.size()), u(hidden.size()), u(beside.size()));
    // Information, not a failure: a file that a delete or a clean-up moved
    // aside, and could not move back because the name was taken meanwhile,
    // stays beside the name, whole and in sight.
    constexpr std::size_t kShown = 10;
    std::size_t shown = 0, theirs = 0;
    for (const std::string& name : beside) {
        const Bytes content = readFile(dir.path(name));
        const std::string text(content.begin(), std::find(content.begin(), content.end(), '\n'));
        const bool isTheirs = text.rfind("file ", 0) == 0;
        if (isTheirs) ++theirs;
        if (!isTheirs || shown < kShown) {
            if (isTheirs) ++shown;
            std::printf("[race]   left under %s: %s\n", name.c_str(),
                        isTheirs ? text.c_str() : "a file the module saved");
        }
    }
    if (theirs > shown) std::printf("[race]   and %llu more of the other program's\n", u(theirs - shown));
    std::string lostNames;
    for (const std::string& name : lost) lostNames += " " + name;
    EXPECT_TRUE(lost.empty()) << "removed by the module, by their second links:" << lostNames;
    EXPECT_TRUE(hidden.empty()) << hidden.size() << " left under a private name, first " << hidden.front();
    EXPECT_EQ(replacer.failures.load(), 0u);
    // The race was run: deletes and clean-ups ran while the files changed.
    EXPECT_GT(replacer.exchanges.load(), 0u);
    EXPECT_GT(deletes.ok.load(), 0u);
    EXPECT_GT(saves.cancelled.load(), 0u);
}

}  // namespace
