// SPDX-License-Identifier: MIT
// The sharing rules on file systems that lack the newer calls, each in a
// fresh mount that the test makes in a scratch folder and takes down at the
// end: exFAT and FAT through FUSE, bindfs, a full ext2 disk, overlayfs over
// a small upper layer, and a system without /proc. What each one lacks is
// in its case's name, and checked once it is mounted. On each of them a
// delete takes only a file nobody holds and only the file it checked; a
// failed new-file save leaves nothing, under any name; probers that lock
// first never make a save fail; a clean-up finds its file wherever it was
// renamed to within its folder; no private name is left; a pipe swapped in
// is never opened; and on overlayfs a delete copies nothing up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "format_plugin.h"
#include "platform/variants/faults/fault_injection.h"
#include "race_phase.h"
#include "temp_dir.h"
#include "test_host.h"

extern char** environ;

namespace faults = zr::platform::faults;
using faults::Pause;
using namespace zrtest;

namespace {

unsigned long long u(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// ---- Programs and mounts ------------------------------------------------

// The path of a program, looked for in PATH and the system's sbin folders.
std::string tool(const std::string& name) {
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read before threads start
    std::string folders = (path != nullptr ? std::string(path) : std::string()) + ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts `argv` with its output to /dev/null (its standard output to `out`
// when given, a pipe's end): the process id, or -1.
pid_t start(const std::vector<std::string>& argv, int out = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    (void)std::fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs `argv` to its end: true when it exited 0; its standard output in `out`.
bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = start(argv, fds[1]);
    if (fds[1] >= 0) close(fds[1]);
    if (out != nullptr) {
        char buffer[256];
        ssize_t got = 0;
        while (fds[0] >= 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<std::size_t>(got));
        close(fds[0]);
        while (!out->empty() && out->back() == '\n') out->pop_back();
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool mountedAt(const std::string& point) {
    struct stat at {}, above {};
    return stat(point.c_str(), &at) == 0 && stat((point + "/..").c_str(), &above) == 0 && at.st_dev != above.st_dev;
}

// What one case mounted, taken down in the reverse order when it goes:
// each mount point unmounted, each file-system program waited for (or
// ended), each loop device let go.
class Mounts {
public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts() {
        for (auto step = undo_.rbegin(); step != undo_.rend(); ++step) (*step)();
    }

    // mount(2) of `type` at `point`, with `options`.
    bool kernel(const std::string& type, const std::string& source, const std::string& point,
                const std::string& options) {
        if (mount(source.c_str(), point.c_str(), type.c_str(), 0, options.c_str()) != 0) return false;
        undo_.emplace_back([point] { unmount(point); });
        return true;
    }
    // A program run to its end that mounts at `point` (mount -o loop).
    bool program(const std::vector<std::string>& argv, const std::string& point) {
        if (!run(argv) || !mountedAt(point)) return false;
        undo_.emplace_back([point] { unmount(point); });
        return true;
    }
    // A FUSE file system's program, kept in the foreground as our child:
    // true once its mount is there.
    bool daemon(const std::vector<std::string>& argv, const std::string& point) {
        const pid_t pid = start(argv);
        if (pid < 0) return false;
        undo_.emplace_back([pid] { reap(pid); });
        undo_.emplace_back([point] {
            if (mountedAt(point)) unmount(point);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!mountedAt(point)) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // A loop device over `image`, let go at the end: its path, or empty.
    std::string loop(const std::string& image) {
        std::string device;
        if (!run({tool("losetup"), "--find", "--show", image}, &device) || device.empty()) return {};
        undo_.emplace_back([device] { (void)run({tool("losetup"), "--detach", device}); });
        return device;
    }

private:
    static void unmount(const std::string& point) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (umount2(point.c_str(), 0) == 0 || errno != EBUSY) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        (void)umount2(point.c_str(), MNT_DETACH);
    }
    static void reap(pid_t pid) {
        int status = 0;
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (waitpid(pid, &status, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)kill(pid, SIGKILL);
        (void)waitpid(pid, &status, 0);
    }

    std::vector<std::function<void()>> undo_;
};

// ---- The file systems ---------------------------------------------------

// What a file system lacks; each one says so in its case's name.
enum Lacks : unsigned {
    kNoRenameNoReplace = 1,  // renameat2(RENAME_NOREPLACE) refused
    kNoLinks = 2,            // link() refused
    kNoTmpfile = 4,          // O_TMPFILE refused
    kNoProc = 8,             // no /proc: the module takes its paths without it
    kFull = 16,              // a full disk: room for a name, not for the longer private one
};

// One mounted file system: `folder` is where the case works.
struct Volume {
    Mounts mounts;
    std::string folder;
    std::string upper;                 // overlayfs: the upper layer's mount
    // The full disk only: room made, the disk filled again, and room for
    // one short name in the full folder.
    std::function<void()> empty, fill, roomForName;
};

struct FileSystem {
    const char* label;
    unsigned lacks;
    std::vector<const char*> tools;  // the programs it needs
    bool fuse;
    // Mounts it in `scratch`; false with the reason in `why`.
    bool (*mount)(const TempDir& scratch, Volume& volume, std::string& why);
};

std::string mkdirIn(const TempDir& scratch, const std::string& name) {
    const std::string path = scratch.path(name);
    (void)mkdir(path.c_str(), 0755);
    return path;
}

// A file of `bytes` bytes (holes), for a disk image.
bool image(const std::string& path, std::uint64_t bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool made = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0) close(fd);
    return made;
}

bool mountExfat(const TempDir& scratch, Volume& v, std::string& why) {
    const std::string img = scratch.path("exfat.img"), point = mkdirIn(scratch, "mnt");
    if (!image(img, 32 << 20) || !run({tool("mkfs.exfat"), img})) return (why = "mkfs.exfat failed", false);
    const std::string device = v.mounts.loop(img);
    if (device.empty()) return (why = "no loop device", false);
    // -d keeps it in the foreground (its debug output goes to /dev/null).
    if (!v.mounts.daemon({tool("mount.exfat-fuse"), "-d", device, point}, point)) return (why = "mount.exfat-fuse failed", false);
    v.folder = point;
    return true;
}

bool mountFusefat(const TempDir& scratch, Volume& v, std::string& why) {
    const std::string img = scratch.path("fat.img"), point = mkdirIn(scratch, "mnt");
    if (!run({tool("mkfs.fat"), "-C", img, "32768"})) return (why = "mkfs.fat failed", false);
    if (!v.mounts.daemon({tool("fusefat"), "-f", "-o", "rw+", img, point}, point)) return (why = "fusefat failed", false);
    v.folder = point;
    return true;
}

bool mountBindfs(const TempDir& scratch, Volume& v, std::string& why) {
    const std::string source = mkdirIn(scratch, "source"), point = mkdirIn(scratch, "mnt");
    if (!v.mounts.daemon({tool("bindfs"), "-f", source, point}, point)) return (why = "bindfs failed", false);
    v.folder = point;
    return true;
}

// Appends to `path` until the disk has no block left.
void fillData(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static const std::vector<char> block(64 << 10, 'f');
    std::size_t size = block.size();
    while (size > 0) {
        if (write(fd, block.data(), size) < 0) size /= 2;
    }
    close(fd);
}

// The full disk's filler names in the case's folder start with this; the
// folder's listings leave them out.
constexpr char kFiller = '=';

// The names of `folder` that `keep` keeps.
std::vector<std::string> entries(const std::string& folder, const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (keep(e->d_name)) names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

bool mountFullExt2(const TempDir& scratch, Volume& v, std::string& why) {
    const std::string img = scratch.path("ext2.img"), point = mkdirIn(scratch, "mnt");
    // 1 KiB blocks, none kept for root, so that root fills it too.
    if (!image(img, 4 << 20) || !run({tool("mkfs.ext2"), "-q", "-F", "-b", "1024", "-m", "0", "-N", "256", img})) {
        return (why = "mkfs.ext2 failed", false);
    }
    if (!v.mounts.program({tool("mount"), "-o", "loop", img, point}, point)) return (why = "mount -o loop failed", false);
    v.folder = point + "/work";
    const std::string anchor = point + "/anchor", filler = point + "/filler";
    if (mkdir(v.folder.c_str(), 0755) != 0 || !image(anchor, 0)) return (why = "cannot set the disk up", false);
    // Room again: the filler file emptied, the folder's filler names gone.
    v.empty = [folder = v.folder, filler] {
        (void)truncate(filler.c_str(), 0);
        for (const std::string& name : entries(folder, [](const std::string& n) { return n[0] == kFiller; })) {
            (void)unlink((folder + "/" + name).c_str());
        }
    };
    // Full: no block left, and the folder's one block filled with links of
    // one file. A name of 8 letters takes 16 bytes, one of 4 letters 12,
    // the private name of an 8-letter name (".NAME.zr-XXXXXX") 28: filled
    // with the first, then the second, no gap of 12 bytes is left.
    auto next = std::make_shared<unsigned>(0);
    v.fill = [folder = v.folder, anchor, filler, next] {
        fillData(filler);
        for (const int letters : {8, 4}) {
            for (;;) {
                char name[16];
                (void)std::snprintf(name, sizeof name, "%c%0*u", kFiller, letters - 1, (*next)++ % 1000);
                if (link(anchor.c_str(), (folder + "/" + name).c_str()) != 0 && errno != EEXIST) break;
            }
        }
    };
    // One 16-byte entry freed: its space joins its neighbour's gap (under 12
    // bytes), room for a name of 8 letters or fewer, not for 28 bytes.
    v.roomForName = [folder = v.folder] {
        const auto eight = entries(folder, [](const std::string& n) { return n[0] == kFiller && n.size() == 8; });
        if (!eight.empty()) (void)unlink((folder + "/" + eight.front()).c_str());
    };
    return true;
}

constexpr std::uint64_t kUpperBytes = 8 << 20;
constexpr std::uint64_t kLargeLowerBytes = 18000000;
constexpr const char* kLargeLowerName = "large.bmp";

bool mountOverlay(const TempDir& scratch, Volume& v, std::string& why) {
    const std::string lower = mkdirIn(scratch, "lower"), up = mkdirIn(scratch, "up"), point = mkdirIn(scratch, "mnt");
    // A file of the lower layer larger than the whole upper layer: a BMP
    // header and then zeros, 18 MB.
    {
        OwnedImage gray(KIND_GRAY8, 4000, 4500, 4000, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
        std::uint32_t written = 0;
        if (ZRF_SaveImage((lower + "/" + kLargeLowerName).c_str(), &written, gray.handle(), nullptr, 0) != RESULT_OK) {
            return (why = "cannot write the lower layer's file", false);
        }
    }
    if (!v.mounts.kernel("tmpfs", "tmpfs", up, "size=" + std::to_string(kUpperBytes))) return (why = "tmpfs failed", false);
    if (mkdir((up + "/upper").c_str(), 0755) != 0 || mkdir((up + "/work").c_str(), 0755) != 0) {
        return (why = "cannot make the upper layer's folders", false);
    }
    if (!v.mounts.kernel("overlay", "overlay", point,
                         "lowerdir=" + lower + ",upperdir=" + up + "/upper,workdir=" + up + "/work")) {
        return (why = std::string("overlay: ") + std::strerror(errno), false);
    }
    v.folder = point;
    v.upper = up;
    return true;
}

bool mountTmpfs(const TempDir& scratch, Volume& v, std::string& why) {
    const std::string point = mkdirIn(scratch, "mnt");
    if (!v.mounts.kernel("tmpfs", "tmpfs", point, "size=16m")) return (why = "tmpfs failed", false);
    v.folder = point;
    return true;
}

const FileSystem kExfat{"exfat_fuse", kNoRenameNoReplace | kNoLinks | kNoTmpfile,
                        {"mkfs.exfat", "mount.exfat-fuse", "losetup"}, true, mountExfat};
const FileSystem kFusefat{"fusefat", kNoRenameNoReplace | kNoLinks | kNoTmpfile, {"mkfs.fat", "fusefat"}, true,
                          mountFusefat};
const FileSystem kBindfs{"bindfs", kNoRenameNoReplace | kNoTmpfile, {"bindfs"}, true, mountBindfs};
const FileSystem kFullExt2{"ext2", kFull, {"mkfs.ext2", "mount"}, false, mountFullExt2};
const FileSystem kOverlay{"overlayfs", 0, {}, false, mountOverlay};
const FileSystem kNoProcTmpfs{"tmpfs", kNoProc, {}, false, mountTmpfs};

std::string caseName(const ::testing::TestParamInfo<const FileSystem*>& info) {
    std::string name = info.param->label;
    const unsigned lacks = info.param->lacks;
    if ((lacks & kNoRenameNoReplace) != 0) name += "_no_noreplace";
    if ((lacks & kNoLinks) != 0) name += "_no_links";
    if ((lacks & kNoTmpfile) != 0) name += "_no_tmpfile";
    if ((lacks & kNoProc) != 0) name += "_no_proc";
    if ((lacks & kFull) != 0) name += "_full";
    return name;
}

// What the mounted file system refuses, tried in `folder`.
unsigned refusedCalls(const std::string& folder) {
    unsigned refused = 0;
    const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = openat(dir, "probe-a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    constexpr unsigned kNoReplace = 1;
    if (syscall(SYS_renameat2, dir, "probe-a", dir, "probe-b", kNoReplace) != 0) {
        refused |= kNoRenameNoReplace;
        (void)renameat(dir, "probe-a", dir, "probe-b");
    }
    if (linkat(dir, "probe-b", dir, "probe-c", 0) != 0) refused |= kNoLinks;
    const int unnamed = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed < 0) refused |= kNoTmpfile;
    if (unnamed >= 0) close(unnamed);
    (void)unlinkat(dir, "probe-b", 0);
    (void)unlinkat(dir, "probe-c", 0);
    close(dir);
    return refused;
}

// ---- What the cases share -----------------------------------------------

// The progress callbacks' script (they carry no context): on row `gRow`,
// run `gOnRow` and return `gAnswer` (1 goes on, 0 cancels).
std::uint32_t gRow = 0;
std::int32_t gAnswer = 1;
std::function<void()> gOnRow;
std::int32_t ZRF_CALL scripted(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    if (row != gRow) return 1;
    if (gOnRow) gOnRow();
    return gAnswer;
}
void onRow(std::uint32_t row, std::int32_t answer, std::function<void()> action) {
    gRow = row;
    gAnswer = answer;
    gOnRow = std::move(action);
}

std::function<void()> gPauseAction;
void runPauseAction(void*) {
    if (gPauseAction) gPauseAction();
}
void atPause(Pause point, std::function<void()> action) {
    gPauseAction = std::move(action);
    faults::onPause(point, runPauseAction, nullptr);
}

std::int32_t saveGray(const std::string& path, ProgressCallback progress = nullptr) {
    OwnedImage image(KIND_GRAY8, 8, 4, 8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    return ZRF_SaveImage(path.c_str(), &written, image.handle(), progress, 0);
}

std::int32_t load(const std::string& path, ProgressCallback progress) {
    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
    ImageHandle* image = nullptr;
    return ZRF_ReadImage(&image, host.table(), path.c_str(), 0, 0, 0, progress, 0);
}

// The names in `folder` ("." and ".." and a full disk's filler aside). FUSE's library hides a file
// removed while open as ".fuse_hidden..." until its last close reaches it,
// which may come a moment after the close: such names are waited out.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (int attempt = 0; attempt < 200; ++attempt) {
        names.clear();
        bool hidden = false;
        DIR* d = opendir(folder.c_str());
        if (d == nullptr) return names;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name[0] == kFiller) continue;
            hidden = hidden || name.rfind(".fuse_hidden", 0) == 0;
            names.insert(name);
        }
        closedir(d);
        if (!hidden) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return names;
}

class OnFileSystem : public ::testing::TestWithParam<const FileSystem*> {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }
    void SetUp() override {
        const FileSystem& fs = *GetParam();
        if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        if (fs.fuse && access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        for (const char* name : fs.tools) {
            if (tool(name).empty()) GTEST_SKIP() << name << " is not installed: scripts/install-deps.sh installs it";
        }
        std::string why;
        if (!fs.mount(scratch, volume, why)) GTEST_SKIP() << "cannot mount " << fs.label << " here: " << why;
        // The case's name says what the file system lacks: it must.
        const unsigned refused = refusedCalls(volume.folder);
        const unsigned declared = fs.lacks & (kNoRenameNoReplace | kNoLinks | kNoTmpfile);
        ASSERT_EQ(refused, declared) << "refused calls " << refused << ", the case says " << declared;
        if (volume.fill) volume.fill();
        before = namesIn(volume.folder);
    }
    void TearDown() override {
        faults::reset();
        gPauseAction = nullptr;
        onRow(0, 1, nullptr);
        if (volume.folder.empty()) return;
        // No private name is ever left behind.
        for (const std::string& name : namesIn(volume.folder)) {
            EXPECT_EQ(name.find(".zr-"), std::string::npos) << "left in the folder: " << name;
        }
    }

    bool full() const { return (GetParam()->lacks & kFull) != 0; }
    std::string path(const std::string& name) const { return volume.folder + "/" + name; }

    // An image file under `name`, written there by plain calls (the
    // module's save made it off the mount), on a full disk made full again.
    std::string given(const std::string& name) {
        const std::string p = path(name);
        if (volume.empty) volume.empty();
        const std::string made = scratch.path("given.bmp");
        EXPECT_EQ(saveGray(made), RESULT_OK);
        const Bytes bytes = readFile(made);
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << "cannot make " << p << ": " << std::strerror(errno);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
        }
        if (volume.fill) volume.fill();
        return p;
    }

    // Runs `body` here, or without /proc in a child process of its own:
    // with a mount namespace of its own, every mount private, an empty tmpfs
    // over /proc. The child's failures are printed as they happen and come
    // back as its exit code.
    void inPlace(const std::function<void()>& body) {
        if ((GetParam()->lacks & kNoProc) == 0) {
            body();
            return;
        }
        (void)std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(120);
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) {
                _exit(2);
            }
            if (access("/proc/self/fd", F_OK) == 0) _exit(3);
            body();
            (void)std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child without /proc ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "without /proc: 1, a check failed (see above); 2, no namespace "
                                             "or tmpfs over /proc; 3, /proc still there";
    }

    TempDir scratch;
    Volume volume;
    std::set<std::string> before;  // the folder's names once mounted
};

// ---- Deletes ------------------------------------------------------------

class Deletes : public OnFileSystem {};

// A delete takes a file nobody holds (on the full disk too, where the
// private name has no room), and refuses one that a load or a save holds.
TEST_P(Deletes, TakeAFileNobodyHoldsAndRefuseAHeldOne) {
    inPlace([&] {
        const std::string p = given("held.bmp");
        std::int32_t whileHeld = RESULT_OK;
        onRow(2, 1, [&] { whileHeld = ZRF_DeleteImage(p.c_str(), 0); });
        EXPECT_EQ(load(p, scripted), RESULT_OK);
        EXPECT_EQ(whileHeld, RESULT_FILE_ERROR) << "a delete took a file a load holds";
        whileHeld = RESULT_OK;
        EXPECT_EQ(saveGray(p, scripted), RESULT_OK);
        EXPECT_EQ(whileHeld, RESULT_FILE_ERROR) << "a delete took a file a save holds";
        onRow(0, 1, nullptr);
        EXPECT_TRUE(fileExists(p));
        if (volume.fill) volume.fill();
        EXPECT_EQ(ZRF_DeleteImage(p.c_str(), 0), RESULT_OK) << "a delete of a file nobody holds failed";
        EXPECT_FALSE(fileExists(p));
    });
    EXPECT_EQ(namesIn(volume.folder), before);
}

// Another program's file renamed over the name once the delete has checked
// and holds its file, before the name goes: that file stays, whole.
TEST_P(Deletes, NeverRemoveAFileRenamedOverTheName) {
    const std::string theirs = path("theirs.tmp");
    inPlace([&] {
        if (volume.empty) volume.empty();
        {
            const int fd = open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "theirs", 6), 6);
            close(fd);
        }
        const std::string p = given("file.bmp");
        bool acted = false;
        atPause(Pause::BeforeRemove, [&] {
            acted = true;
            ASSERT_EQ(rename(theirs.c_str(), p.c_str()), 0) << std::strerror(errno);
        });
        EXPECT_EQ(ZRF_DeleteImage(p.c_str(), 0), RESULT_FILE_ERROR);
        faults::reset();
        EXPECT_TRUE(acted) << "the window was never reached";
        const Bytes left = readFile(p);
        EXPECT_EQ(std::string(left.begin(), left.end()), "theirs") << "the renamed file was removed or changed";
        ASSERT_EQ(unlink(p.c_str()), 0);
    });
    EXPECT_EQ(namesIn(volume.folder), before);
}

// ---- New files ----------------------------------------------------------

class NewFiles : public OnFileSystem {};

// A new-file save cancelled by its progress leaves no file at all, though
// the file had its name when the clean-up came; a save that ends well
// leaves exactly one file, its own.
TEST_P(NewFiles, AFailedSaveLeavesNoFileAndASaveExactlyOne) {
    inPlace([&] {
        const std::string p = path("new.bmp");
        bool named = false;
        atPause(Pause::BeforeDiscard, [&] { named = fileExists(p); });
        onRow(2, 0, nullptr);
        EXPECT_EQ(saveGray(p, scripted), RESULT_CANCELLED);
        faults::reset();
        EXPECT_TRUE(named) << "the new file had no name when its clean-up came";
        EXPECT_EQ(namesIn(volume.folder), before) << "left behind";
        onRow(0, 1, nullptr);
        EXPECT_EQ(saveGray(p, scripted), RESULT_OK);
        std::set<std::string> expected = before;
        expected.insert("new.bmp");
        EXPECT_EQ(namesIn(volume.folder), expected);
        FileInfo info{};
        EXPECT_EQ(ZRF_GetFileInfo(p.c_str(), &info), RESULT_OK);
        ASSERT_EQ(unlink(p.c_str()), 0);
    });
}

// Probers open each new file the moment its name appears and lock it
// shared at once, as another reader would: a save never fails for them,
// and no prober ever holds an empty file.
TEST_P(NewFiles, ProbersThatLockFirstNeverFailASaveNorMeetAnEmptyFile) {
    inPlace([&] {
        const std::string p = path("probed.bmp");
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> opened{0}, locked{0}, lockedEmpty{0};
        const auto prober = [&] {
            while (!stop.load()) {
                const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                ++opened;
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                struct stat info {};
                if (fcntl(fd, F_OFD_SETLK, &lock) == 0 && fstat(fd, &info) == 0) {
                    ++locked;
                    if (info.st_size == 0) ++lockedEmpty;
                }
                close(fd);
            }
        };
        std::thread first(prober), second(prober);
        std::uint64_t saves = 0, failed = 0, leftEmpty = 0;
        const auto startAt = std::chrono::steady_clock::now();
        const auto minimum = racePhase(std::chrono::milliseconds(1000));
        while (std::chrono::steady_clock::now() - startAt < minimum ||
               (locked.load() == 0 && std::chrono::steady_clock::now() - startAt < std::chrono::seconds(15))) {
            (void)unlink(p.c_str());
            ++saves;
            if (saveGray(p) == RESULT_OK) continue;
            ++failed;
            struct stat left {};
            if (lstat(p.c_str(), &left) == 0 && left.st_size == 0) ++leftEmpty;
        }
        stop = true;
        first.join();
        second.join();
        std::printf("[fs] %s: new-file saves %llu (%llu failed, %llu left an empty file), probers opened %llu "
                    "files and locked %llu (%llu empty)\n",
                    GetParam()->label, u(saves), u(failed), u(leftEmpty), u(opened.load()), u(locked.load()),
                    u(lockedEmpty.load()));
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(leftEmpty, 0u);
        EXPECT_EQ(lockedEmpty.load(), 0u) << "a prober locked a new file before its save held it";
        EXPECT_GT(locked.load(), 0u) << "the race was never run";
        (void)unlink(p.c_str());
    });
    EXPECT_EQ(namesIn(volume.folder), before);
}

// The new file renamed within its folder while its save runs, and the save
// then cancelled: its clean-up finds it under the new name, and removes it.
TEST_P(NewFiles, ACancelledSavesCleanUpFindsItsFileRenamedInTheFolder) {
    inPlace([&] {
        const std::string p = path("saved.bmp");
        const std::string moved = path("moved.bmp");
        onRow(2, 0, [&] { ASSERT_EQ(rename(p.c_str(), moved.c_str()), 0) << std::strerror(errno); });
        EXPECT_EQ(saveGray(p, scripted), RESULT_CANCELLED);
        EXPECT_FALSE(fileExists(moved)) << "the clean-up did not find its file under its new name";
        EXPECT_FALSE(fileExists(p));
    });
    EXPECT_EQ(namesIn(volume.folder), before);
}

// ---- Pipes --------------------------------------------------------------

class Pipes : public OnFileSystem {};

// A pipe with two names trades places with a regular file under the name,
// by plain renames of spare links, all the while calls run on the name. A
// thread waits in a blocking open of the pipe's other end under its second
// name: a call that opened the pipe would let it go. Without /proc the
// module, as root, opens the file it looked at through its handle. Nor does
// a delete ever remove the pipe's name, except on overlayfs, where a delete
// checks the name and unlinks it as `rm` does, without moving it first (a
// move would copy a file of the lower layer up): a pipe renamed over the
// name between that check and the unlink loses the name, which is counted.
TEST_P(Pipes, ASwappedInPipeIsNeverOpened) {
    const std::string p = path("swapped.bmp");
    const std::string pipeName = path("pipe"), fileName = path("regular"), spare = path("spare");
    struct Case {
        const char* what;
        int waitingEnd;
        std::function<std::int32_t()> call;
    };
    const Case cases[] = {
        {"probes and loads, against a waiting writer", O_WRONLY,
         [&] {
             FileInfo info{};
             const std::int32_t probed = ZRF_GetFileInfo(p.c_str(), &info);
             return load(p, nullptr) == RESULT_OK ? RESULT_OK : probed;
         }},
        {"saves and deletes, against a waiting reader", O_RDONLY,
         [&] {
             const std::int32_t saved = saveGray(p);
             return ZRF_DeleteImage(p.c_str(), 0) == RESULT_OK ? RESULT_OK : saved;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inPlace([&] {
            for (const std::string& n : {p, pipeName, fileName, spare}) (void)unlink(n.c_str());
            ASSERT_EQ(mkfifo(pipeName.c_str(), 0666), 0);
            ASSERT_EQ(saveGray(fileName), RESULT_OK);
            ASSERT_EQ(link(fileName.c_str(), p.c_str()), 0);

            std::atomic<bool> stop{false}, waiterDone{false};
            std::atomic<std::uint64_t> swaps{0}, calls{0}, ok{0}, letGo{0}, pipeRemoved{0};
            std::thread waiter([&] {
                while (!stop.load()) {
                    const int fd = open(pipeName.c_str(), c.waitingEnd | O_CLOEXEC);
                    if (fd < 0) continue;
                    if (!stop.load()) ++letGo;
                    close(fd);
                }
                waiterDone = true;
            });
            // Before it renames the regular file over the pipe, the pipe
            // still has a second name: the name, or one beside it where a
            // call that moved it aside had to leave it. Only a call can
            // have taken that name.
            std::thread swapper([&] {
                bool pipeIn = false;
                while (!stop.load()) {
                    struct stat pipeNow {};
                    if (pipeIn && stat(pipeName.c_str(), &pipeNow) == 0 && pipeNow.st_nlink < 2) ++pipeRemoved;
                    const std::string& next = pipeIn ? fileName : pipeName;
                    if (link(next.c_str(), spare.c_str()) == 0 && rename(spare.c_str(), p.c_str()) == 0) {
                        pipeIn = !pipeIn;
                        ++swaps;
                    }
                    (void)unlink(spare.c_str());
                }
            });
            const auto startAt = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - startAt < racePhase(std::chrono::milliseconds(1000)) ||
                   (swaps.load() < 1000 && std::chrono::steady_clock::now() - startAt < std::chrono::seconds(15))) {
                ++calls;
                if (c.call() == RESULT_OK) ++ok;
            }
            stop = true;
            swapper.join();
            // Let the waiting thread go from the other end until it has seen the race end.
            const int otherEnd = (c.waitingEnd == O_WRONLY ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC;
            while (!waiterDone.load()) {
                const int fd = open(pipeName.c_str(), otherEnd);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (fd >= 0) close(fd);
            }
            waiter.join();
            // What calls moved aside and could not put back, the name having
            // been taken meanwhile, stays beside it in sight, never hidden.
            std::uint64_t beside = 0, hidden = 0;
            for (const std::string& name : namesIn(volume.folder)) {
                if (name.find(".zr-") == std::string::npos) continue;
                ++(name[0] == '.' ? hidden : beside);
                (void)unlink(path(name).c_str());
            }
            std::printf("[fs] %s, %s: %llu calls (%llu ok), %llu swaps, waiting end let go %llu times, the pipe "
                        "removed %llu times, %llu files left beside the name\n",
                        GetParam()->label, c.what, u(calls.load()), u(ok.load()), u(swaps.load()), u(letGo.load()),
                        u(pipeRemoved.load()), u(beside));
            EXPECT_EQ(letGo.load(), 0u) << "a call opened the pipe";
            if (GetParam() != &kOverlay) {
                EXPECT_EQ(pipeRemoved.load(), 0u) << "a call removed the pipe's name";
            }
            EXPECT_EQ(hidden, 0u) << "files were left under a private name";
            EXPECT_GT(swaps.load(), 0u);
            EXPECT_GT(ok.load(), 0u) << "no call met the regular file";
            for (const std::string& n : {p, pipeName, fileName, spare}) (void)unlink(n.c_str());
        });
    }
    EXPECT_EQ(namesIn(volume.folder), before);
}

// ---- The full disk ------------------------------------------------------

class FullDisks : public OnFileSystem {};

// A new-file save on the full disk: its name fits, its rows do not; the
// clean-up, which has no room for the private name either, still removes it.
TEST_P(FullDisks, ASaveThatRunsOutOfSpaceLeavesNoFile) {
    const std::string p = path("new.bmp");
    volume.roomForName();
    const std::set<std::string> roomy = namesIn(volume.folder);
    bool named = false;
    atPause(Pause::BeforeDiscard, [&] { named = fileExists(p); });
    EXPECT_EQ(saveGray(p), RESULT_FILE_ERROR);
    faults::reset();
    EXPECT_TRUE(named) << "the new file had no name when its clean-up came";
    EXPECT_EQ(namesIn(volume.folder), roomy) << "left behind";
    before = roomy;
}

// ---- overlayfs ----------------------------------------------------------

class Overlays : public OnFileSystem {};

// The lower layer's file is larger than the whole upper layer: a delete
// that copied it up would fill the upper layer, or fail. It goes, and the
// upper layer holds no more than a whiteout, even for a moment.
TEST_P(Overlays, ADeleteOfALargeLowerLayerFileCopiesNothingUp) {
    const std::string p = path(kLargeLowerName);
    struct stat info {};
    ASSERT_EQ(stat(p.c_str(), &info), 0);
    ASSERT_GT(static_cast<std::uint64_t>(info.st_size), kUpperBytes);
    const auto used = [&] {
        struct statfs up {};
        return statfs(volume.upper.c_str(), &up) == 0 ? (up.f_blocks - up.f_bfree) * up.f_bsize : ~0ULL;
    };
    const std::uint64_t usedBefore = used();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> peak{0};
    std::thread watcher([&] {
        while (!stop.load()) peak = std::max<std::uint64_t>(peak.load(), used());
    });
    // The delete and a load that holds the file, in its progress.
    std::int32_t whileHeld = RESULT_OK;
    onRow(2, 1, [&] { whileHeld = ZRF_DeleteImage(p.c_str(), 0); });
    const std::int32_t loaded = load(p, scripted);
    const std::int32_t deleted = ZRF_DeleteImage(p.c_str(), 0);
    stop = true;
    watcher.join();
    std::printf("[fs] overlayfs: the upper layer used %llu bytes before, %llu at most during the load and the "
                "delete of an %llu-byte lower file\n",
                u(usedBefore), u(peak.load()), u(static_cast<std::uint64_t>(info.st_size)));
    EXPECT_EQ(loaded, RESULT_OK);
    EXPECT_EQ(whileHeld, RESULT_FILE_ERROR) << "a delete took a file a load holds";
    EXPECT_EQ(deleted, RESULT_OK);
    EXPECT_FALSE(fileExists(p));
    EXPECT_LT(peak.load(), usedBefore + (256 << 10)) << "the file was copied up";
}

std::vector<const FileSystem*> all() {
    return {&kExfat, &kFusefat, &kBindfs, &kFullExt2, &kOverlay, &kNoProcTmpfs};
}
INSTANTIATE_TEST_SUITE_P(FileSystems, Deletes, ::testing::ValuesIn(all()), caseName);
// Where there is room for new files. Not on fusefat: it writes a file's
// size back into the folder entry the file had when it was opened, so that
// a file renamed while open and then written leaves a second entry ("~1")
// that shares its clusters; without O_TMPFILE, links and RENAME_NOREPLACE
// every new file is made under a private name and renamed while its save
// holds it open.
INSTANTIATE_TEST_SUITE_P(FileSystems, NewFiles, ::testing::Values(&kExfat, &kBindfs, &kOverlay, &kNoProcTmpfs),
                         caseName);
// Where a pipe can be made, and its two names are one pipe (not on exFAT
// or FAT; bindfs makes each name a node of its own).
INSTANTIATE_TEST_SUITE_P(FileSystems, Pipes, ::testing::Values(&kOverlay, &kNoProcTmpfs), caseName);
INSTANTIATE_TEST_SUITE_P(FileSystems, FullDisks, ::testing::Values(&kFullExt2), caseName);
INSTANTIATE_TEST_SUITE_P(FileSystems, Overlays, ::testing::Values(&kOverlay), caseName);

}  // namespace
