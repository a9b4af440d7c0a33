// SPDX-License-Identifier: MIT
#include "input_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrhost {
namespace {

// What a name that is no regular file is, as a reason.
std::string notRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "a character device, not a regular file";
    if (S_ISBLK(mode)) return "a block device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
}

void closeKeepingErrno(int fd) {
    const int error = errno;
    (void)close(fd);
    errno = error;
}

}  // namespace

std::FILE* openInput(const std::string& path, std::string& why) {
    why.clear();
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) return nullptr;
    if (!S_ISREG(named.st_mode)) {
        why = notRegular(named.st_mode);
        return nullptr;
    }
    // Should the name lead elsewhere by now, the open still does not wait,
    // and what it opened is looked at before a byte is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat held {};
    if (fstat(fd, &held) != 0) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    if (!S_ISREG(held.st_mode)) {
        why = notRegular(held.st_mode);
        (void)close(fd);
        return nullptr;
    }
    // A regular file: reads are as they would be without the flag.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) closeKeepingErrno(fd);
    return file;
}

std::uint64_t fileLength(std::FILE* f) {
    const long long end = fseeko(f, 0, SEEK_END) == 0 ? static_cast<long long>(ftello(f)) : -1;
    return end < 0 ? UINT64_MAX : static_cast<std::uint64_t>(end);
}

}  // namespace zrhost
