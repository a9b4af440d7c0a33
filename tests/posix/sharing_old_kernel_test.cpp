// SPDX-License-Identifier: MIT
// A kernel older than Linux 3.15 knows no open-file-description locks and
// answers them with EINVAL. The sharing must not disappear there: the
// module falls back to flock(), whose locks also belong to one open file.
// The older kernel is played by a seccomp filter, in a child process, that
// answers every OFD lock request as such a kernel does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "format_plugin.h"
#include "temp_dir.h"
#include "test_host.h"

using namespace zrtest;

namespace {

// fcntl(F_OFD_GETLK / F_OFD_SETLK / F_OFD_SETLKW) fails with EINVAL; every
// other system call goes through.
bool refuseOfdLocks() {
    constexpr std::uint32_t kArgCommand = offsetof(struct seccomp_data, args) + sizeof(std::uint64_t);
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgCommand),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, F_OFD_GETLK, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, F_OFD_SETLKW, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter {};
    filter.len = sizeof program / sizeof program[0];
    filter.filter = program;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// What the child found, as its exit code.
enum Outcome : int {
    kShared = 0,         // every refusal and admission as with OFD locks
    kNoFilter = 1,       // the filter could not be installed
    kStillOfd = 2,       // an OFD lock request got through the filter
    kSaveGotIn = 3,      // a save created over a file a load or a save holds
    kDeleteGotIn = 4,    // a delete removed a file a load or a save holds
    kNotAdmitted = 5,    // a second reader was refused, or the calls failed outright
};

std::string gPath;
int gOutcome = kShared;

std::int32_t ZRF_CALL whileSaving(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    if (row != 1) return 1;
    OwnedImage image(KIND_GRAY8, 4, 2, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    if (ZRF_SaveImage(gPath.c_str(), &written, image.handle(), nullptr, 0) == RESULT_OK) gOutcome = kSaveGotIn;
    if (ZRF_DeleteImage(gPath.c_str(), 0) == RESULT_OK) gOutcome = kDeleteGotIn;
    return 1;
}

std::int32_t ZRF_CALL whileLoading(std::uint32_t, std::uint32_t row, ZRF_HostValue) {
    if (row != 1) return 1;
    FileInfo info{};
    if (ZRF_GetFileInfo(gPath.c_str(), &info) != RESULT_OK) gOutcome = kNotAdmitted;
    OwnedImage image(KIND_GRAY8, 8, 4, 8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    if (ZRF_SaveImage(gPath.c_str(), &written, image.handle(), nullptr, 0) == RESULT_OK) gOutcome = kSaveGotIn;
    if (ZRF_DeleteImage(gPath.c_str(), 0) == RESULT_OK) gOutcome = kDeleteGotIn;
    return 1;
}

int sharingWithoutOfdLocks() {
    if (!refuseOfdLocks()) return kNoFilter;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    if (fcntl(0, F_OFD_GETLK, &probe) == 0 || errno != EINVAL) return kStillOfd;
    OwnedImage image(KIND_GRAY8, 8, 4, 8, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP);
    std::uint32_t written = 0;
    if (ZRF_SaveImage(gPath.c_str(), &written, image.handle(), whileSaving, 0) != RESULT_OK) return kNotAdmitted;
    if (gOutcome != kShared) return gOutcome;
    TestHost host;
    host.flags = FLAG_DWORD_ROWS | FLAG_BOTTOM_UP;
    ImageHandle* loaded = nullptr;
    // The test host's progress is its own; the load's checks run from ours.
    const std::int32_t result =
        ZRF_ReadImage(&loaded, host.table(), gPath.c_str(), 0, 0, 0, whileLoading, 0);
    if (result != RESULT_OK) return kNotAdmitted;
    return gOutcome;
}

TEST(OldKernel, SharingHoldsWithoutOpenFileDescriptionLocks) {
    CapabilityRecord caps{};
    ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    TempDir dir;
    gPath = dir.path("shared.bmp");
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(sharingWithoutOfdLocks());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(WEXITSTATUS(status), kShared)
        << "2: an OFD lock got through, 3-4: a call got into a file another held, 5: a call was refused";
    EXPECT_TRUE(fileExists(gPath));
}

}  // namespace
